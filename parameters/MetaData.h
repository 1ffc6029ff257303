#pragma once
// Metadata mixins of the patch-parameter value types (dsp_patch_parameter.h): what a
// parameter knows about its value besides the value itself.
//
//   MetaData_none       nothing
//   MetaData_enum       the enum list (field 7 "EnumList")
//   MetaData_filename   the file extension (field 8 "FileExtension")
//   MetaData_ranged<T>  maximum and minimum (float or int)
//
// The enum list is turned into lookup tables whenever it changes (build or message time),
// so that converting between normalised values and enum values on the audio thread reads
// tables only; the results equal enum_to_normalised and normalised_to_enum of
// foundation/it_enum_list.h.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/RawView.h"

namespace kx::parameters {

class MetaData_none {
public:
    // Datatype 0 with result -1: no metadata field.
    int32_t GetDatatype(int32_t field, int32_t& datatype) const noexcept;
    kx::foundation::RawView GetValueRaw2(int32_t field) const noexcept;
    void SetValueRaw(int32_t field, const void* data, int32_t size) noexcept;
    static float NormalisedFromValue(bool value) noexcept { return value ? 1.0f : 0.0f; }
};

// An enum list read once into the tables that the conversions need.
class EnumListLookup {
public:
    explicit EnumListLookup(const std::wstring& list = std::wstring());

    // Audio thread: no allocation.
    int32_t valueFromNormalised(float normalised) const noexcept;
    float normalisedFromValue(int32_t value) const noexcept;

    int32_t rangeMinimum() const noexcept { return rangeMinimum_; }
    int32_t rangeMaximum() const noexcept { return rangeMaximum_; }

private:
    int32_t count_ = 0;
    bool isRange_ = false;
    int32_t rangeLo_ = 0;
    int32_t rangeHi_ = 0;
    int32_t rangeMinimum_ = 0;
    int32_t rangeMaximum_ = 0;
    // Item lists: the value chosen for each position, and (value, position) of the first
    // selectable item of each value, sorted by value.
    std::vector<int32_t> valueAtPosition_;
    std::vector<std::pair<int32_t, int32_t>> positionOfValue_;
};

// One metadata field that holds wide text: the enum list or the file extension.
class MetaDataTextField {
public:
    const std::wstring& getMetaValue() const noexcept { return text_; }
    // This field: the text as UTF-32 bytes; other fields nothing.
    kx::foundation::RawView GetValueRaw2(int32_t field) const noexcept;

protected:
    explicit MetaDataTextField(int32_t field) noexcept : field_(field) {}
    // The text of raw UTF-32 bytes (whole units only) addressed to this field.
    bool textFromRaw(int32_t field, const void* data, int32_t size, std::wstring& text) const;

    std::wstring text_;

private:
    int32_t field_;
};

class MetaData_enum : public MetaDataTextField {
public:
    MetaData_enum() noexcept;

    const std::wstring& getEnumList() const noexcept { return text_; }
    // Nothing happens when the list is unchanged.
    void setEnumList(const std::wstring& list);

    // Always true.
    bool ValueFromNormalised(float normalised, int32_t& value) const noexcept;
    float NormalisedFromValue(int32_t value) const noexcept { return lookup_.normalisedFromValue(value); }
    // The smallest and largest value of the list.
    int32_t getRangeMinimum() const noexcept { return lookup_.rangeMinimum(); }
    int32_t getRangeMaximum() const noexcept { return lookup_.rangeMaximum(); }

    // Field 7 "EnumList": datatype 1 (text) and result 0; other fields result -1.
    int32_t GetDatatype(int32_t field, int32_t& datatype) const noexcept;
    void SetValueRaw(int32_t field, const void* data, int32_t size);

    // Nothing listens for metadata changes in this system.
    void OnMetaDataChanged() noexcept {}

private:
    EnumListLookup lookup_;
};

class MetaData_filename : public MetaDataTextField {
public:
    MetaData_filename() noexcept;

    void setFileExtension(const std::wstring& extension);

    // Datatype 1 and result 0 for any field.
    int32_t GetDatatype(int32_t field, int32_t& datatype) const noexcept;
    // Field 8 "FileExtension".
    void SetValueRaw(int32_t field, const void* data, int32_t size);

    void OnMetaDataChanged() noexcept {}
};

template <class T>
class MetaData_ranged {
public:
    T getRangeMaximum() const noexcept { return maximum_; }
    T getRangeMinimum() const noexcept { return minimum_; }
    void setRangeMaximum(T value) noexcept { maximum_ = value; }
    void setRangeMinimum(T value) noexcept { minimum_ = value; }

    // Datatype 6 (float) or 8 (int), result 0.
    int32_t GetDatatype(int32_t, int32_t& datatype) const noexcept
    {
        datatype = std::is_floating_point_v<T> ? 6 : 8;
        return 0;
    }
    kx::foundation::RawView GetValueRaw2(int32_t) const noexcept { return {}; }
    void SetValueRaw(int32_t, const void*, int32_t) noexcept {}

private:
    T maximum_ = T(10);
    T minimum_ = T(0);
};

} // namespace kx::parameters
