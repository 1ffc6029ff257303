/*
 * Reads the XML text that describes the controller's parameters and child controllers into a
 * ControllerParameterFile. readControllerParameterFile checks size and syntax, then walks the
 * elements, handing each Parameter to readParameter and each ChildController to
 * readChildController. Initial values are turned into raw bytes by the parameter's type and
 * gathered through a ValueSink, which stops at a fixed cap. An oversized text, a syntax error or a
 * cut value list is reported in messages, and the caller still gets a result, empty in the first
 * two cases.
 */
#include "plugin/ControllerParameterFile.h"

#include <algorithm>
#include <tinyxml2.h>

#include "foundation/BundleInfo.h"
#include "foundation/HostControls.h"
#include "foundation/PlugDataType.h"
#include "foundation/StringHelpers.h"
#include "foundation/XmlLimits.h"
#include "plugin/MpParameter.h"

namespace kx::plugin {
using namespace foundation;

namespace {

using tinyxml2::XMLElement;

// The fallback serves only a missing attribute; one that is present but empty still goes through
// StringToInt.
int32_t intAttribute(const XMLElement* e, const char* name, int32_t fallback)
{
    const char* text = e->Attribute(name);
    return text ? StringToInt(text) : fallback;
}

double doubleAttribute(const XMLElement* e, const char* name, double fallback)
{
    const char* text = e->Attribute(name);
    return text ? StringToDouble(text) : fallback;
}

std::string textAttribute(const XMLElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    return text ? text : "";
}

// Appends values up to the cap; remembers when it had to stop.
class ValueSink {
public:
    ValueSink(std::vector<std::string>& values, int32_t datatype) : values_(values), datatype_(datatype) {}

    bool full() const { return values_.size() >= static_cast<size_t>(ControllerParameterFile::kMaxValuesPerParameter); }
    bool overflowed() const { return overflowed_; }

    // Reaching the cap exactly is no overflow; only a value that finds the list full is dropped
    // and sets the flag.
    void append(std::string raw)
    {
        if (full()) {
            overflowed_ = true;
            return;
        }
        values_.push_back(std::move(raw));
    }
    void appendText(const std::string& text) { append(controllerParseToRaw(datatype_, text)); }

    // `repeat` copies; stops at the cap without walking the rest of a huge count.
    void appendRepeated(const std::string& text, int32_t repeat)
    {
        if (repeat <= 0)
            return;
        // Converted once and then copied, as each copy has the same bytes.
        const std::string raw = controllerParseToRaw(datatype_, text);
        for (int32_t i = 0; i < repeat; ++i) {
            if (full()) {
                overflowed_ = true;
                return;
            }
            values_.push_back(raw);
        }
    }

private:
    std::vector<std::string>& values_;
    int32_t datatype_;
    bool overflowed_ = false;
};

// Appends the parameter's initial values; false when some were cut at the cap.
bool readValues(const XMLElement* element, ControllerParameterFile::Parameter& p)
{
    // The sink writes straight into p.values and converts by p.valueType, so the type has to be
    // set before this function is called.
    ValueSink sink(p.values, p.valueType);
    if (const XMLElement* first = element->FirstChildElement("patch-list")) {
        for (const XMLElement* list = first; list != nullptr && !sink.overflowed(); list = list->NextSiblingElement()) {
            // Tells whether the s children added anything; if not, the list's own text is split
            // into values instead. For example, one s with repeat 3 and text 0.5 adds three equal
            // values, and the text is then not split.
            const size_t before = p.values.size();
            for (const XMLElement* s = list->FirstChildElement("s"); s != nullptr && !sink.overflowed(); s = s->NextSiblingElement())
                sink.appendRepeated(s->GetText() ? s->GetText() : "", intAttribute(s, "repeat", 1));
            if (p.values.size() == before && list->GetText() != nullptr) {
                XmlSplitStringEach(list->GetText(), [&](std::string_view item) {
                    sink.appendText(std::string(item));
                    return !sink.overflowed();
                });
            }
        }
    } else {
        if (const char* val = element->Attribute("val"))
            sink.appendText(val);
        if (p.hostControl == HC_VOICE_PITCH) {
            // One pitch per MIDI key, 1 V per octave with key 69 at 5 V, in 32-bit floats.
            const float semitone = 1.0f / 12.0f;
            for (int k = 0; k < 128; ++k) {
                // Key 69 gives 5.0, key 81, an octave up, 6.0, and key 0 gives -69/12 + 5 = -0.75.
                // The float's bytes are stored in the machine's own order.
                const float pitch = static_cast<float>(k - 69) * semitone + 5.0f;
                sink.append(std::string(reinterpret_cast<const char*>(&pitch), sizeof pitch));
            }
        } else {
            // Held at 0 or more, since a negative size cast to size_t would ask for a huge string;
            // such a type gets an empty value.
            const int32_t fixed = MpParameter::fixedSize(p.valueType);
            sink.append(std::string(static_cast<size_t>(std::max(fixed, 0)), '\0'));
        }
    }
    return !sink.overflowed();
}

ControllerParameterFile::Parameter readParameter(const XMLElement* e, std::vector<std::string>& messages)
{
    ControllerParameterFile::Parameter p;
    p.name = textAttribute(e, "Name");
    p.valueType = intAttribute(e, "ValueType", p.valueType);
    p.index = intAttribute(e, "Index", p.index);
    p.handle = intAttribute(e, "Handle", p.handle);
    // Text and blob parameters are private whatever the attribute says.
    p.isPrivate = intAttribute(e, "Private", 0) != 0 || p.valueType == DT_TEXT || p.valueType == DT_BLOB;
    p.persistent = intAttribute(e, "persistant", p.persistent);
    p.hostControl = intAttribute(e, "HostControl", p.hostControl);
    p.ignoreProgramChange = intAttribute(e, "ignoreProgramChange", 0) != 0;
    p.rangeMinimum = doubleAttribute(e, "RangeMinimum", p.rangeMinimum);
    p.rangeMaximum = doubleAttribute(e, "RangeMaximum", p.rangeMaximum);
    p.moduleHandle = intAttribute(e, "Module", p.moduleHandle);
    p.moduleParameterId = intAttribute(e, "ModuleParamId", p.moduleParameterId);
    p.polyphonic = BundleInfo::parseBool(e->Attribute("isPolyphonic"), false);
    if (p.valueType == DT_INT || p.valueType == DT_TEXT)
        p.metadata = textAttribute(e, "MetaData");
    p.midiLearnId = intAttribute(e, "MIDI", p.midiLearnId);
    // The template is kept only for a parameter with a MIDI id; -1 means it has none.
    if (p.midiLearnId != -1)
        p.sysexTemplate = textAttribute(e, "MIDI_SYSEX");
    // Comes last because readValues depends on the type and host control set above. On overflow
    // the parameter is still returned, with its values up to the cap.
    if (!readValues(e, p))
        messages.push_back("Parameter \"" + p.name + "\": more than " +
                           std::to_string(ControllerParameterFile::kMaxValuesPerParameter) + " values; the rest are ignored");
    return p;
}

ControllerParameterFile::ChildController readChildController(const XMLElement* e)
{
    ControllerParameterFile::ChildController c;
    if (const char* type = e->Attribute("Type")) {
        // Tells a missing Type from an empty one; type is an empty string in both cases.
        c.hasType = true;
        c.type = type;
    }
    c.moduleHandle = intAttribute(e, "Handle", 0);
    if (const XMLElement* pins = e->FirstChildElement("Pins")) {
        int64_t next = 0;
        for (const XMLElement* pin = pins->FirstChildElement(); pin != nullptr; pin = pin->NextSiblingElement()) {
            ControllerParameterFile::ChildControllerPin entry;
            // A pin without idx follows the one before it: pins with no idx, idx 5 and no idx get
            // 0, 5 and 6. The counter is 64-bit so that stepping past INT32_MAX cannot overflow;
            // the index is then held at INT32_MAX.
            entry.index = intAttribute(pin, "idx", static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX)));
            entry.type = intAttribute(pin, "type", 0);
            entry.defaultValue = textAttribute(pin, "default");
            next = int64_t{entry.index} + 1;
            c.pins.push_back(std::move(entry));
        }
    }
    return c;
}

} // namespace

ControllerParameterFile readControllerParameterFile(std::string_view xml)
{
    ControllerParameterFile file;
    if (xml.size() > foundation::kMaxXmlBytes) {
        file.messages.push_back("parameters.kx.xml is larger than " + std::to_string(foundation::kMaxXmlBytes) + " bytes");
        return file;
    }
    // White space collapsed as the patch file's reader does, so both sides see the same text.
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    const tinyxml2::XMLError error = document.Parse(xml.data(), xml.size());
    if (error != tinyxml2::XML_SUCCESS) {
        // Empty text also fails to parse, but it is taken as having nothing to read and gives no
        // message.
        if (!xml.empty())
            file.messages.push_back(std::string("parameters.kx.xml does not parse: ") + document.ErrorStr());
        return file;
    }
    const XMLElement* controller = document.FirstChildElement("Controller");
    if (controller == nullptr)
        return file;

    // The patch is the first child element, whatever its name; Parameters under a later sibling
    // are not read.
    if (const XMLElement* patch = controller->FirstChildElement()) {
        if (const XMLElement* parameters = patch->FirstChildElement("Parameters")) {
            for (const XMLElement* p = parameters->FirstChildElement("Parameter"); p != nullptr; p = p->NextSiblingElement("Parameter"))
                file.parameters.push_back(readParameter(p, file.messages));
        }
    }
    if (const XMLElement* children = controller->FirstChildElement("ChildControllers")) {
        for (const XMLElement* c = children->FirstChildElement("ChildController"); c != nullptr;
             c = c->NextSiblingElement("ChildController"))
            file.childControllers.push_back(readChildController(c));
    }
    return file;
}

} // namespace kx::plugin
