/*
 * Fills a module description from one of three sources: the pins a prototype instance lists,
 * static registration records, or module XML. All of them file raw-pointer pin and parameter
 * entries in maps keyed by id, which own them until ClearPlugs deletes them. A pin id that is
 * already filed keeps its first description, whichever source comes later. In XML, control runs
 * from ScanXml through the parameters to the pin sections, and each pin is built by RegisterPin,
 * which looks up the parameters read before it. Default texts are brought to one normal form on
 * the way, so equal values have equal texts.
 */
#include "engine/Module_Info.h"

#include "engine/ModuleMessageSink.h"
#include "engine/ModuleXml.h"
#include "engine/ug_base.h"
#include "foundation/HostControls.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "foundation/XmlLimits.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <set>

namespace kx::engine {
using namespace foundation;

namespace {

// Shown in messages about descriptions that did not come from a file.
constexpr const wchar_t* kBuiltInFilename = L"Kestrix built-in";

// Walks the map in ascending key order, so position and id differ as soon as ids have gaps: with
// ids 2, 5 and 9, position 1 gives the entry of id 5. The cost grows with n. The mapped type must
// be a pointer, since null stands for a position out of range.
template <class Map>
typename Map::mapped_type byPosition(const Map& map, int n) {
    if (n < 0 || n >= static_cast<int>(map.size()))
        return nullptr;
    auto it = map.begin();
    std::advance(it, n);
    return it->second;
}

// Uses find and not the index operator, which would insert a null entry for an unknown id and
// could not work on a const map.
template <class Map>
typename Map::mapped_type byId(const Map& map, int id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// Shortest text (at most 9 significant digits) that reads back as the same float.
std::wstring roundTripFloat(float value) {
    char buffer[32];
    // Nine significant digits identify every finite float, so the loop finds a match by then. For
    // 0.1234f it tries 0.1, 0.12 and 0.123 before 0.1234 reads back equal. A NaN equals nothing
    // and would run to nine digits; uniformDefaultString filters it out first.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value)
            break;
    }
    return Utf8ToWstring(buffer);
}

// The same search for a double, where 17 digits are the sufficient number. The larger buffer
// leaves room for sign, point and a three-digit exponent.
std::wstring roundTripDouble(double value) {
    char buffer[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    return Utf8ToWstring(buffer);
}

} // namespace

// ---------------------------------------------------------------------------
// Default normalisation

std::wstring uniformDefaultString(const std::wstring& text, int datatype) {
    if (text.empty())
        return {};
    switch (datatype) {
    case DT_ENUM:
    case DT_BOOL:
    case DT_INT:
    case DT_INT64: {
        // Reads the leading decimal number and ignores what follows: "007" becomes "7" and "12abc"
        // becomes "12". A number too large for long long is clamped to its limit.
        const long long value = std::wcstoll(text.c_str(), nullptr, 10);
        // Zero and text without a leading number both become the empty text, so a default of "0"
        // and an absent one compare equal.
        if (value == 0)
            return {};
        return std::to_wstring(value);
    }
    case DT_DOUBLE:
    case DT_FSAMPLE:
    case DT_FLOAT: {
        const double value = StringToDouble(text);
        if (value == 0.0 || std::isnan(value))
            return {};
        if (datatype == DT_DOUBLE) {
            // The three-digit rule would change most doubles; keep the value instead.
            const std::wstring shortText = Utf8ToWstring(FloatToString(static_cast<float>(value), -1));
            // Compares as double, because the short text went through a float. 0.5 survives that
            // and keeps its short text; 0.1234 does not, and roundTripDouble gives "0.1234".
            if (StringToDouble(shortText) == value)
                return shortText;
            return roundTripDouble(value);
        }
        // Narrowed first, so that the read-back test below compares at float precision. Tested
        // against the double, a value such as 0.1 would never match its own float.
        const float single = static_cast<float>(value);
        // Three significant digits as the text rule asks, unless that would
        // change the value (0.1234 would read back as 0.123): then the shortest
        // text that keeps it.
        const std::wstring shortText = Utf8ToWstring(FloatToString(single, -1));
        if (StringToFloat(shortText) == single)
            return shortText;
        return roundTripFloat(single);
    }
    case DT_MIDI2:
        return {};
    default:
        return text;
    }
}

// ---------------------------------------------------------------------------
// Construction

Module_Info::Module_Info() = default;

Module_Info::Module_Info(const std::wstring& id) : id_(id) {}

// CreateObject_ is set in the initialiser list because the body already builds a prototype with
// it. The virtual call inside a constructor reaches Module_Info's own BuildSynthOb, not an
// override. The prototype is handed this description while its pin maps are still empty, and is
// deleted at the end of the body, after its pins have moved into the maps.
Module_Info::Module_Info(const wchar_t* id, int nameNumber, int groupNumber, EditorObjectFactory,
                         ModuleFactoryFunction createObject, int flags)
    : CreateObject_(createObject), id_(id ? id : L""), nameNumber_(nameNumber), groupNumber_(groupNumber),
      flags_(flags | moduleflag::kListsOwnPins) {
    std::unique_ptr<ug_base> prototype(BuildSynthOb());
    SetupPlugs_pt2(prototype.get());
    // Set even when the factory gave no prototype; the pin maps are then empty.
    dspPinsSetUp_ = true;
}

// Differs from the numbered form only in its texts: nameNumber_ and groupNumber_ keep their 0.
Module_Info::Module_Info(const wchar_t* id, const wchar_t* name, const wchar_t* group, EditorObjectFactory,
                         ModuleFactoryFunction createObject, int flags)
    : CreateObject_(createObject), id_(id ? id : L""), flags_(flags | moduleflag::kListsOwnPins),
      name_(name ? name : L""), group_(group ? group : L"") {
    std::unique_ptr<ug_base> prototype(BuildSynthOb());
    SetupPlugs_pt2(prototype.get());
    dspPinsSetUp_ = true;
}

// The factory is stored before parsing, so it stays set when the text is rejected or holds no
// Plugin. A null text is parsed as an empty one. The qualified call states what a constructor does
// anyway: an override of ScanXml cannot run here.
Module_Info::Module_Info(ModuleFactoryFunction createObject, const char* xml) : CreateObject_(createObject) {
    TiXmlDocument document;
    if (!kx::foundation::parseBoundedXml(document, xml ? xml : ""))
        return;
    if (TiXmlElement* plugin = firstPlugin(document))
        Module_Info::ScanXml(plugin);
}

// The maps hold raw pointers, so the entries must be deleted by hand. This ownership is also why
// the class cannot be copied.
Module_Info::~Module_Info() { ClearPlugs(); }

// ---------------------------------------------------------------------------
// Virtual operations of the plain description

int Module_Info::getClassType() { return 1; }
// Has no extension, which RegisterPin relies on when it looks at the file type to choose the kind
// of text pin.
std::wstring Module_Info::Filename() { return kBuiltInFilename; }
// A plain description has no SDK objects for any side; its modules come from BuildSynthOb.
kxmp::IMpUnknown* Module_Info::Build(int, bool) { return nullptr; }
std::wstring Module_Info::GetGroupName() { return group_; }
std::wstring Module_Info::GetName() { return name_; }
std::wstring Module_Info::GetDescription() { return {}; }
int Module_Info::ModuleTechnology() { return 0; }
int Module_Info::getWindowType() { return 0; }
bool Module_Info::OnDemandLoad() { return true; }
bool Module_Info::FileInUse() { return false; }
bool Module_Info::fromExternalDll() { return false; }

// Gives null both without a factory and when the factory itself returns null, so callers must test
// the result. A module that is returned has already been through finishModule.
ug_base* Module_Info::BuildSynthOb() {
    if (!CreateObject_)
        return nullptr;
    ug_base* module = CreateObject_();
    if (module)
        finishModule(module);
    return module;
}

// The module must not be null; BuildSynthOb tests it before calling. The latency is the value
// known at this moment, so a module built before the XML was read gets 0.
void Module_Info::finishModule(ug_base* module) {
    module->setModuleType(this);
    module->setLatency(latency_);
}

// ---------------------------------------------------------------------------
// Pins and parameters

void Module_Info::SetupPlugs_pt2(ug_base* prototype) {
    if (!prototype)
        return;
    SafeInterfaceObjectArray listed;
    prototype->ListInterface2(listed);
    for (int i = 0; i < static_cast<int>(listed.size()); ++i) {
        // A reference into the listing, so that clearing it at the end of the round takes the pin
        // away from the listing's ownership.
        InterfaceObject*& slot = listed[i];
        // An empty entry still uses up its index: a listing of pin, null, pin gives the ids 0 and
        // 2.
        if (!slot)
            continue;
        slot->setPlugDescID(i);
        // The description outlives the prototype, which the constructors delete, so it must not
        // keep addresses of the prototype's variables.
        slot->clearVariableAddresses();
        const bool isGui = slot->isUiPlug();
        // A plain pin goes to the DSP map, a GUI pin to the GUI map, and a dual pin to both under
        // the same id and pointer.
        const bool isDsp = !isGui || slot->isDualUiPlug();
        if (isGui)
            slot->addFlags(0x100000);  // a GUI pin listed by a DSP class
        // A parameter pin without an id stands for parameter 0. This has to precede
        // RegisterSdk2Parameter, which would otherwise create a parameter under a negative key.
        if (slot->isParameterPlug() && slot->getParameterId() < 0)
            slot->setParameterId(0);

        bool kept = false;
        if (isGui && !gui_plugs_.count(i)) {
            gui_plugs_[i] = slot;
            kept = true;
        }
        if (isDsp && !plugs_.count(i)) {
            plugs_[i] = slot;
            kept = true;
        }
        if (!kept)
            continue;  // the listing deletes it
        // Only a pin carrying the parameter's value describes the parameter; pins on its other
        // fields do not, nor does an input pin that is on the GUI side alone. It must run before
        // the slot is cleared, since it reads the pin through it.
        if (slot->isParameterPlug() && slot->getParameterFieldId() == FT_VALUE &&
            (isDsp || slot->GetDirection() == DR_OUT))
            RegisterSdk2Parameter(slot);
        slot = nullptr;  // owned by the maps now
    }
}

// Writes over a parameter that already has this id, so the last pin registered decides name,
// flags, datatype and default. The metadata is replaced only for an enum, whose list of values it
// holds.
void Module_Info::RegisterSdk2Parameter(InterfaceObject* pin) {
    ModuleParameter* parameter = GetOrCreateParameter(pin->getParameterId());
    parameter->name = pin->GetName();
    // The mask lets through the pin bits 0x2, 0x20000, 0x200000, 0x400000 and 0x800000 and drops
    // the rest; persistence is then added. Pin flags of 0x400102 give 0x400002, and with 0x1000000
    // the result is 0x1400002.
    parameter->flags = static_cast<int32_t>(pin->GetFlags() & 0xE20002u) | paramflag::kPersistent;
    parameter->datatype = pin->GetDatatype();
    parameter->defaultValue = pin->GetDefaultVal();
    if (parameter->datatype == DT_ENUM)
        parameter->metadata = pin->GetEnumList();
}

ModuleParameter* Module_Info::GetOrCreateParameter(int id) {
    // The index operator inserts a null pointer for a new id, and the reference lets the lines
    // below fill that same slot. The map stays the owner of what is returned.
    ModuleParameter*& parameter = parameters_[id];
    if (!parameter) {
        parameter = new ModuleParameter;
        parameter->id = id;
    }
    return parameter;
}

InterfaceObject* Module_Info::getPinDescriptionById(int id) const { return byId(plugs_, id); }
InterfaceObject* Module_Info::getPinDescriptionByPosition(int n) const { return byPosition(plugs_, n); }
InterfaceObject* Module_Info::getGuiPinDescriptionById(int id) const { return byId(gui_plugs_, id); }
InterfaceObject* Module_Info::getGuiPinDescriptionByPosition(int n) const { return byPosition(gui_plugs_, n); }
ModuleParameter* Module_Info::getParameterById(int id) const { return byId(parameters_, id); }
ModuleParameter* Module_Info::getParameterByPosition(int n) const { return byPosition(parameters_, n); }

// Pointers obtained earlier from the pin and parameter getters dangle after this call. The maps
// are emptied as well, so a second call, such as the destructor's, deletes nothing twice.
void Module_Info::ClearPlugs() {
    // A dual pin stands in two maps: delete each description once.
    std::set<InterfaceObject*> pins;
    for (const pin_map* map : {&plugs_, &gui_plugs_, &controller_plugs_})
        for (const auto& [id, pin] : *map)
            pins.insert(pin);
    for (InterfaceObject* pin : pins)
        delete pin;
    plugs_.clear();
    gui_plugs_.clear();
    controller_plugs_.clear();
    // A parameter stands in this one map only, so no set is needed here.
    for (const auto& [id, parameter] : parameters_)
        delete parameter;
    parameters_.clear();
}

// ---------------------------------------------------------------------------
// Registration records

void Module_Info::Register(module_description_dsp& record) {
    // Flags are added to those already present, while the id and the factory are replaced.
    flags_ |= record.flags | moduleflag::kOnStructure;
    id_ = Utf8ToWstring(record.id);
    CreateObject_ = record.CreateObject;
    if (record.nameNumber >= 0) {
        nameNumber_ = record.nameNumber;
        groupNumber_ = record.groupNumber;
    }
    // Without a table the count is ignored, so the loop never touches a null pointer.
    const int count = record.pins ? record.pinCount : 0;
    for (int i = 0; i < count; ++i) {
        if (plugs_.count(i))
            continue;
        auto* pin = new InterfaceObject(i, record.pins[i]);
        plugs_[i] = pin;
        // Each parameter pin of a record is bound to parameter 0, the id SetupPlugs_pt2 also falls
        // back to.
        if (pin->GetFlags() & pinflag::kParameter) {
            pin->setParameterId(0);
            RegisterSdk2Parameter(pin);
        }
    }
    dspPinsSetUp_ = true;
}

void Module_Info::Register(module_description& record, pin_getter getPin) {
    flags_ |= record.flags;
    id_ = Utf8ToWstring(record.id);
    const std::wstring path = record.path ? record.path : L"";
    // Splits at the last slash, so groups can be nested: "Synths/Filters/Low Pass" gives the group
    // "Synths/Filters" and the name "Low Pass". Without a slash the whole path is the name and the
    // group keeps its earlier value.
    const auto slash = path.rfind(L'/');
    if (slash == std::wstring::npos) {
        name_ = path;
    } else {
        group_ = path.substr(0, slash);
        name_ = path.substr(slash + 1);
    }
    if (getPin) {
        // The end of the pins is known only from the getter returning false, so a getter must do
        // that for some index. An id already filed is skipped after the getter was asked, and the
        // count goes on.
        for (int index = 0;; ++index) {
            // Declared inside the loop so that each row starts from its defaults and nothing
            // carries over from the pin before.
            pin_description row;
            if (!getPin(index, row))
                break;
            if (gui_plugs_.count(index))
                continue;
            auto* pin = new InterfaceObject(index, row);
            // Set whatever flags the row gives, because everything this form files goes into the
            // GUI map.
            pin->addFlags(pinflag::kGuiPin);
            gui_plugs_[index] = pin;
        }
    }
    guiPinsSetUp_ = true;
}

// ---------------------------------------------------------------------------
// Module XML

std::wstring Module_Info::pinMessagePrefix(int pinId) {
    return L"ERROR. module XML file (" + Filename() + L"): pin id " + std::to_wstring(pinId);
}

// Can run again on the same description. Id, name, category and help address are then replaced,
// flags from the Plugin's own attributes are only added, and the Audio and GUI sections are taken
// once, a later one being reported and skipped.
void Module_Info::ScanXml(TiXmlElement* plugin) {
    if (!plugin)
        return;
    id_ = wideAttribute(plugin, "id");
    if (id_.empty())
        id_ = kBlankModuleId;
    name_ = wideAttribute(plugin, "name");
    // Relies on the id being settled above: a Plugin with neither attribute shows the blank-id
    // marker as its name.
    if (name_.empty())
        name_ = id_;
    group_ = wideAttribute(plugin, "category");
    helpUrl_ = wideAttribute(plugin, "helpUrl");
    if (isTrue(plugin, "polyphonicSource"))
        flags_ |= moduleflag::kPolyphonicSource;
    if (isTrue(plugin, "alwaysExport"))
        flags_ |= moduleflag::kAlwaysExport;

    // Must come before the pin sections. A pin bound to parameter 3 would otherwise find no such
    // parameter, could not take its datatype from it, and would be reported as not defined.
    if (TiXmlNode* parameters = plugin->FirstChild("Parameters")) {
        RegisterParameters(parameters);
        parametersRead_ = true;
    }

    const std::wstring foundTwice = L"Module FOUND TWICE!, only one loaded\n";
    if (TiXmlElement* audio = plugin->FirstChildElement("Audio")) {
        if (audioSectionRead_) {
            reportModuleMessage(foundTwice + Filename());
        } else {
            int latency = 0;
            // A negative latency would make delay compensation run backwards: ignored.
            if (audio->QueryIntAttribute("latency", &latency) == TIXML_SUCCESS && latency >= 0)
                latency_ = latency;
            audioSectionRead_ = true;
            ScanPinXml(audio, plugs_, 0);
        }
    }
    if (TiXmlElement* gui = plugin->FirstChildElement("GUI")) {
        if (guiSectionRead_) {
            reportModuleMessage(foundTwice + Filename());
        } else {
            guiSectionRead_ = true;
            flags_ |= moduleflag::kHasPanel;
            ScanPinXml(gui, gui_plugs_, 1);
            if (isFalse(gui, "DisplayOnPanel"))
                flags_ &= ~moduleflag::kHasPanel;
            // An Audio section sets this bit again further down, so the attribute has a lasting
            // effect only on a description without one.
            if (isFalse(gui, "DisplayOnStructure"))
                flags_ &= ~moduleflag::kOnStructure;
        }
    }
    if (TiXmlElement* controller = plugin->FirstChildElement("Controller"))
        ScanPinXml(controller, controller_plugs_, 4);

    // Tests the members and not the elements of this call, so a section read by an earlier call
    // counts too.
    if (guiSectionRead_)
        guiPinsSetUp_ = true;
    if (audioSectionRead_) {
        dspPinsSetUp_ = true;
        flags_ |= moduleflag::kOnStructure;
    }

    if (TiXmlElement* points = plugin->FirstChildElement("PatchPoints")) {
        for (TiXmlElement* point = points->FirstChildElement("PatchPoint"); point;
             point = point->NextSiblingElement("PatchPoint")) {
            PatchPoint record;
            point->QueryIntAttribute("pinId", &record.pinId);
            point->QueryIntAttribute("radius", &record.radius);
            const std::string center = attribute(point, "center");
            const auto comma = center.find(',');
            // A center of "12,34" gives X 12 and Y 34. Without a comma both stay 0, and the point
            // is still recorded.
            if (comma != std::string::npos) {
                record.centerX = StringToInt(center.substr(0, comma).c_str(), 10);
                record.centerY = StringToInt(center.substr(comma + 1).c_str(), 10);
            }
            patchPoints_.push_back(record);
        }
    }
}

void Module_Info::RegisterParameters(TiXmlNode* parametersNode) {
    if (!parametersNode)
        return;
    for (TiXmlElement* element = parametersNode->FirstChildElement("Parameter"); element;
         element = element->NextSiblingElement("Parameter")) {
        // Owned here until it is filed, so that a parameter whose id is taken is freed at the end
        // of its round.
        auto parameter = std::make_unique<ModuleParameter>();
        // A missing id leaves the 0 of ModuleParameter, so an element without one is parameter 0.
        element->QueryIntAttribute("id", &parameter->id);
        const std::wstring idText = std::to_wstring(parameter->id);

        const std::string datatypeText = attribute(element, "datatype");
        int32_t datatype = DT_FLOAT;
        // A class datatype is valid for pins but not for parameters, so it is treated like an
        // unknown word: the parameter is kept as an enum and a message is sent.
        if (!XmlStringToDatatype(datatypeText, datatype) || datatype == DT_CLASS) {
            datatype = DT_ENUM;
            reportModuleMessage(L"err. module XML file (" + Filename() + L"): parameter id " + idText +
                                    L" unknown datatype '" + Utf8ToWstring(datatypeText) +
                                    L"'. Valid [float, int ,string, blob, midi ,bool ,enum ,double]");
        }
        parameter->datatype = static_cast<uint8_t>(datatype);
        parameter->name = wideAttribute(element, "name");
        parameter->metadata = wideAttribute(element, "metadata");
        // Stored as written; only pin defaults go through uniformDefaultString.
        parameter->defaultValue = wideAttribute(element, "default");

        int32_t controller = -1;
        if (!XmlStringToController(attribute(element, "automation"), controller))
            reportModuleMessage(L"err. module XML file (" + Filename() + L"): pin id " + idText +
                                    L" unknown automation type.");

        if (isTrue(element, "private"))
            parameter->flags |= paramflag::kPrivate;
        if (isTrue(element, "ignorePatchChange"))
            parameter->flags |= paramflag::kIgnorePatchChange;
        if (isTrue(element, "isFilename"))
            parameter->flags |= paramflag::kFilename;
        if (isTrue(element, "isPolyphonic"))
            parameter->flags |= paramflag::kPolyphonic;
        if (isTrue(element, "isPolyphonicGate"))
            parameter->flags |= paramflag::kPolyphonicGate;
        if (isFalse(element, "persistant"))
            parameter->flags &= ~paramflag::kPersistent;

        // Only reports the combination; the parameter is filed with its flags unchanged.
        if ((parameter->flags & paramflag::kPolyphonic) && !(parameter->flags & paramflag::kIgnorePatchChange))
            reportModuleMessage(L"err. '" + parameter->name + L"' module XML file: pin id " + idText +
                                    L" - Polyphonic parameters need ignorePatchChange=true");

        const int32_t id = parameter->id;
        // The first parameter with an id stays, and a later one is dropped without a message. A
        // second read of the XML therefore cannot replace parameters that pins were already typed
        // by.
        if (!parameters_.count(id))
            parameters_[id] = parameter.release();
    }
}

// The kind is 0 for DSP, 1 for GUI and 4 for controller pins; RegisterPin only distinguishes 0
// from the others. Elements other than Pin are passed over without using up a number. Pins with no
// id, id 7 and no id again become 0, 7 and 8.
void Module_Info::ScanPinXml(TiXmlNode* section, pin_map& pins, int kind) {
    if (!section)
        return;
    int pinNumber = 0;
    for (TiXmlElement* pin = section->FirstChildElement(); pin; pin = pin->NextSiblingElement()) {
        if (pin->ValueStr() == "Pin")
            RegisterPin(pin, pins, kind, pinNumber);
    }
}

void Module_Info::RegisterPin(TiXmlElement* element, pin_map& pins, int kind, int& pinNumber) {
    // Preset with the running number, which the query leaves alone when the attribute is absent.
    int pinId = pinNumber;
    element->QueryIntAttribute("id", &pinId);
    // Ids index plugs and lists: a pin outside the range is dropped before any arithmetic.
    if (pinId < 0 || pinId > kMaxPinId) {
        reportModuleMessage(pinMessagePrefix(pinId) + L" out of range (0 to " + std::to_wstring(kMaxPinId) + L").");
        // Returns before the running number moves: after pin 4, a pin with id 70000 is dropped and
        // the next one without an id becomes 5.
        return;
    }
    // Whatever happens to this pin, the next one without an id follows it.
    pinNumber = pinId + 1;

    // 1. Flags and the section's datatype.
    uint32_t flags = kind != 0 ? pinflag::kGuiPin : 0;
    static constexpr std::pair<const char*, uint32_t> kBooleans[] = {
        {"private", 0x100},          {"autoRename", 0x4},          {"isFilename", 0x10},
        {"settableOutput", 0x20},    {"linearInput", 0x200},       {"ignorePatchChange", 0x2},
        {"autoDuplicate", 0x8},      {"isMinimised", 0x40000},     {"isPolyphonic", 0x400000},
        {"autoConfigureParameter", 0x2000000}, {"noAutomation", 0x2000}, {"redrawOnChange", 0x8000000},
        {"isContainerIoPlug", 0x80000}, {"isAdderInputPin", 0x80},
    };
    for (const auto& [name, bit] : kBooleans)
        if (isTrue(element, name))
            flags |= bit;
    // The last choice for the datatype: audio samples on the DSP side, plain floats elsewhere.
    const int initialDatatype = kind == 0 ? DT_FSAMPLE : DT_FLOAT;

    // 2. Binding to a module parameter or a host control.
    int parameterId = -1;
    const bool hasParameter = element->QueryIntAttribute("parameterId", &parameterId) == TIXML_SUCCESS;
    if (!hasParameter)
        parameterId = -1;
    const std::wstring hostConnectName = wideAttribute(element, "hostConnect");
    const bool hasHostConnect = !hostConnectName.empty();
    int32_t parameterField = FT_VALUE;
    if (hasParameter || hasHostConnect) {
        const std::string fieldText = attribute(element, "parameterField");
        // A text that starts with a digit is taken as the field's number; anything else is looked
        // up as a name.
        if (!fieldText.empty() && fieldText[0] >= '0' && fieldText[0] <= '9') {
            parameterField = StringToInt(fieldText.c_str(), 10);
        } else if (!XmlStringToParameterField(fieldText, parameterField)) {
            reportModuleMessage(pinMessagePrefix(pinId) + L" unknown Parameter Field ID.");
        }
    }
    int bindingDatatype = -1;
    const int hostControl = StringToHostControl(hostConnectName);
    // A parameterId takes precedence: with both attributes present, the host control adds no flags
    // and does not influence the datatype. The 0x100 in both branches is the bit of the "private"
    // attribute, so a bound pin has it without asking.
    if (!hasParameter && hasHostConnect) {
        flags |= 0x200100;
        if (hostControl < 0) {
            reportModuleMessage(L"ERROR. module XML: '" + hostConnectName + L"' unknown HOST CONTROL.");
        } else {
            bindingDatatype = GetHostControlDatatype(hostControl);
            if (bindingDatatype == DT_ENUM)
                bindingDatatype = DT_INT;
        }
    } else if (hasParameter) {
        flags |= 0x10100;
        if (const ModuleParameter* parameter = getParameterById(parameterId)) {
            const int fieldType = getFieldDatatype(parameterField);
            // A field with a datatype of its own decides; otherwise the pin takes the parameter's.
            // If the parameter does not exist, the binding gives no datatype and step 8 reports
            // it.
            bindingDatatype = fieldType != kNoDataType ? fieldType : parameter->datatype;
        }
    }

    // 3. Datatype.
    int datatype = initialDatatype;
    std::wstring className;
    // A datatype attribute shuts out the binding, even when its text is not recognised; the
    // section's datatype then stays. The binding counts only when the attribute is absent.
    if (const char* datatypeText = element->Attribute("datatype")) {
        int32_t named = DT_FLOAT;
        if (XmlStringToDatatype(datatypeText, named)) {
            datatype = named;
            const std::wstring file = Filename();
            const auto dot = file.rfind(L'.');
            // The extension must match exactly, case included. Only descriptions from such a file
            // get UTF-8 text pins; the name of a built-in one has no dot and keeps DT_TEXT.
            if (datatype == DT_TEXT && dot != std::wstring::npos && file.substr(dot + 1) == L"kxmp")
                datatype = DT_STRING_UTF8;
            // The class name starts at the seventh character: "class:geometry" gives "geometry". A
            // shorter text leaves it empty.
            if (datatype == DT_CLASS && std::string(datatypeText).size() > 6)
                className = Utf8ToWstring(datatypeText + 6);
            // Has to be settled before step 4, which scales the default of audio pins.
            if (datatype == DT_FLOAT && attribute(element, "rate") == "audio")
                datatype = DT_FSAMPLE;
        }
    } else if (bindingDatatype >= 0) {
        datatype = bindingDatatype;
    }

    // 4. Default, in volts for audio pins.
    std::wstring defaultValue = uniformDefaultString(wideAttribute(element, "default"), datatype);
    // A default of "0.5" on an audio pin is stored as 5 volts. Zero was already turned into the
    // empty text and stays empty.
    if (datatype == DT_FSAMPLE && !defaultValue.empty())
        defaultValue = Utf8ToWstring(DoubleToString(10.0 * static_cast<double>(StringToFloat(defaultValue))));

    // 5. Direction and metadata ("notes" and "automation" are read by nobody).
    const EDirection direction = attribute(element, "direction") == "out" ? DR_OUT : DR_IN;
    const std::wstring metadata = wideAttribute(element, "metadata");

    // 6. Ids are unique per section.
    if (pins.count(pinId)) {
        reportModuleMessage(pinMessagePrefix(pinId) + L" used twice.");
        return;
    }

    // 7. The description.
    auto* pin = new InterfaceObject(pinId, direction, static_cast<EPlugDataType>(datatype),
                                    wideAttribute(element, "name"), defaultValue, metadata, flags, className,
                                    hostControl);
    // Still -1 for a pin without a parameterId.
    pin->setParameterId(parameterId);
    pin->setParameterFieldId(parameterField);

    // 8. Checks; the pin is kept either way.
    if (kind != 0 && direction == DR_OUT && pin->isParameterPlug())
        reportModuleMessage(pinMessagePrefix(pinId) + L" Can't have isParameter on output Gui Pin");
    if (pin->isParameterPlug()) {
        if (kind == 0 && parameterField != FT_VALUE)
            reportModuleMessage(pinMessagePrefix(pinId) + L" parameterField not supported on Audio (DSP) pins.");
        if (!getParameterById(parameterId))
            reportModuleMessage(pinMessagePrefix(pinId) + L" parameter: " + std::to_wstring(parameterId) +
                                    L" not defined");
        if (pin->autoDuplicate())
            reportModuleMessage(pinMessagePrefix(pinId) + L"  - can't have both 'autoDuplicate' and 'parameterId'");
    }

    // 9. File it.
    pins[pinId] = pin;
}

} // namespace kx::engine
