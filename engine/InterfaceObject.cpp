/*
 * Builds pin descriptions from three kinds of source: a module class's own listing, static
 * registration rows, and explicit values. Row constructors first turn raw codes and nullable
 * strings into valid members, while the other two store their arguments as given. Each constructor
 * ends with the same audio-input rule, which reads the direction, datatype and flags set just
 * before it.
 */
#include "engine/InterfaceObject.h"

#include "foundation/HostControls.h"

namespace kx::engine {
using namespace foundation;

namespace {

// Only an exact, case-sensitive match of the whole text selects a field; null, empty or other
// notes give 0, the member's default.
int parameterFieldFromNotes(const wchar_t* notes)
{
    if (notes == nullptr)
        return 0;
    const std::wstring text(notes);
    if (text == L"{FT_SHORT_NAME}")
        return 1;
    if (text == L"{FT_ENUM_LIST}")
        return 7;
    return 0;
}

int hostControlId(const std::wstring& name) { return static_cast<int>(StringToHostControl(name)); }

// Constructing a std::wstring from a null pointer is undefined, so a row's null text becomes an
// empty string first.
const wchar_t* orEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

EPlugDataType checkedDatatype(int code) { return isValidPlugDataType(code) ? static_cast<EPlugDataType>(code) : DT_NONE; }

// Any code other than DR_OUT, such as 2, falls back to an input.
EDirection checkedDirection(int code) { return code == DR_OUT ? DR_OUT : DR_IN; }

} // namespace

InterfaceObject::InterfaceObject(void* ioVariable, const std::wstring& name, EDirection direction,
                                 EPlugDataType datatype, const std::wstring& defaultValue,
                                 const std::wstring& enumList, uint32_t flags, float** audioBufferAddress)
    : audioBufferAddress_(audioBufferAddress), direction_(direction), name_(name), default_(defaultValue),
      enumList_(enumList), flags_(flags), datatype_(datatype), ioVariable_(ioVariable)
{
    if (flags_ & pinflag::kHostControlled)
        hostConnect_ = hostControlId(name_);
    // Either kParameter or kDualOrInvert is enough here; otherwise the id stays -1.
    if (isParameterPlug())
        parameterId_ = 0;
    applyAudioInputRule();
}

// This row has no host-control name, so hostConnect_ stays -1 even when kHostControlled is set.
InterfaceObject::InterfaceObject(int pinId, const pin_description& row)
    : direction_(checkedDirection(row.direction)), name_(orEmpty(row.name)), default_(orEmpty(row.defaultValue)),
      enumList_(orEmpty(row.metadata)), flags_(static_cast<uint32_t>(row.flags)), datatype_(checkedDatatype(row.datatype)),
      pinId_(pinId), parameterFieldId_(parameterFieldFromNotes(row.notes))
{
    applyAudioInputRule();
}

InterfaceObject::InterfaceObject(int pinId, const pin_description2& row)
    : direction_(checkedDirection(row.direction)), name_(orEmpty(row.name)), default_(orEmpty(row.defaultValue)),
      enumList_(orEmpty(row.metadata)), flags_(static_cast<uint32_t>(row.flags)), datatype_(checkedDatatype(row.datatype)),
      pinId_(pinId), parameterFieldId_(parameterFieldFromNotes(row.notes)),
      hostConnect_(hostControlId(orEmpty(row.hostConnect)))
{
    applyAudioInputRule();
}

InterfaceObject::InterfaceObject(int pinId, EDirection direction, EPlugDataType datatype, const std::wstring& name,
                                 const std::wstring& defaultValue, const std::wstring& enumList, uint32_t flags,
                                 const std::wstring& className, int hostConnect)
    : direction_(direction), name_(name), default_(defaultValue), enumList_(enumList), className_(className),
      flags_(flags), datatype_(datatype), pinId_(pinId), hostConnect_(hostConnect)
{
    applyAudioInputRule();
}

void InterfaceObject::applyAudioInputRule()
{
    // Flags 0x8 on an audio input become 0x9, while 0x200 (linear) stays as it is. A later
    // setFlags does not reapply this.
    if (datatype_ == DT_FSAMPLE && direction_ == DR_IN && (flags_ & (pinflag::kAudioActive | pinflag::kLinearInput)) == 0)
        flags_ |= pinflag::kAudioActive;
}

} // namespace kx::engine
