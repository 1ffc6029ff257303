/*
 * Walks a text-described set of choices, either a comma-separated list of labels with optional
 * "=value" parts or a "range lo,hi" form. The constructor only settles the form and the bounds;
 * First or one of the Find methods must then place the cursor before an item is read. Index -1
 * marks the end or a failed search. The free functions build a short-lived iterator per call to
 * convert between values, positions from 0 to 1 and labels.
 */
#include "foundation/it_enum_list.h"

#include "foundation/StringHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kx::foundation {

namespace {

constexpr std::wstring_view kRangeWord = L"range";

bool isBlank(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

std::wstring trimmed(std::wstring_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return std::wstring(s.substr(b, e - b));
}

// Saturates instead of wrapping, so counts and running values kept in 64 bits stay at the nearest
// int32 limit.
int32_t toInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

it_enum_list::it_enum_list(const std::wstring& text)
    : text_(text)
{
    isRange_ = text_.compare(0, kRangeWord.size(), kRangeWord) == 0;
    if (!isRange_)
        return;
    // The character after "range" (normally a space) is skipped whatever it is.
    const std::wstring numbers = text_.size() > 6 ? text_.substr(6) : std::wstring();
    rangeLo_ = StringToInt(numbers, 10);
    const size_t comma = numbers.find(L',');
    rangeHi_ = comma == std::wstring::npos ? rangeLo_ : StringToInt(numbers.substr(comma + 1), 10);
    // A reversed range would count items that iteration never gives.
    if (rangeLo_ > rangeHi_)
        std::swap(rangeLo_, rangeHi_);
    // Item indexes are int32: a wider range is cut at INT32_MAX items.
    rangeHi_ = toInt32(std::min<int64_t>(rangeHi_, int64_t{rangeLo_} + INT32_MAX - 1));
}

// Index -1 lets Next step to 0, so the first item goes through the same code as the rest.
void it_enum_list::First()
{
    current_.index = -1;
    parsePos_ = 0;
    nextValue_ = isRange_ ? int64_t{rangeLo_} : 0;
    Next();
}

// Leaves nextValue_ one past the item, so Next can continue from wherever a Find method landed. It
// is 64-bit, so after INT32_MAX it still exceeds rangeHi_ and the walk ends.
void it_enum_list::setRangeItem(int64_t value)
{
    current_.value = static_cast<int32_t>(value);
    current_.text = std::to_wstring(current_.value);
    nextValue_ = value + 1;
}

void it_enum_list::Next()
{
    const int32_t nextIndex = current_.index + 1;
    if (isRange_) {
        if (nextValue_ > rangeHi_) {
            current_.index = -1;
            return;
        }
        current_.index = nextIndex;
        setRangeItem(nextValue_);
        return;
    }

    if (parsePos_ >= text_.size()) {
        current_.index = -1;
        return;
    }
    size_t end = text_.find(L',', parsePos_);
    if (end == std::wstring::npos)
        end = text_.size();
    // A view into text_, so no copy is made until the label is trimmed.
    const std::wstring_view item(text_.data() + parsePos_, end - parsePos_);
    parsePos_ = end + 1;

    current_.index = nextIndex;
    const size_t equals = item.find(L'=');
    if (equals != std::wstring_view::npos) {
        current_.text = trimmed(item.substr(0, equals));
        current_.value = StringToInt(std::wstring(item.substr(equals + 1)), 10);
    } else {
        current_.text = trimmed(item);
        current_.value = toInt32(nextValue_);
    }
    // An item without "=" takes the previous value plus one: "a=5,b,c=9,d" gives 5, 6, 9, 10.
    nextValue_ = int64_t{current_.value} + 1;
}

// Four equal leading characters are enough, so a longer label such as "----Filters" counts too.
bool it_enum_list::IsSeparator(const std::wstring& label)
{
    if (label.size() < 4)
        return false;
    const wchar_t c = label[0];
    return (c == L'-' || c == L'<' || c == L'>' || c == L'|') && label[1] == c && label[2] == c && label[3] == c;
}

bool it_enum_list::IsSeparator() const
{
    return !isRange_ && !IsDone() && IsSeparator(current_.text);
}

// Separators are never matched, yet they use up an index and a value: in "a,----,b" value 1 is not
// found and b has value 2. With duplicate values the first item wins.
bool it_enum_list::FindValue(int32_t value)
{
    if (isRange_) {
        // Direct: a wide range would otherwise be walked item by item.
        if (value < rangeLo_ || value > rangeHi_) {
            current_.index = -1;
            return false;
        }
        current_.index = static_cast<int32_t>(int64_t{value} - rangeLo_);
        setRangeItem(value);
        return true;
    }
    for (First(); !IsDone(); Next()) {
        if (current_.value == value && !IsSeparator())
            return true;
    }
    return false;
}

bool it_enum_list::FindIndex(int32_t index)
{
    if (index < 0) {
        current_.index = -1;
        return false;
    }
    if (isRange_) {
        if (index >= size()) {
            current_.index = -1;
            return false;
        }
        current_.index = index;
        setRangeItem(int64_t{rangeLo_} + index);
        return true;
    }
    for (First(); !IsDone(); Next()) {
        if (current_.index == index) {
            if (IsSeparator()) {
                current_.index = -1;
                return false;
            }
            return true;
        }
    }
    return false;
}

int32_t it_enum_list::size() const
{
    if (isRange_)
        return toInt32(int64_t{rangeHi_} - rangeLo_ + 1);
    if (text_.empty())
        return 0;
    return toInt32(std::count(text_.begin(), text_.end(), L',') + 1);
}

// For a list this is the first item's value, not the smallest: "a=5,b=2" gives 5.
int32_t get_enum_range_lo(const std::wstring& text)
{
    it_enum_list it(text);
    it.First();
    return it.IsDone() ? 0 : it.CurrentItem().value;
}

int32_t get_enum_range_hi(const std::wstring& text)
{
    it_enum_list it(text);
    if (it.IsRange())
        return it.RangeHi();
    int32_t last = 0;
    for (it.First(); !it.IsDone(); it.Next())
        last = it.CurrentItem().value;
    return last;
}

float enum_to_normalised(const std::wstring& text, int32_t value)
{
    it_enum_list it(text);
    const int32_t n = it.size();
    // Also keeps the division by n - 1 below from dividing by zero.
    if (n < 2)
        return 0.0f;
    // Only ranges clamp: in "range 10,20" 25 becomes 20 and gives 1.0, while a value absent from a
    // list gives 0.
    if (it.IsRange())
        value = std::clamp(value, it.RangeLo(), it.RangeHi());
    if (!it.FindValue(value))
        return 0.0f;
    return static_cast<float>(static_cast<double>(it.CurrentItem().index) / (n - 1));
}

int32_t normalised_to_enum(const std::wstring& text, float x)
{
    it_enum_list it(text);
    const int32_t n = it.size();
    if (n == 0)
        return 0;
    // NaN and values outside [0, 1] are clamped, so no position outside the list is asked for.
    const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), 0.0, 1.0);
    // Rounds to the nearest index, halves upward: with three items 0.25 gives floor(0.5 + 0.5) =
    // 1.
    const auto target = std::min<int64_t>(n - 1, static_cast<int64_t>(std::floor((n - 1) * clamped + 0.5)));

    if (it.FindIndex(static_cast<int32_t>(target)))
        return it.CurrentItem().value;

    // The nearest selectable item, the lower one on a tie.
    int64_t bestDistance = INT64_MAX;
    int32_t best = 0;
    // Reached when the target is a separator: in "a,----,b" 0.5 targets index 1, a and b are both
    // 1 away, and the strict comparison keeps a.
    for (it.First(); !it.IsDone(); it.Next()) {
        if (it.IsSeparator())
            continue;
        const int64_t distance = std::abs(int64_t{it.CurrentItem().index} - target);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = it.CurrentItem().value;
        }
    }
    return best;
}

bool IsValidValue(const std::wstring& text, int32_t value)
{
    return it_enum_list(text).FindValue(value);
}

// An invalid value becomes the first selectable item, not the nearest: 9 in "range 1,5" gives 1.
// With nothing selectable the result is 0.
int32_t ForceValidValue(const std::wstring& text, int32_t value)
{
    it_enum_list it(text);
    if (it.FindValue(value))
        return value;
    for (it.First(); !it.IsDone(); it.Next()) {
        if (!it.IsSeparator())
            return it.CurrentItem().value;
    }
    return 0;
}

std::wstring enum_get_substring(const std::wstring& text, int32_t value)
{
    it_enum_list it(text);
    return it.FindValue(value) ? it.CurrentItem().text : std::wstring();
}

} // namespace kx::foundation
