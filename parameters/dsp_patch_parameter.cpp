/*
 * Converts a parameter's value between its stored bytes, its C++ type, its normalised float and
 * its text. One template body serves all the types, with if constexpr choosing the branch when it
 * is compiled. Host and MIDI values go through fromNormalised and storeAutomated to the base
 * class's vst_automate2, which stores and announces them, while setValueNormalised stores first
 * and then calls afterNormalisedChange. The range or enum list from the metadata steers these
 * conversions, so it has to be set before normalised values are used.
 */
#include "parameters/dsp_patch_parameter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/PlugDataType.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PatchStorage.h"
#include "parameters/PatchValueText.h"

namespace kx::parameters {

using namespace foundation;
using namespace engine;

namespace {

// True only when the metadata is a range of the value's own type, so the range code is compiled
// just for float and int.
template <class T, class Meta>
constexpr bool kIsRanged = std::is_same_v<Meta, MetaData_ranged<T>>;

// Toward zero, saturating at the int32 limits; not a number gives 0.
int32_t truncateToInt(double value) noexcept
{
    // A NaN would fail both comparisons below and reach the cast, whose result would then be
    // undefined.
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast because casting a double outside int32 is undefined.
    // In between, 2.9 gives 2 and -2.9 gives -2.
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

float narrowToFloat(double value) noexcept
{
    constexpr double kMax = std::numeric_limits<float>::max();
    // Casting a double beyond the float range is undefined, so infinity is returned by hand: 1e39
    // becomes +infinity. A NaN passes both tests and stays a NaN.
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// A range bound from the patch file in the parameter's own type.
template <class T>
T rangeBound(double value) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return narrowToFloat(value);
    else
        return truncateToInt(value);
}

// (v - min) / (max - min), above 1 gives 1, below 0 or not a number 0.
float limitNormalised(float ratio) noexcept
{
    if (ratio > 1.0f) return 1.0f;
    // The negated test also catches the NaN of 0 / 0, which arises when both bounds are equal and
    // the value sits on them. A value above equal bounds divides to +infinity and has already
    // given 1.
    if (!(ratio >= 0.0f)) return 0.0f;
    return ratio;
}

} // namespace

template <class T, class Meta>
int32_t dsp_patch_parameter<T, Meta>::typeSize() const noexcept
{
    // createPatchMemory asks for this size only for the types of fixed size, so 0 is not used to
    // make a store.
    if constexpr (kVariableSize)
        return 0;
    else
        return static_cast<int32_t>(sizeof(T));
}

template <class T, class Meta>
int32_t dsp_patch_parameter<T, Meta>::dataType() const noexcept
{
    // The enum test has to come before the final DT_INT, because enum and int parameters both hold
    // an int and differ only in their metadata.
    if constexpr (std::is_same_v<T, std::wstring>)
        return DT_TEXT;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return DT_BLOB;
    else if constexpr (std::is_same_v<Meta, MetaData_enum>)
        return DT_ENUM;
    else if constexpr (std::is_same_v<T, float>)
        return DT_FLOAT;
    else if constexpr (std::is_same_v<T, bool>)
        return DT_BOOL;
    else
        return DT_INT;
}

template <class T, class Meta>
T dsp_patch_parameter<T, Meta>::fixedValue(int32_t voice) const noexcept
{
    T value{};
    if constexpr (!kVariableSize) {
        const RawView raw = GetValueRaw2(0, voice);
        // A raw value of another size, such as the empty view of a missing voice, is not copied,
        // and the caller gets T().
        if (raw.size != static_cast<int32_t>(sizeof(T))) return value;
        // A bool is made by comparing the byte with 0, since copying a byte other than 0 or 1 into
        // a bool would be undefined. The other types use memcpy, which asks nothing of the
        // alignment of the stored bytes.
        if constexpr (std::is_same_v<T, bool>)
            value = *raw.bytes() != 0;
        else
            std::memcpy(&value, raw.data, sizeof(T));
    } else {
        (void)voice;
    }
    return value;
}

template <class T, class Meta>
T dsp_patch_parameter<T, Meta>::GetValue(int32_t voice) const
{
    // Text and blobs may allocate here, so the noexcept methods use fixedValue instead.
    if constexpr (kVariableSize) {
        const RawView raw = GetValueRaw2(0, voice);
        return RawToValue<T>(raw.data, raw.size);
    } else {
        return fixedValue(voice);
    }
}

// With maximum 0 and minimum 10, x = 0.25 from the host gives y = 0.75 and -10 * 0.75 + 10 = 2.5.
// With invertible false, as for MIDI, y stays 0.25 and the result is 7.5. An int parameter would
// store 2 and 7.
template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::fromNormalised(float normalised, bool invertible, T& out) const noexcept
{
    if constexpr (kVariableSize) {
        return false;
    } else if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        // The enum list can refuse the value, and the callers then store nothing.
        return this->ValueFromNormalised(normalised, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        out = normalised >= 0.5f;
        return true;
    } else {
        // Computed in float, as stored: an inverted range runs host values the other way.
        const float maximum = static_cast<float>(this->getRangeMaximum());
        const float minimum = static_cast<float>(this->getRangeMinimum());
        const float y = (!invertible || maximum > minimum) ? normalised : 1.0f - normalised;
        const float value = (maximum - minimum) * y + minimum;
        // Truncation gives the top int value only at the very end: over 0 to 10, x = 0.99 makes
        // 9.9 and stores 9.
        if constexpr (std::is_same_v<T, float>)
            out = value;
        else
            out = truncateToInt(value);
        return true;
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::storeAutomated(int64_t time, int32_t voice, const T& value, bool fromMidi) noexcept
{
    // Meant for fixed-size types only: for a string or blob, &value would be the address of the
    // object and not of its contents.
    vst_automate2(time, voice, &value, static_cast<int32_t>(sizeof(T)), fromMidi);
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::vst_automate(int64_t time, int32_t voice, float normalised, bool fromMidi) noexcept
{
    if constexpr (!kVariableSize) {
        // A grab holds back MIDI only, so host automation still changes the value.
        if (isGrabbed() && fromMidi) return;
        T value{};
        // The second argument is the invertible flag, so an inverted range flips host values and
        // leaves MIDI values alone.
        if (fromNormalised(normalised, !fromMidi, value)) storeAutomated(time, voice, value, fromMidi);
    } else {
        (void)time, (void)voice, (void)normalised, (void)fromMidi;
    }
}

template <class T, class Meta>
float dsp_patch_parameter<T, Meta>::GetValueNormalised(int32_t voice) const noexcept
{
    if constexpr (kVariableSize) {
        (void)voice;
        return 0.0f;
    } else if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        return this->NormalisedFromValue(fixedValue(voice));
    } else if constexpr (std::is_same_v<T, bool>) {
        return fixedValue(voice) ? 1.0f : 0.0f;
    } else if constexpr (std::is_same_v<T, float>) {
        return limitNormalised((fixedValue(voice) - this->getRangeMinimum()) / (this->getRangeMaximum() - this->getRangeMinimum()));
    } else {
        // Differences in 64 bits: an int32 difference of extreme bounds would overflow.
        const int64_t minimum = this->getRangeMinimum();
        // For the full int32 range the span is 2147483647 + 2147483648 = 4294967295, which fits
        // only in 64 bits.
        const float span = static_cast<float>(int64_t{this->getRangeMaximum()} - minimum);
        return limitNormalised(static_cast<float>(int64_t{fixedValue(voice)} - minimum) / span);
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::setValueNormalised(float normalised) noexcept
{
    T value{};
    if constexpr (!kVariableSize) {
        // The change is announced only after the store has accepted it.
        if (fromNormalised(normalised, false, value) && SetValueRaw2(&value, static_cast<int32_t>(sizeof(T)), 0, 0)) afterNormalisedChange();
    } else {
        (void)normalised;
    }
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::SetValueFromXml(const std::string& text, int32_t voice, int32_t patch)
{
    if (!hasVoice(voice)) return false;
    T value{};
    if constexpr (std::is_same_v<T, MpBlob>) {
        // Text that is not Base64 leaves the value as it is.
        const RawView raw = GetValueRaw2(patch, voice);
        // Loads the current bytes first, so that a parse that changes nothing writes the same
        // value back.
        value.setValueRaw(raw.size, raw.data);
    }
    // Types other than blobs start from T(), so whatever the parser does not set is stored as
    // zero, false or empty.
    PatchValueText<T>::parse(text.c_str(), value);
    return SetValueRaw2(RawData3(value), RawSize(value), patch, voice);
}

template <class T, class Meta>
std::string dsp_patch_parameter<T, Meta>::GetValueAsXml(int32_t voice) const
{
    if (!hasVoice(voice)) return std::string();
    return PatchValueText<T>::toXML(GetValue(voice));
}

// Parses the default text once and writes the result to each patch of each voice. The patch memory
// must exist already, because the loops run over the stores that are there.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::InitializePatchMemory(const wchar_t* defaultText)
{
    T value{};
    PatchValueText<T>::parse(defaultText, value);
    for (int32_t voice = 0; voice < voiceCount(); ++voice) {
        PatchStorageBase* store = storage(voice);
        for (int32_t patch = 0; patch < store->patchCount(); ++patch)
            SetValueRaw2(RawData3(value), RawSize(value), patch, voice);
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::SerialiseMetaData(my_input_stream& in)
{
    if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        std::wstring list;
        if (ParameterMessages::readMetaText(in, list)) this->setEnumList(list);
    } else if constexpr (std::is_same_v<Meta, MetaData_filename>) {
        std::wstring extension;
        if (ParameterMessages::readMetaText(in, extension)) this->setFileExtension(extension);
    } else if constexpr (kIsRanged<T, Meta>) {
        T minimum{}, maximum{};
        // Both bounds are read before either is set, so a failed read leaves the old range whole.
        if (ParameterMessages::readMetaRange(in, minimum, maximum)) {
            this->setRangeMinimum(minimum);
            this->setRangeMaximum(maximum);
        }
    } else {
        (void)in;
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::setMetadataRangeMinimum(double value)
{
    // For types without a range this does nothing, so Initialize can call it without knowing the
    // type.
    if constexpr (kIsRanged<T, Meta>) this->setRangeMinimum(rangeBound<T>(value));
    (void)value;
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::setMetadataRangeMaximum(double value)
{
    if constexpr (kIsRanged<T, Meta>) this->setRangeMaximum(rangeBound<T>(value));
    (void)value;
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::setMetadataTextMetadata(const std::wstring& text)
{
    // The same text attribute holds the item list of an enum or the extension of a file name, and
    // other types ignore it.
    if constexpr (std::is_same_v<Meta, MetaData_enum>)
        this->setEnumList(text);
    else if constexpr (std::is_same_v<Meta, MetaData_filename>)
        this->setFileExtension(text);
    else
        (void)text;
}

// The method bodies are in this file and not in the header, so a combination missing from this
// list would not link. A new one also needs its own PersistenceIdOf.
template class dsp_patch_parameter<std::wstring, MetaData_filename>;
template class dsp_patch_parameter<int, MetaData_enum>;
template class dsp_patch_parameter<float, MetaData_ranged<float>>;
template class dsp_patch_parameter<bool, MetaData_none>;
template class dsp_patch_parameter<int, MetaData_ranged<int>>;
template class dsp_patch_parameter<MpBlob, MetaData_none>;
template class dsp_patch_parameter<std::wstring, MetaData_none>;

} // namespace kx::parameters
