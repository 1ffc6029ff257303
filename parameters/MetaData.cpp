/*
 * Turns enum lists into lookup tables and converts between normalised numbers and enum values with
 * them. A normalised number is proportional to the position in the list, not to the value, so each
 * conversion goes through a position. Raw bytes for a text field are first copied into a string by
 * textFromRaw and then handed to the setter, which does nothing for equal text and otherwise
 * replaces the stored text and, for enums, the tables.
 */
#include "parameters/MetaData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/PlugDataType.h"
#include "foundation/Vocabulary.h"
#include "foundation/it_enum_list.h"

namespace kx::parameters {
using namespace foundation;

int32_t MetaData_none::GetDatatype(int32_t, int32_t& datatype) const noexcept
{
    datatype = 0;
    return -1;
}

RawView MetaData_none::GetValueRaw2(int32_t) const noexcept
{
    return {};
}

void MetaData_none::SetValueRaw(int32_t, const void*, int32_t) noexcept {}

EnumListLookup::EnumListLookup(const std::wstring& list)
{
    it_enum_list it(list);
    count_ = it.size();
    rangeMinimum_ = get_enum_range_lo(list);
    rangeMaximum_ = get_enum_range_hi(list);
    // A range keeps only its bounds and leaves both tables empty, so the conversions must test
    // isRange_ before they touch a table.
    if (it.IsRange()) {
        isRange_ = true;
        rangeLo_ = it.RangeLo();
        rangeHi_ = it.RangeHi();
        return;
    }

    // Positions that iteration never reaches (after a trailing ',') are not selectable.
    std::vector<int32_t> values(static_cast<size_t>(count_), 0);
    std::vector<bool> selectable(static_cast<size_t>(count_), false);
    for (it.First(); !it.IsDone(); it.Next()) {
        const int32_t index = it.CurrentItem().index;
        if (index < 0 || index >= count_) continue;
        values[static_cast<size_t>(index)] = it.CurrentItem().value;
        // A separator keeps its place in the position count but never enters positionOfValue_, so
        // it cannot be found by value.
        selectable[static_cast<size_t>(index)] = !it.IsSeparator();
        if (selectable[static_cast<size_t>(index)]) positionOfValue_.emplace_back(it.CurrentItem().value, index);
    }
    // By value, then position: the first entry of each value is its first position.
    std::sort(positionOfValue_.begin(), positionOfValue_.end());
    positionOfValue_.erase(std::unique(positionOfValue_.begin(), positionOfValue_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                           positionOfValue_.end());

    // A position that is not selectable takes the nearest selectable one, the lower on a tie.
    valueAtPosition_.assign(static_cast<size_t>(count_), 0);
    // Two passes find the neighbours: lower[i] is the nearest selectable position at or below i,
    // upper the nearest at or above it. If only 0 and 3 of four positions are selectable, position
    // 1 takes 0 (distance 1 against 2) and position 2 takes 3.
    std::vector<int32_t> lower(static_cast<size_t>(count_), -1);
    int32_t last = -1;
    for (int32_t i = 0; i < count_; ++i) {
        if (selectable[static_cast<size_t>(i)]) last = i;
        lower[static_cast<size_t>(i)] = last;
    }
    int32_t upper = -1;
    for (int32_t i = count_ - 1; i >= 0; --i) {
        if (selectable[static_cast<size_t>(i)]) upper = i;
        const int32_t lo = lower[static_cast<size_t>(i)];
        int32_t chosen = lo;
        if (lo < 0 || (upper >= 0 && upper - i < i - lo)) chosen = upper;
        // With no selectable position at all, chosen is -1 and the value becomes 0.
        valueAtPosition_[static_cast<size_t>(i)] = chosen >= 0 ? values[static_cast<size_t>(chosen)] : 0;
    }
}

int32_t EnumListLookup::valueFromNormalised(float normalised) const noexcept
{
    if (count_ == 0) return 0;
    // NaN would pass through clamp and make the cast to an integer undefined, so it counts as 0.
    const double clamped = std::isnan(normalised) ? 0.0 : std::clamp(static_cast<double>(normalised), 0.0, 1.0);
    // Rounds to the nearest position, halves upwards: with 4 entries, 0.5 gives floor(3 * 0.5 +
    // 0.5) = 2.
    const auto position = std::min<int64_t>(count_ - 1, static_cast<int64_t>(std::floor((count_ - 1) * clamped + 0.5)));
    if (isRange_) return static_cast<int32_t>(int64_t{rangeLo_} + position);
    return valueAtPosition_[static_cast<size_t>(position)];
}

float EnumListLookup::normalisedFromValue(int32_t value) const noexcept
{
    // A single entry would make the divisor below 0.
    if (count_ < 2) return 0.0f;
    int64_t position = 0;
    if (isRange_) {
        // A value outside the range moves to the nearer bound, whereas an item list answers 0 for
        // a value it lacks. The subtraction is 64-bit because the bounds may lie further apart
        // than int32 can hold.
        position = int64_t{std::clamp(value, rangeLo_, rangeHi_)} - rangeLo_;
    } else {
        const auto it = std::lower_bound(positionOfValue_.begin(), positionOfValue_.end(), value, [](const auto& entry, int32_t v) { return entry.first < v; });
        // lower_bound stops at the first entry not below value, which may be a different, larger
        // value.
        if (it == positionOfValue_.end() || it->first != value) return 0.0f;
        position = it->second;
    }
    return static_cast<float>(static_cast<double>(position) / (count_ - 1));
}

RawView MetaDataTextField::GetValueRaw2(int32_t field) const noexcept
{
    return field == field_ ? RawView(text_.data(), text_.size() * sizeof(wchar_t)) : RawView();
}

bool MetaDataTextField::textFromRaw(int32_t field, const void* data, int32_t size, std::wstring& text) const
{
    if (field != field_) return false;
    // Null data or a size of 0 or less gives empty text and still succeeds, so it clears the
    // field. Leftover bytes are dropped: 10 bytes with a 4-byte wchar_t make 2 units.
    const size_t units = data != nullptr && size > 0 ? static_cast<size_t>(size) / sizeof(wchar_t) : 0;
    text.assign(units, L'\0');
    if (units > 0) std::memcpy(text.data(), data, units * sizeof(wchar_t));
    return true;
}

MetaData_enum::MetaData_enum() noexcept : MetaDataTextField(FT_ENUM_LIST) {}

void MetaData_enum::setEnumList(const std::wstring& list)
{
    if (list == text_) return;
    // Built before either member changes, so that text_ and lookup_ still match if parsing or an
    // allocation throws.
    EnumListLookup lookup(list);
    text_ = list;
    lookup_ = std::move(lookup);
    OnMetaDataChanged();
}

bool MetaData_enum::ValueFromNormalised(float normalised, int32_t& value) const noexcept
{
    value = lookup_.valueFromNormalised(normalised);
    return true;
}

int32_t MetaData_enum::GetDatatype(int32_t field, int32_t& datatype) const noexcept
{
    if (field != FT_ENUM_LIST) return -1;
    datatype = DT_TEXT;
    return 0;
}

void MetaData_enum::SetValueRaw(int32_t field, const void* data, int32_t size)
{
    std::wstring list;
    if (textFromRaw(field, data, size, list)) setEnumList(list);
}

MetaData_filename::MetaData_filename() noexcept : MetaDataTextField(FT_FILE_EXTENSION) {}

void MetaData_filename::setFileExtension(const std::wstring& extension)
{
    if (extension == text_) return;
    text_ = extension;
    OnMetaDataChanged();
}

int32_t MetaData_filename::GetDatatype(int32_t, int32_t& datatype) const noexcept
{
    datatype = DT_TEXT;
    return 0;
}

void MetaData_filename::SetValueRaw(int32_t field, const void* data, int32_t size)
{
    std::wstring extension;
    if (textFromRaw(field, data, size, extension)) setFileExtension(extension);
}

} // namespace kx::parameters
