// ug_base plugs: the plugs a module gets from its description (AddFixedPlugs, AddPlugs),
// buffers, parameter and host-control hook-up, defaults of unused inputs, lookup by name,
// and the plug entries of a module's patch element (readPatchPlugs).
#include "engine/ug_base.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "engine/Module_Info.h"
#include "foundation/UnicodeConversions.h"

namespace kx::engine {
using namespace foundation;

namespace {

struct PinAddresses {
    void* variable;
    float** buffer;
};

// A listing that keeps only what its reader needs, with no descriptions (and none of their
// strings): the variable addresses of each pin, or where a name is listed first. ListPin
// into `list` leaves a null entry in its place.
struct LightListing {
    const std::vector<InterfaceObject*>* list = nullptr;
    std::vector<PinAddresses>* addresses = nullptr;
    const std::wstring* name = nullptr;
    int found = -1;

    void take(size_t index, void* variable, const wchar_t* pinName, float** buffer)
    {
        if (addresses)
            addresses->push_back({variable, buffer});
        if (name && found < 0 && name->compare(pinName) == 0)
            found = static_cast<int>(index);
    }
};

// Build thread only; a module listing another's pins into its own list is left alone.
thread_local LightListing* lightListing = nullptr;

class LightListingScope {
public:
    explicit LightListingScope(LightListing& listing) : previous_(lightListing) { lightListing = &listing; }
    ~LightListingScope() { lightListing = previous_; }
    LightListingScope(const LightListingScope&) = delete;
    LightListingScope& operator=(const LightListingScope&) = delete;

private:
    LightListing* previous_;
};

// False when an entry came without ListPin: it has no addresses here.
bool listAddresses(ug_base& module, std::vector<PinAddresses>& addresses, size_t expected)
{
    SafeInterfaceObjectArray listed;
    listed.reserve(expected);
    addresses.reserve(expected);
    LightListing light;
    light.list = &listed;
    light.addresses = &addresses;
    {
        LightListingScope scope(light);
        module.ListInterface2(listed);
    }
    for (const InterfaceObject* d : listed)
        if (d)
            return false;
    return addresses.size() == listed.size();
}

} // namespace

void ug_base::ListPin(std::vector<InterfaceObject*>& list, void* variable, const wchar_t* name,
                      EDirection direction, EPlugDataType datatype, const wchar_t* defaultValue,
                      const wchar_t* listText, int flags, const wchar_t* /*notes*/, float** bufferVariable)
{
    if (LightListing* light = lightListing; light && light->list == &list) {
        light->take(list.size(), variable, name ? name : L"", bufferVariable);
        list.push_back(nullptr);
        return;
    }
    list.push_back(new InterfaceObject(variable, name ? name : L"", direction, datatype,
                                       defaultValue ? defaultValue : L"", listText ? listText : L"",
                                       static_cast<uint32_t>(flags), bufferVariable));
}

void ug_base::AddPlug(UPlug* plug)
{
    plug->pinIndex = static_cast<int16_t>(plugs.size());
    if (plug->pinId == -1)
        plug->pinId = plug->pinIndex;
    plugs.push_back(plug);
}

namespace {

bool isGuiOnly(const InterfaceObject& d) { return d.isUiPlug() && !d.isDualUiPlug(); }

UPlug* plugWithPinId(const std::vector<UPlug*>& plugs, int pinId)
{
    for (UPlug* p : plugs)
        if (p->pinId == pinId)
            return p;
    return nullptr;
}

} // namespace

void ug_base::AddFixedPlugs()
{
    if (!moduleType_)
        return;
    if (moduleType_->GetFlags() & moduleflag::kListsOwnPins) {
        addListedPlugs();
        return;
    }
    for (const auto& [pinId, d] : moduleType_->dspPins()) {
        if (!d || isGuiOnly(*d) || d->autoDuplicate())
            continue;
        auto* plug = new UPlug(this, *d);
        assignPlugVariable(pinId, plug);
        AddPlug(plug);
    }
}

size_t ug_base::addListedPlugs()
{
    SafeInterfaceObjectArray listed;
    ListInterface2(listed);
    for (size_t i = 0; i < listed.size(); ++i) {
        InterfaceObject* d = listed[i];
        if (!d || isGuiOnly(*d) || d->autoDuplicate())
            continue;
        // The listing position is the pin id the description of the module uses, also
        // when GUI pins before it leave no plug: parameters and defaults find it by id.
        d->setPlugDescID(static_cast<int>(i));
        AddPlug(new UPlug(this, *d));
    }
    return listed.size();
}

bool ug_base::addListedPlugsAsClone(const ClonePins& pins)
{
    std::vector<PinAddresses> addresses;
    if (!listAddresses(*this, addresses, pins.listed) || addresses.size() != pins.listed)
        return false;
    plugs.reserve(plugs.size() + pins.pins.size());
    for (const ClonePin& pin : pins.pins) {
        auto* plug = new UPlug(this, pin.direction, pin.datatype);
        plug->pinId = pin.pinId;
        plug->flags = pin.flags;
        plug->ioVariable = addresses[static_cast<size_t>(pin.pinId)].variable;
        plug->audioBufferAddress = addresses[static_cast<size_t>(pin.pinId)].buffer;
        AddPlug(plug);
    }
    return true;
}

void ug_base::AddPlugs(ug_base* clonedFrom)
{
    const bool listsOwnPins = moduleType_ && (moduleType_->GetFlags() & moduleflag::kListsOwnPins);
    if (!clonedFrom || !listsOwnPins) {
        AddFixedPlugs();
    } else if (!clonedFrom->clonePins_ || !addListedPlugsAsClone(*clonedFrom->clonePins_)) {
        // Every clone of one module lists the same pins: the first one's plugs serve the rest.
        const size_t first = plugs.size();
        auto pins = std::make_unique<ClonePins>();
        pins->listed = addListedPlugs();
        for (size_t i = first; i < plugs.size(); ++i)
            pins->pins.push_back({plugs[i]->pinId, plugs[i]->direction, plugs[i]->datatype, plugs[i]->flags});
        clonedFrom->clonePins_ = std::move(pins);
    }
    if (clonedFrom)
        for (size_t i = plugs.size(); i < clonedFrom->plugs.size(); ++i)
            AddPlug(new UPlug(this, clonedFrom->plugs[i]));
    SetupDynamicPlugs();
}

void ug_base::SetupDynamicPlugs()
{
    for (UPlug* p : plugs)
        if (p->datatype == DT_FSAMPLE)
            p->CreateBuffer();
}

void ug_base::SetupDynamicPlugs2()
{
    for (UPlug* p : plugs)
        p->CreateBuffer();
}

void ug_base::HookUpParameters()
{
    if (!moduleType_ || !parentContainer_)
        return;
    for (const auto& [pinId, d] : moduleType_->dspPins()) {
        if (!d || isGuiOnly(*d))
            continue;
        // Bound by pin id, not by counting: skipped pins (auto-duplicating ones) would shift
        // a count onto the wrong plug, or past the last one.
        UPlug* plug = plugWithPinId(plugs, pinId);
        if (!plug)
            continue;
        if (d->isHostControlledPlug()) {
            if (plug->isOut())
                parentContainer_->WatchHostControl(d->getHostConnect(), plug);
            else
                parentContainer_->ConnectHostControl(d->getHostConnect(), plug);
        } else if (d->isParameterPlug()) {
            if (plug->isOut())
                parentContainer_->WatchParameter(Handle(), d->getParameterId(), plug);
            else
                parentContainer_->ConnectParameter(Handle(), d->getParameterId(), plug);
        }
    }
}

void ug_base::SetUnusedPlugs2()
{
    for (size_t i = 0; i < plugs.size(); ++i) {
        UPlug* p = plugs[i];
        if (!p->isIn() || !p->connections.empty() || p->datatype == DT_MIDI2 || p->reroutedTo)
            continue;
        std::string text;
        if (moduleType_)
            if (InterfaceObject* d = moduleType_->getPinDescriptionById(p->pinId))
                text = WStringToUtf8(d->GetDefaultVal());
        p->SetDefault(text.c_str());
    }
}

UPlug* ug_base::GetPlug(const std::wstring& name)
{
    SafeInterfaceObjectArray listed;
    LightListing light;
    light.list = &listed;
    light.name = &name;
    {
        LightListingScope scope(light);
        ListInterface2(listed);
    }
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i] ? listed[i]->GetName() == name : light.found == static_cast<int>(i))
            return plugWithPinId(plugs, static_cast<int>(i));
    if (listed.empty() && moduleType_)
        for (const auto& [pinId, d] : moduleType_->dspPins())
            if (d && d->GetName() == name)
                return plugWithPinId(plugs, pinId);
    return nullptr;
}

bool ug_base::takesPatchPlugs() const
{
    if (flags & ugflag::kTiedPlugs)
        return true;
    if (!moduleType_)
        return false;
    for (const auto& [pinId, d] : moduleType_->dspPins())
        if (d && d->autoDuplicate())
            return true;
    return false;
}

void ug_base::readPatchPlugs(TiXmlElement* moduleElement)
{
    // Code elsewhere (a feedback pair's link, a switch's spare plugs) relies on a module's
    // plugs being what its description makes: extra plugs come only where it asks for them.
    const bool extraPlugs = takesPatchPlugs();
    std::vector<std::pair<int, std::string>> defaults;
    TiXmlElement* plugsElement = moduleElement->FirstChildElement("Plugs");
    for (TiXmlElement* e = plugsElement ? plugsElement->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        const char* defaultText = e->Attribute("Default");
        int direction = -1;
        if (e->QueryIntAttribute("Direction", &direction) != TIXML_SUCCESS) {
            int autoCopy = -1;
            if (e->QueryIntAttribute("AutoCopy", &autoCopy) == TIXML_SUCCESS && moduleType_) {
                InterfaceObject* d = moduleType_->getPinDescriptionById(autoCopy);
                if (d && d->autoDuplicate())
                    AddPlug(new UPlug(this, *d));
                else
                    message(L"copy of a pin that is not auto-duplicating skipped");
            }
            if (defaultText && parentContainer_) {
                int index = 0;
                e->QueryIntAttribute("Idx", &index);
                defaults.emplace_back(index, defaultText);
            }
            continue;
        }

        if (!extraPlugs) {
            message(L"plug entry for a module without auto-duplicating pins skipped");
            continue;
        }
        int datatype = -1;
        e->QueryIntAttribute("Datatype", &datatype);
        if ((direction != DR_IN && direction != DR_OUT) || !isValidPlugDataType(datatype) || datatype == DT_NONE) {
            message(L"plug entry with an unknown direction or datatype skipped");
            continue;
        }
        auto* plug = new UPlug(this, static_cast<EDirection>(direction), static_cast<EPlugDataType>(datatype));
        plug->pinId = 0;
        AddPlug(plug);
        if (defaultText)
            plug->SetDefault(defaultText);

        if (flags & ugflag::kTiedPlugs) {
            int tiedHandle = 0;
            int tiedIndex = -1;
            e->QueryIntAttribute("TiedTo", &tiedHandle);
            e->QueryIntAttribute("TiedToPinIdx", &tiedIndex);
            auto* other = audioMaster ? dynamic_cast<ug_base*>(audioMaster->HandleToObject(tiedHandle)) : nullptr;
            UPlug* partner = other ? other->plugAt(tiedIndex) : nullptr;
            if (!partner) {
                message(L"plug tied to a module or plug that does not exist: not tied");
            } else if (partner->tiedTo || partner == plug) {
                // A tie is a pair: a second tie to one plug would leave a one-way link that
                // outlives its target.
                message(L"plug tied to a plug that is tied already: not tied");
            } else {
                plug->tiedTo = partner;
                partner->tiedTo = plug;
            }
            continue;
        }
        const char* cv = e->Attribute("CV");
        if (cv && (std::strcmp(cv, "true") == 0 || std::strcmp(cv, "1") == 0))
            plug->flags |= plugflag::kControlVoltage;
    }

    SetupDynamicPlugs();
    for (const auto& [index, text] : defaults) {
        if (UPlug* p = plugAt(index))
            p->SetDefault(text.c_str());
        else
            message(L"default for a plug index that does not exist skipped");
    }
}

bool ug_base::BypassPin(UPlug* in, UPlug* out)
{
    if (!in || !out)
        return false;
    out->ioVariable = in->ioVariable;
    if (out->audioBufferAddress)
        *out->audioBufferAddress = out->GetSamplePtr();
    return true;
}

} // namespace kx::engine
