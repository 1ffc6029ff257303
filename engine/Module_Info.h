#pragma once
// Module descriptions: everything known about a module type before an instance
// exists. The registry (CModuleFactory) owns one description per id.
//
//   Module_Info              built-in modules: pins listed by the class itself
//                            (numbered and named forms), or given by records,
//                            getters or module XML; builds a ug_base by CreateObject.
//   Module_Info3_base        SDK modules: adds SDK flags and the graphics API
//   Module_Info3_internal    SDK modules compiled in: one factory per side
//   Module_Info3             SDK modules in an external bundle (Module_Info3.h)
//
// Pins are InterfaceObject descriptions kept in maps keyed by pin id, one map
// per side (DSP, GUI, controller). A dual pin stands in the DSP and GUI maps at
// once and is deleted once. Module XML (ScanXml) may be read into a description
// more than once (an SDK module's own XML, then the bundle database).
//
// Threads: descriptions are written during static registration and the one
// database read (under the registry's mutex); afterwards they are only read,
// from any thread, without a lock.

#include "engine/InterfaceObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

namespace kxmp {
class IMpUnknown;
}

namespace kx::engine {

class ug_base;
class CDocOb;
class Module_Info;

// Empty root of the description classes.
class CObject {
public:
    virtual ~CObject() = default;
};

namespace moduleflag {
inline constexpr int32_t kPolyphonicSource = 0x60;    // 0x20 and 0x40
inline constexpr int32_t kHasPanel = 0x80;            // a GUI section
inline constexpr int32_t kOnStructure = 0x100;        // an Audio section, records, SDK descriptions
inline constexpr int32_t kListsOwnPins = 0x1000;      // plugs come from the class's ListInterface2
inline constexpr int32_t kAlwaysExport = 0x2000000;
} // namespace moduleflag

namespace paramflag {
inline constexpr int32_t kIgnorePatchChange = 0x2;
inline constexpr int32_t kFilename = 0x10;
inline constexpr int32_t kPrivate = 0x20000;
inline constexpr int32_t kPolyphonic = 0x400000;
inline constexpr int32_t kPolyphonicGate = 0x800000;
inline constexpr int32_t kPersistent = 0x1000000;
} // namespace paramflag

// A module parameter: types and checks the pins bound to it.
struct ModuleParameter {
    int32_t id = 0;
    int32_t flags = paramflag::kPersistent;
    std::wstring name;
    std::wstring defaultValue;
    std::wstring metadata;
    uint8_t datatype = kx::foundation::DT_ENUM;
};

// A socket on the module's panel for patch cables (read by the editor).
struct PatchPoint {
    int32_t pinId = 0;
    int32_t centerX = 0;
    int32_t centerY = 0;
    int32_t radius = 0;
};

using ModuleFactoryFunction = ug_base* (*)();
using EditorObjectFactory = CDocOb* (*)(Module_Info*);
using pin_map = std::map<int32_t, InterfaceObject*>;

// Largest pin id module XML may give.
inline constexpr int32_t kMaxPinId = 65535;
using parameter_map = std::map<int32_t, ModuleParameter*>;

// Static registration record of a built-in module with a pin table (record form).
struct module_description_dsp {
    const char* id = "";            // UTF-8
    int32_t nameNumber = -1;        // legacy numbers; a negative name number keeps the existing ones
    int32_t groupNumber = -1;
    ModuleFactoryFunction CreateObject = nullptr;
    int32_t flags = 0;
    const pin_description* pins = nullptr;
    int32_t pinCount = 0;
};

// Static registration record filled by a module getter (getter form).
struct module_description {
    const char* id = "";            // UTF-8
    const wchar_t* path = L"";      // group + "/" + name
    int32_t flags = 0;
};
using module_getter = void (*)(module_description&);
// Fills the row for index and returns true; false after the last pin.
using pin_getter = bool (*)(int index, pin_description& row);

class Module_Info : public CObject {
public:
    // Empty description (SDK descriptions start so).
    Module_Info();
    // Empty description with an id (FindOrCreateModuleInfo).
    explicit Module_Info(const std::wstring& id);
    // Numbered form: flags get kListsOwnPins; a prototype built by createObject lists the pins.
    // The editor-object factory is not used.
    Module_Info(const wchar_t* id, int nameNumber, int groupNumber, EditorObjectFactory,
                ModuleFactoryFunction createObject, int flags);
    // Named form: as the numbered form with a name and a group text.
    Module_Info(const wchar_t* id, const wchar_t* name, const wchar_t* group, EditorObjectFactory,
                ModuleFactoryFunction createObject, int flags);
    // Internal-XML form: pins from the first Plugin of the text's PluginList. A text
    // that does not parse leaves the description empty (and without an id).
    Module_Info(ModuleFactoryFunction createObject, const char* xml);

    Module_Info(const Module_Info&) = delete;
    Module_Info& operator=(const Module_Info&) = delete;

    // 1 plain, 0 external bundle, 2 internal SDK.
    virtual int getClassType();
    ~Module_Info() override;

    // Reads one Plugin element of module XML into this description (see Module_Info.cpp).
    virtual void ScanXml(TiXmlElement* plugin);
    // The file the description came from, for messages; a fixed text for built-in ones.
    virtual std::wstring Filename();
    // A new SDK object of the side (0 DSP, 1 and 2 GUI, 4 controller) with one
    // reference for the caller, or null. The bool is not used.
    virtual kxmp::IMpUnknown* Build(int side, bool);
    // A new unit generator for the engine, owned by the caller, or null.
    virtual ug_base* BuildSynthOb();
    virtual std::wstring GetGroupName();
    virtual std::wstring GetName();
    virtual std::wstring GetDescription();
    virtual int ModuleTechnology();
    // The graphics API of the GUI object (0 none, 1 HWND, 2 composited, 4 VSTGUI, 6 KxmpGui, 7 Tarnwell).
    virtual int getWindowType();
    // Loads what building needs; true when ready.
    virtual bool OnDemandLoad();
    virtual bool FileInUse();
    virtual bool fromExternalDll();

    // Registration forms (CModuleFactory::RegisterModule).
    void Register(module_description_dsp& record);
    void Register(module_description& record, pin_getter getPin);

    // Lists the pins of a prototype (numbered and named forms). Null does nothing.
    void SetupPlugs_pt2(ug_base* prototype);
    // The module parameter that a parameter pin stands for.
    void RegisterSdk2Parameter(InterfaceObject* pin);
    ModuleParameter* GetOrCreateParameter(int id);

    InterfaceObject* getPinDescriptionById(int id) const;
    InterfaceObject* getPinDescriptionByPosition(int n) const;  // n-th in ascending id order
    InterfaceObject* getGuiPinDescriptionById(int id) const;
    InterfaceObject* getGuiPinDescriptionByPosition(int n) const;
    ModuleParameter* getParameterById(int id) const;
    ModuleParameter* getParameterByPosition(int n) const;
    void ClearPlugs();

    // Module XML pieces, public for the SDK descriptions and tests.
    void RegisterParameters(TiXmlNode* parameters);
    void ScanPinXml(TiXmlNode* section, pin_map& pins, int kind);
    void RegisterPin(TiXmlElement* pin, pin_map& pins, int kind, int& pinNumber);

    const std::wstring& UniqueId() const { return id_; }
    void SetUniqueId(const std::wstring& id) { id_ = id; }
    int32_t GetFlags() const { return flags_; }
    void SetFlags(int32_t flags) { flags_ = flags; }
    int32_t GetLatency() const { return latency_; }
    int32_t NameNumber() const { return nameNumber_; }
    int32_t GroupNumber() const { return groupNumber_; }
    const std::wstring& HelpUrl() const { return helpUrl_; }
    ModuleFactoryFunction GetCreateObject() const { return CreateObject_; }

    const pin_map& dspPins() const { return plugs_; }
    const pin_map& guiPins() const { return gui_plugs_; }
    const pin_map& controllerPins() const { return controller_plugs_; }
    const parameter_map& parameters() const { return parameters_; }
    const std::vector<PatchPoint>& patchPoints() const { return patchPoints_; }
    int GuiPlugCount() const { return static_cast<int>(gui_plugs_.size()); }

    bool audioSectionRead() const { return audioSectionRead_; }
    bool guiSectionRead() const { return guiSectionRead_; }
    bool parametersRead() const { return parametersRead_; }
    bool guiPinsSetUp() const { return guiPinsSetUp_; }
    bool dspPinsSetUp() const { return dspPinsSetUp_; }

protected:
    // Sets the new module's description and latency.
    void finishModule(ug_base* module);
    // Composes the prefix of pin messages: "ERROR. module XML file (<file>): pin id <id>".
    std::wstring pinMessagePrefix(int pinId);

    bool audioSectionRead_ = false;
    bool guiSectionRead_ = false;
    bool parametersRead_ = false;
    bool guiPinsSetUp_ = false;
    bool dspPinsSetUp_ = false;
    ModuleFactoryFunction CreateObject_ = nullptr;
    std::wstring id_;
    int32_t nameNumber_ = 0;
    int32_t groupNumber_ = 0;
    int32_t flags_ = 0;
    std::wstring name_;
    std::wstring group_;
    std::wstring helpUrl_;
    pin_map controller_plugs_;
    pin_map gui_plugs_;
    pin_map plugs_;  // DSP pins
    parameter_map parameters_;
    std::vector<PatchPoint> patchPoints_;
    int32_t latency_ = 0;
};

// The id a Plugin without "id" gets: no real module id can match it.
inline constexpr const wchar_t* kBlankModuleId = L"<!!!BLANK-ID!!!>";

// Normalised default text of a pin (module XML): integers and numbers read and
// written back, 0 as empty, MIDI always empty, texts and blobs unchanged.
std::wstring uniformDefaultString(const std::wstring& text, int datatype);

} // namespace kx::engine
