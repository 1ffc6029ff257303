#pragma once
// Pin descriptions. A module type describes each of its pins once, in an InterfaceObject;
// every module instance then makes one UPlug per pin from it. Descriptions come from a
// module class's own pin listing (ug_base::ListPin), from module XML, and from the static
// registration records below.
//
// Build thread only (registration, module XML, graph build); descriptions are read-only
// once the registry is filled.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/PlugDataType.h"

namespace kx::engine {

enum EDirection : uint8_t { DR_IN = 0, DR_OUT = 1 };

// Description flag bits that the engine reads.
namespace pinflag {
inline constexpr uint32_t kAudioActive = 0x1;           // audio input that is not linear
inline constexpr uint32_t kAutoDuplicate = 0x8;
inline constexpr uint32_t kCustomisable = 0x40;
inline constexpr uint32_t kAdderInput = 0x80;
inline constexpr uint32_t kDisableIfNotConnected = 0x100;
inline constexpr uint32_t kLinearInput = 0x200;
inline constexpr uint32_t kGuiPin = 0x400;
inline constexpr uint32_t kDualOrInvert = 0x8000;       // with kGuiPin: dual; alone: reversed DSP direction
inline constexpr uint32_t kParameter = 0x10000;
inline constexpr uint32_t kHostControlled = 0x200000;
inline constexpr uint32_t kPolyphonic = 0x400000;
inline constexpr uint32_t kPolyphonicGate = 0x800000;
} // namespace pinflag

// One pin row of a static registration record (plain data in a module file).
struct pin_description {
    const wchar_t* name = L"";
    uint8_t direction = DR_IN;
    uint8_t datatype = 0;
    const wchar_t* defaultValue = L"";
    const wchar_t* metadata = L"";    // enum list or metadata
    int32_t flags = 0;
    const wchar_t* notes = L"";       // "{FT_SHORT_NAME}" or "{FT_ENUM_LIST}" select a parameter field
};

// A pin row of an internal description: as above, plus the host control it is bound to.
struct pin_description2 {
    const wchar_t* name = L"";
    uint8_t direction = DR_IN;
    uint8_t datatype = 0;
    const wchar_t* defaultValue = L"";
    const wchar_t* metadata = L"";
    int32_t flags = 0;
    const wchar_t* notes = L"";
    const wchar_t* hostConnect = L"";  // host-control name, empty for none
};

class InterfaceObject {
public:
    // A pin as a module class lists it (ug_base::ListPin). The notes are not kept. With
    // kHostControlled the host control is the one named like the pin; kParameter or
    // kDualOrInvert make the parameter id 0.
    InterfaceObject(void* ioVariable, const std::wstring& name, EDirection direction,
                    kx::foundation::EPlugDataType datatype, const std::wstring& defaultValue,
                    const std::wstring& enumList, uint32_t flags, float** audioBufferAddress);

    // Rows of static registration records.
    InterfaceObject(int pinId, const pin_description& row);
    InterfaceObject(int pinId, const pin_description2& row);

    // Everything given explicitly (module XML); parameter id -1 and field 0 until set.
    InterfaceObject(int pinId, EDirection direction, kx::foundation::EPlugDataType datatype, const std::wstring& name,
                    const std::wstring& defaultValue, const std::wstring& enumList, uint32_t flags,
                    const std::wstring& className = {}, int hostConnect = -1);

    InterfaceObject(const InterfaceObject&) = default;
    InterfaceObject& operator=(const InterfaceObject&) = default;

    // Queries. The ignored int stands for the plug the question is about; callers may omit it.
    bool isUiPlug(int = 0) const { return (flags_ & pinflag::kGuiPin) != 0; }
    bool isDualUiPlug(int = 0) const
    {
        return (flags_ & (pinflag::kGuiPin | pinflag::kDualOrInvert)) == (pinflag::kGuiPin | pinflag::kDualOrInvert);
    }
    bool isParameterPlug(int = 0) const { return (flags_ & (pinflag::kDualOrInvert | pinflag::kParameter)) != 0; }
    int getParameterId(int = 0) const { return parameterId_; }
    int getParameterFieldId(int = 0) const { return parameterFieldId_; }
    int getHostConnect(int = 0) const { return hostConnect_; }
    bool DisableIfNotConnected(int = 0) const { return (flags_ & pinflag::kDisableIfNotConnected) != 0; }
    bool autoDuplicate(int = 0) const { return (flags_ & pinflag::kAutoDuplicate) != 0; }
    int getPlugDescID(int = 0) const { return pinId_; }
    bool isHostControlledPlug(int = 0) const { return (flags_ & pinflag::kHostControlled) != 0; }
    bool isCustomisable(int = 0) const { return (flags_ & pinflag::kCustomisable) != 0; }
    std::wstring GetDefault(int = 0) const { return default_; }
    bool isPolyphonic(int = 0) const { return (flags_ & pinflag::kPolyphonic) != 0; }
    bool isPolyphonicGate(int = 0) const { return (flags_ & pinflag::kPolyphonicGate) != 0; }

    const std::wstring& GetName() const { return name_; }
    const std::wstring& GetDefaultVal() const { return default_; }
    const std::wstring& GetEnumList() const { return enumList_; }
    const std::wstring& GetClassName() const { return className_; }
    EDirection GetDirection() const { return direction_; }
    kx::foundation::EPlugDataType GetDatatype() const { return datatype_; }
    void* GetVarAddr() const { return ioVariable_; }
    float** GetBufferAddr() const { return audioBufferAddress_; }
    uint32_t GetFlags() const { return flags_; }
    // False for linear inputs: they do not make their module polyphonic.
    bool GetPPActiveFlag() const { return (flags_ & pinflag::kLinearInput) == 0; }

    void setPlugDescID(int pinId) { pinId_ = pinId; }
    void setParameterId(int id) { parameterId_ = id; }
    void setParameterFieldId(int id) { parameterFieldId_ = id; }
    void setHostConnect(int id) { hostConnect_ = id; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void addFlags(uint32_t flags) { flags_ |= flags; }
    void setDefault(const std::wstring& text) { default_ = text; }
    // Descriptions kept in the registry must not point into a deleted prototype.
    void clearVariableAddresses() { ioVariable_ = nullptr; audioBufferAddress_ = nullptr; }

private:
    void applyAudioInputRule();

    float** audioBufferAddress_ = nullptr;
    EDirection direction_ = DR_IN;
    std::wstring name_;
    std::wstring default_;
    std::wstring enumList_;
    std::wstring className_;
    uint32_t flags_ = 0;
    kx::foundation::EPlugDataType datatype_ = kx::foundation::DT_FLOAT;
    void* ioVariable_ = nullptr;
    int32_t pinId_ = -1;
    int32_t parameterId_ = -1;
    int32_t parameterFieldId_ = 0;
    int32_t hostConnect_ = -1;
};

// A temporary pin listing that deletes its descriptions when it goes out of scope.
class SafeInterfaceObjectArray : public std::vector<InterfaceObject*> {
public:
    SafeInterfaceObjectArray() = default;
    SafeInterfaceObjectArray(const SafeInterfaceObjectArray&) = delete;
    SafeInterfaceObjectArray& operator=(const SafeInterfaceObjectArray&) = delete;
    ~SafeInterfaceObjectArray()
    {
        for (auto* p : *this)
            delete p;
    }
};

} // namespace kx::engine
