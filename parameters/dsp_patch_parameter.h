#pragma once
// The seven concrete patch parameters: a value type combined with its metadata, chosen by
// the persistence type id of the patch file ("DataType") through PersistanceFactory.
//
//   id  class                                            raw value           store
//   20  dsp_patch_parameter<std::wstring, MetaData_filename>  UTF-32 units    variable
//   21  dsp_patch_parameter<int, MetaData_enum>           int32               fixed 4
//   22  dsp_patch_parameter<float, MetaData_ranged<float>> float              fixed 4
//   23  dsp_patch_parameter<bool, MetaData_none>          1 byte              fixed 1
//   24  dsp_patch_parameter<int, MetaData_ranged<int>>    int32               fixed 4
//   28  dsp_patch_parameter<MpBlob, MetaData_none>        bytes               variable
//   30  dsp_patch_parameter<std::wstring, MetaData_none>  UTF-32 units        variable
//
// Normalised values (x, from host or MIDI) and stored values (v):
//   float   v = (max - min) * y + min, y = x for MIDI or when max > min, else 1 - x, so
//           a host value runs the other way on an inverted range; back: (v - min) /
//           (max - min) limited to 0-1 (not a number gives 0)
//   int     the same in float, truncated toward zero (saturating at the int32 limits)
//   enum    the item at the normalised position of the enum list
//   bool    v = x >= 0.5
//   text, blob  not automatable
// MIDI is ignored while the user holds the control ("GRAB").
#include <cstdint>
#include <string>
#include <type_traits>

#include "parameters/MetaData.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "sdk/MpBlob.h"

namespace kx::parameters {

template <class T, class Meta>
struct PersistenceIdOf;
template <>
struct PersistenceIdOf<std::wstring, MetaData_filename> : std::integral_constant<int32_t, 20> {};
template <>
struct PersistenceIdOf<int, MetaData_enum> : std::integral_constant<int32_t, 21> {};
template <>
struct PersistenceIdOf<float, MetaData_ranged<float>> : std::integral_constant<int32_t, 22> {};
template <>
struct PersistenceIdOf<bool, MetaData_none> : std::integral_constant<int32_t, 23> {};
template <>
struct PersistenceIdOf<int, MetaData_ranged<int>> : std::integral_constant<int32_t, 24> {};
template <>
struct PersistenceIdOf<MpBlob, MetaData_none> : std::integral_constant<int32_t, 28> {};
template <>
struct PersistenceIdOf<std::wstring, MetaData_none> : std::integral_constant<int32_t, 30> {};

template <class T, class Meta>
class dsp_patch_parameter final : public dsp_patch_parameter_base, public Meta {
public:
    static constexpr int32_t kPersistenceId = PersistenceIdOf<T, Meta>::value;
    static constexpr bool kVariableSize = std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>;

    using dsp_patch_parameter_base::GetValueRaw2;
    using Meta::GetValueRaw2;

    void vst_automate(int64_t time, int32_t voice, float normalised, bool fromMidi) noexcept override;
    bool typeIsVariableSize() const noexcept override { return kVariableSize; }
    int32_t typeSize() const noexcept override;
    int32_t dataType() const noexcept override;
    int32_t persistenceId() const noexcept override { return kPersistenceId; }

    bool SetValueFromXml(const std::string& text, int32_t voice, int32_t patch) override;
    std::string GetValueAsXml(int32_t voice) const override;
    void SerialiseMetaData(kx::foundation::my_input_stream& in) override;
    float GetValueNormalised(int32_t voice) const noexcept override;
    void setValueNormalised(float normalised) noexcept override;
    void InitializePatchMemory(const wchar_t* defaultText) override;

    void setMetadataRangeMinimum(double value) override;
    void setMetadataRangeMaximum(double value) override;
    void setMetadataTextMetadata(const std::wstring& text) override;

    // The typed value of a voice (patch 0); T() for a voice that does not exist.
    T GetValue(int32_t voice) const;

private:
    // The stored value of a fixed-size type without allocating.
    T fixedValue(int32_t voice) const noexcept;
    // The value for a normalised x, or false when the type is not automatable.
    bool fromNormalised(float normalised, bool invertible, T& out) const noexcept;
    void storeAutomated(int64_t time, int32_t voice, const T& value, bool fromMidi) noexcept;
};

using KxFileNameParameter = dsp_patch_parameter<std::wstring, MetaData_filename>;
using KxEnumParameter = dsp_patch_parameter<int, MetaData_enum>;
using KxFloatParameter = dsp_patch_parameter<float, MetaData_ranged<float>>;
using KxBoolParameter = dsp_patch_parameter<bool, MetaData_none>;
using KxIntParameter = dsp_patch_parameter<int, MetaData_ranged<int>>;
using KxBlobParameter = dsp_patch_parameter<MpBlob, MetaData_none>;
using KxTextParameter = dsp_patch_parameter<std::wstring, MetaData_none>;

} // namespace kx::parameters
