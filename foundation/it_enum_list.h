#pragma once
// Enum lists: the text that names the choices of an enum value.
//
//   item list:  "Off,On"  "Low=1, Mid, High=10"  "A,----,B"
//               items split at ','; "label=value" sets a value, later items
//               count on from it; labels are trimmed; an item whose label
//               starts with four equal '-', '<', '>' or '|' is a separator.
//   range list: "range lo,hi" - every integer from lo to hi, labelled in decimal.
//
// Separators have an index and a value like any item but are never selected:
// FindValue and FindIndex skip them, and the conversions never return them.
#include <cstdint>
#include <string>

namespace kx::foundation {

class it_enum_list {
public:
    struct enum_entry {
        int32_t index = -1; // position, separators counted; -1 before First and at the end
        int32_t value = 0;
        std::wstring text;  // the label
    };

    explicit it_enum_list(const std::wstring& text);

    void First();
    void Next();
    bool IsDone() const { return current_.index < 0; }
    const enum_entry& CurrentItem() const { return current_; }

    // Restart and stop at the first non-separator item with that value, else at the end.
    bool FindValue(int32_t value);
    // Restart and stop at the item at that position; false (and at the end) when
    // there is none or it is a separator.
    bool FindIndex(int32_t index);

    // Range: high - low + 1. Item list: the number of ',' plus 1, 0 for an empty
    // text (so a trailing ',' counts an item that iteration does not give).
    int32_t size() const;

    bool IsRange() const { return isRange_; }
    int32_t RangeLo() const { return rangeLo_; }
    int32_t RangeHi() const { return rangeHi_; }

    bool IsSeparator() const;
    static bool IsSeparator(const std::wstring& label);

private:
    void setRangeItem(int64_t value);

    std::wstring text_;
    enum_entry current_;
    bool isRange_ = false;
    int32_t rangeLo_ = 0;
    int32_t rangeHi_ = 0;
    size_t parsePos_ = 0;
    int64_t nextValue_ = 0; // wide, so counting on from INT32_MAX cannot overflow
};

// The first item's value (a range's low bound); 0 without items.
int32_t get_enum_range_lo(const std::wstring& text);
// A range's high bound, else the last item's value; 0 without items.
int32_t get_enum_range_hi(const std::wstring& text);

// Position of the item holding value, divided by size() - 1: always in [0, 1].
// 0 when size() < 2 or no item holds the value; a range clamps value to its bounds.
float enum_to_normalised(const std::wstring& text, int32_t value);
// The value of the item at floor((size() - 1) * x + 0.5), x clamped to [0, 1].
// Always a value of a selectable item: a separator (or the missing item after a
// trailing ',') at that position gives the nearest selectable item instead.
// 0 when the list has no selectable item.
int32_t normalised_to_enum(const std::wstring& text, float x);

bool IsValidValue(const std::wstring& text, int32_t value);
// value when the list holds it, else the first selectable item's value (0 for none).
int32_t ForceValidValue(const std::wstring& text, int32_t value);
// The label of value; empty when the list does not hold it.
std::wstring enum_get_substring(const std::wstring& text, int32_t value);

} // namespace kx::foundation
