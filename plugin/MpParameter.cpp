/*
 * Holds a parameter's values on the controller's side as raw bytes, one string per voice, and
 * converts between those bytes, real numbers, the normalised range 0 to 1 and text. A normalised
 * write is turned into raw bytes and enters setParameterRaw again as a value, where changed bytes
 * are stored, observers told and the controller informed about host controls. Values from the DSP
 * arrive through updateFromDsp, which stores and announces them without that last step and
 * emulates a grab. Fields the derived class doesn't handle fall through to MpParameter, which
 * keeps the grab state and its timer. Storing sends nothing to the DSP; updateProcessor does that
 * separately.
 */
#include "plugin/MpParameter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/RawConversions.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "foundation/it_enum_list.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PatchValueText.h"
#include "plugin/MpController.h"

namespace kx::plugin {
using namespace foundation;
using namespace parameters;

namespace {

// The bytes are in the machine's own order, the form readExact takes back.
template <class T>
std::string bytesOf(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Anything but the exact size is refused and out is left alone, so callers can keep a default for
// a value that is empty or of another type.
template <class T>
bool readExact(const std::string& bytes, T& out)
{
    if (bytes.size() != sizeof(T))
        return false;
    std::memcpy(&out, bytes.data(), sizeof(T));
    return true;
}

bool isIntegerType(int32_t datatype)
{
    return datatype == DT_ENUM || datatype == DT_INT || datatype == DT_INT64;
}

// NaN counts as 0; the rest is clamped to [0, 1].
double clampNormalised(double n)
{
    // The test for NaN has to come first: std::clamp compares, every comparison with NaN is false,
    // and NaN would come back out.
    return std::isnan(n) ? 0.0 : std::clamp(n, 0.0, 1.0);
}

// floor(x) as int32, saturating; NaN gives 0.
int32_t floorToInt32(double x)
{
    if (std::isnan(x))
        return 0;
    // The limits are checked in double before the cast, since casting a double outside the int32
    // range is undefined. 3e9 gives 2147483647.
    const double f = std::floor(x);
    if (f <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (f >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(f);
}

// storedValue returns a reference, so for a voice with no value it needs an empty string that
// outlives the call.
const std::string kEmpty;

} // namespace

// ---- MpParameter ------------------------------------------------------------------------

MpParameter::MpParameter(MpController& controller) : TimerClient(&controller.timerManager()), controller_(controller) {}

MpParameter::~MpParameter() = default;

// A negative result means the type has no fixed size; the callers below test for that.
int32_t MpParameter::fixedSize(int32_t datatype) noexcept
{
    return fixedValueSize(datatype);
}

// The view doesn't own its bytes. They live in this one buffer per parameter, so the next read
// that needs it replaces them; a caller that wants to keep two results must copy the first.
RawView MpParameter::scratch(std::string bytes)
{
    scratch_ = std::move(bytes);
    return RawView(scratch_);
}

RawView MpParameter::getValueRaw(int32_t field, int32_t)
{
    switch (field) {
    case FT_SHORT_NAME:
    case 2:
        return scratch(ToRaw4(name_));
    case FT_MENU_ITEMS:
        // Text and blob parameters have no menu, so their item list is empty.
        if (datatype_ == DT_TEXT || datatype_ == DT_BLOB)
            return scratch({});
        return scratch(ToRaw4(std::wstring(L"Learn=1, UnLearn")));
    case FT_MENU_SELECTION:
        return scratch(bytesOf<int32_t>(0));
    case FT_ENUM_LIST:
    case FT_FILE_EXTENSION:
        return scratch(ToRaw4(metadata_));
    case FT_AUTOMATION:
        return scratch(bytesOf<int32_t>(midiLearnId_));
    case FT_AUTOMATION_SYSEX:
        return scratch(ToRaw4(sysexTemplate_));
    case FT_GRAB:
        return scratch(bytesOf<uint8_t>(grabbed_ ? 1 : 0));
    case FT_NORMALIZED:
        return scratch(bytesOf<float>(getNormalized()));
    default:
        // A field nobody handles reads as empty bytes, not as an error.
        return scratch({});
    }
}

bool MpParameter::setParameterRaw(int32_t field, int32_t size, const void* data, int32_t voice)
{
    // The grab is the one field that can be written at this level. Just the first byte counts, and
    // the result says whether the state changed.
    if (field != FT_GRAB || data == nullptr || size < 1)
        return false;
    return setGrab(*static_cast<const uint8_t*>(data) != 0, voice);
}

void MpParameter::notifyObservers(int32_t field, int32_t voice, RawView value)
{
    controller_.notifyObservers(handle_, field, voice, value);
}

bool MpParameter::setGrab(bool grabbed, int32_t voice)
{
    const bool changed = grabbed != grabbed_;
    grabbed_ = grabbed;
    // A grabbed state with a countdown of 0 is how emulateGrab recognises a grab made by the user.
    grabCountdown_ = 0;
    // The user's own grab or release: an emulated grab's timer must not end it later.
    StopTimer();
    // Repeating the current state tells observers nothing.
    if (changed) {
        const uint8_t flag = grabbed ? 1 : 0;
        notifyObservers(FT_GRAB, voice, RawView(&flag, 1));
    }
    return changed;
}

// Surrounds a value coming from the DSP with a grab, as if the control had been touched. The first
// value starts the grab and the timer; further values while the countdown runs only set it back to
// full, so a stream of changes is one long grab.
void MpParameter::emulateGrab()
{
    if (!grabbed_) {
        grabbed_ = true;
        grabCountdown_ = kEmulatedGrabTicks;
        StartTimer(kGrabTimerPeriodMs);
        const uint8_t flag = 1;
        notifyObservers(FT_GRAB, 0, RawView(&flag, 1));
    } else if (grabCountdown_ > 0) {
        grabCountdown_ = kEmulatedGrabTicks;
    }
    // A grab with no countdown is the user's: left alone.
}

void MpParameter::emulateMouseDown() { emulateGrab(); }

bool MpParameter::OnTimer()
{
    // The grab ends on the tick after the countdown reaches 0. Starting from 2, the ticks find 2,
    // then 1, and both return true; the third finds 0, releases the grab and returns false.
    const int32_t before = grabCountdown_;
    grabCountdown_ = std::max(before - 1, 0);
    if (before > 0)
        return true;
    if (grabbed_) {
        grabbed_ = false;
        const uint8_t flag = 0;
        notifyObservers(FT_GRAB, 0, RawView(&flag, 1));
    }
    return false;
}

// ---- MpParameter_base -------------------------------------------------------------------

const std::string& MpParameter_base::storedValue(int32_t voice) const
{
    // Reading doesn't make room for a voice: one that was never written, or a negative one, reads
    // as empty.
    if (voice < 0 || static_cast<size_t>(voice) >= values_.size())
        return kEmpty;
    return values_[static_cast<size_t>(voice)];
}

// The metadata text doubles as the enum list, so its being there is what makes the conversions
// work by list position and not by range.
bool MpParameter_base::hasEnumList() const { return !metadata_.empty(); }

RawView MpParameter_base::getValueRaw(int32_t field, int32_t voice)
{
    switch (field) {
    case FT_VALUE: {
        // A fixed-size type always reads at its full size: an integer that was never set gives
        // four zero bytes. Types of variable size are returned as stored. In that case, and when
        // the size fits, the view points into the stored value itself and lasts only until that
        // changes.
        const int32_t fixed = fixedSize(datatype_);
        const std::string& stored = storedValue(voice);
        if (fixed < 0 || static_cast<int32_t>(stored.size()) == fixed)
            return RawView(stored);
        return scratch(std::string(static_cast<size_t>(fixed), '\0'));
    }
    case FT_RANGE_LO:
        switch (datatype_) {
        case DT_DOUBLE:
            return scratch(bytesOf<double>(rangeMinimum_));
        case DT_BOOL:
            return scratch(bytesOf<uint8_t>(0));
        case DT_FLOAT:
            return scratch(bytesOf<float>(static_cast<float>(rangeMinimum_)));
        default:
            return scratch(bytesOf<int32_t>(0));
        }
    case FT_RANGE_HI:
        switch (datatype_) {
        case DT_DOUBLE:
            return scratch(bytesOf<double>(rangeMaximum_));
        case DT_BOOL:
            return scratch(bytesOf<uint8_t>(1));
        case DT_FLOAT:
            return scratch(bytesOf<float>(static_cast<float>(rangeMaximum_)));
        default:
            return scratch(bytesOf<float>(1.0f));
        }
    default:
        return MpParameter::getValueRaw(field, voice);
    }
}

bool MpParameter_base::storeValue(int32_t voice, RawView value)
{
    auto& slot = values_[static_cast<size_t>(voice)];
    // memcmp is skipped for an empty value, whose data pointer may be null.
    if (slot.size() == static_cast<size_t>(value.size) && (value.size == 0 || std::memcmp(slot.data(), value.data, slot.size()) == 0))
        return false;
    slot.assign(static_cast<const char*>(value.data), static_cast<size_t>(value.size));
    return true;
}

void MpParameter_base::notifyValueChanged(int32_t voice)
{
    // A copy: an observer may change this parameter while it is being told.
    const std::string value = storedValue(voice);
    // The raw value goes out first, then its normalised form.
    notifyObservers(FT_VALUE, voice, RawView(value));
    const float normalised = getNormalized();
    notifyObservers(FT_NORMALIZED, voice, RawView(&normalised, sizeof normalised));
}

bool MpParameter_base::setParameterRaw(int32_t field, int32_t size, const void* data, int32_t voice)
{
    switch (field) {
    case FT_VALUE: {
        // Null data is accepted only together with size 0, which stores an empty value.
        if (voice < 0 || voice >= MpController::kMaxValuesPerParameter || size < 0 || (size > 0 && data == nullptr))
            return false;
        // Writing voice 3 first creates four slots; voices 0 to 2 stay empty, and fixed-size types
        // read them as zeros.
        if (values_.size() <= static_cast<size_t>(voice))
            values_.resize(static_cast<size_t>(voice) + 1);
        // An unchanged value stops here, with no notification and no host-control command. This
        // also ends the loop when an observer writes back the value it was just told.
        if (!storeValue(voice, RawView(data, size)))
            return false;
        notifyValueChanged(voice);
        // A host control's new value may be a command to the controller ("Program" selects a
        // preset), whichever kind of parameter stands for it.
        if (hostControl_ >= 0)
            controller_.OnSetHostControl(hostControl_, FT_VALUE, size, data, voice);
        return true;
    }
    case FT_NORMALIZED: {
        float n = 0.0f;
        if (data == nullptr || size < static_cast<int32_t>(sizeof n))
            return false;
        std::memcpy(&n, data, sizeof n);
        // NaN is refused here, so the stored value stays; clamping would not have removed it.
        if (std::isnan(n))
            return false;
        n = std::clamp(n, 0.0f, 1.0f);
        // With an enum list this is the item's own value, as the raw bytes hold it, and not its
        // position in the list.
        const double real = hasEnumList() ? static_cast<double>(normalised_to_enum(metadata_, n))
                                          : rangeMinimum_ + (rangeMaximum_ - rangeMinimum_) * static_cast<double>(n);
        std::string raw;
        switch (datatype_) {
        case DT_DOUBLE:
            raw = bytesOf<double>(real);
            break;
        case DT_BOOL:
            raw = bytesOf<uint8_t>(n > 0.5f ? 1 : 0);
            break;
        case DT_FLOAT:
            raw = bytesOf<float>(static_cast<float>(real));
            break;
        case DT_ENUM:
        case DT_INT:
            // Adding 0.5 before the floor rounds to the nearest whole number. In the range 0 to
            // 10, a normalised 0.26 gives 2.6, then 3.1, and is stored as 3.
            raw = bytesOf<int32_t>(floorToInt32(real + 0.5));
            break;
        case DT_INT64:
            raw = bytesOf<int64_t>(floorToInt32(real + 0.5));
            break;
        default:
            // Text and blobs have no normalised form; their value stays.
            return false;
        }
        // Going back through FT_VALUE gives a normalised write the same checks, comparison,
        // notifications and host-control command as a raw one.
        return setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), voice);
    }
    default:
        return MpParameter::setParameterRaw(field, size, data, voice);
    }
}

void MpParameter_base::updateFromDsp(int32_t messageId, my_input_stream& stream)
{
    if (messageId == ParameterMessages::kPpc) {
        const int32_t fixed = fixedSize(datatype_);
        // The reader has to know the record layout: fixed-size types have values of that size, the
        // others are read as variable.
        ParameterMessages::PpcRecordReader reader(stream, fixed < 0 ? ParameterMessages::kVariableSize : fixed);
        int32_t voice = 0;
        std::string value;
        while (reader.next(voice, value)) {
            if (values_.size() <= static_cast<size_t>(voice))
                values_.resize(static_cast<size_t>(voice) + 1);
            // Stored without comparing, so observers hear of each record even when the value is
            // the same. OnSetHostControl isn't called here, so a "Program" value from the DSP
            // selects no preset.
            values_[static_cast<size_t>(voice)] = std::move(value);
            notifyValueChanged(voice);
            emulateGrab();
        }
    } else if (messageId == ParameterMessages::kLearn) {
        int32_t automationId = 0;
        if (!ParameterMessages::readLearn(stream, automationId))
            return;
        // The id the DSP learned becomes the mapping that getPresetXml writes into the next
        // preset.
        midiLearnId_ = automationId;
        notifyObservers(FT_AUTOMATION, 0, RawView(&automationId, sizeof automationId));
    }
}

// Works on voice 0. For an integer type with an enum list the result is the item's position, not
// its stored value: with "Low=10, High=20", a stored 20 gives 1. A value of the wrong size, or one
// not in the list, gives 0.
double MpParameter_base::getValueReal() const
{
    const std::string& v = storedValue(0);
    switch (datatype_) {
    case DT_DOUBLE: {
        double d = 0.0;
        return readExact(v, d) ? d : 0.0;
    }
    case DT_BOOL:
        return v.size() == 1 && v[0] != 0 ? 1.0 : 0.0;
    case DT_FLOAT: {
        float f = 0.0f;
        return readExact(v, f) ? static_cast<double>(f) : 0.0;
    }
    case DT_ENUM:
    case DT_INT:
    case DT_INT64: {
        int64_t value = 0;
        if (datatype_ == DT_INT64) {
            if (!readExact(v, value))
                return 0.0;
        } else {
            int32_t i = 0;
            if (!readExact(v, i))
                return 0.0;
            value = i;
        }
        if (!hasEnumList())
            return static_cast<double>(value);
        it_enum_list list(metadata_);
        // FindValue takes an int32, so a wider value is turned away before the cast could cut it
        // down to one that happens to match.
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max() ||
            !list.FindValue(static_cast<int32_t>(value)))
            return 0.0;
        return static_cast<double>(list.CurrentItem().index);
    }
    default:
        return 0.0;
    }
}

double MpParameter_base::normalisedToReal(double normalised) const
{
    // The counterpart of RealToNormalized: for an enum list the real number is a position here as
    // well.
    const double n = clampNormalised(normalised);
    switch (datatype_) {
    case DT_DOUBLE:
    case DT_FLOAT:
        return rangeMinimum_ + (rangeMaximum_ - rangeMinimum_) * n;
    case DT_BOOL:
        return std::floor(n + 0.5);
    case DT_ENUM:
    case DT_INT:
    case DT_INT64: {
        // In the range 0 to 4, a normalised 0.6 gives 0.5 + 2.4 = 2.9, so 2.
        if (!hasEnumList())
            return std::floor(rangeMinimum_ + 0.5 + (rangeMaximum_ - rangeMinimum_) * n);
        const int32_t count = it_enum_list(metadata_).size();
        if (count < 1)
            return 0.0;
        // With three items, 0.25 gives 2 * 0.25 + 0.5 = 1, the second item.
        return std::min(static_cast<double>(count - 1), std::trunc((count - 1) * n + 0.5));
    }
    default:
        return 0.0;
    }
}

double MpParameter_base::RealToNormalized(double real) const
{
    if (datatype_ == DT_BOOL)
        return real < 0.5 ? 0.0 : 1.0;
    if (isIntegerType(datatype_) && hasEnumList()) {
        const int32_t count = it_enum_list(metadata_).size();
        // A single item would make the divisor below zero.
        if (count < 2)
            return 0.0;
        // With five items, position 2 gives 2 / 4 = 0.5.
        return clampNormalised(std::floor(real + 0.5) / (count - 1));
    }
    if (datatype_ == DT_DOUBLE || datatype_ == DT_FLOAT || isIntegerType(datatype_)) {
        const double span = rangeMaximum_ - rangeMinimum_;
        // Equal limits would divide by zero. A reversed range works: from 10 down to 0, a real 0
        // gives -10 / -10 = 1.
        if (span == 0.0)
            return 0.0;
        return clampNormalised((real - rangeMinimum_) / span);
    }
    return 0.0;
}

float MpParameter_base::getNormalized() const { return static_cast<float>(RealToNormalized(getValueReal())); }

std::wstring MpParameter_base::normalisedToString(double normalised) const
{
    if (isIntegerType(datatype_) && hasEnumList()) {
        it_enum_list list(metadata_);
        const int32_t count = list.size();
        const double n = clampNormalised(normalised);
        // With four items, 0.5 gives 1.5 + 0.5 = 2, the third item's text. If no item is found at
        // the position, the number is printed instead.
        const int32_t position = std::min(count - 1, floorToInt32((count - 1) * n + 0.5));
        if (list.FindIndex(position))
            return list.CurrentItem().text;
    }
    return SliderFloatToString(static_cast<float>(normalisedToReal(normalised)), -1);
}

double MpParameter_base::stringToNormalised(const std::wstring& text) const
{
    // The text is read as a real number. With an enum list that means a position: "2" in a list of
    // five gives 0.5.
    return RealToNormalized(static_cast<double>(StringToFloat(text)));
}

// ---- MpParameter_private and host controls ----------------------------------------------

void MpParameter_private::updateProcessor(int32_t field, int32_t voice)
{
    // A grab changes no value: the DSP has nothing to learn from it.
    if (field != FT_GRAB)
        controller_.ParamToDsp(this, voice);
}

// ---- helpers ----------------------------------------------------------------------------

std::wstring SliderFloatToString(float value, int32_t decimals)
{
    // A negative count means "choose": three decimals, plus one for each step that brings a small
    // value up to 0.01, at most eight. 0.0005 takes two steps and prints as 0.00050. Magnitudes up
    // to 1e-8 are treated as zero and keep three.
    if (decimals < 0) {
        decimals = 3;
        float magnitude = std::fabs(value);
        if (magnitude > 1e-8f && magnitude < 0.01f) {
            while (magnitude < 0.01f && decimals < 8) {
                magnitude *= 10.0f;
                ++decimals;
            }
        }
    }
    // FloatToString prints in the "C" locale and drops the sign of a value that rounds to
    // zero, so "-0.000" never appears.
    return Utf8ToWstring(FloatToString(value, decimals));
}

// Raw bytes whose size doesn't fit a type handled here give empty text. The comma expressions copy
// the bytes first and then format them.
std::string controllerRawToText(int32_t datatype, RawView raw)
{
    switch (datatype) {
    case DT_ENUM: {
        int32_t v = 0;
        return raw.size == 4 ? (std::memcpy(&v, raw.data, 4), std::to_string(v)) : std::string();
    }
    case DT_FLOAT:
    case DT_FSAMPLE: {
        float v = 0.0f;
        return raw.size == 4 ? (std::memcpy(&v, raw.data, 4), floatToPatchText(v)) : std::string();
    }
    case DT_DOUBLE: {
        double v = 0.0;
        if (raw.size != 8)
            return {};
        std::memcpy(&v, raw.data, 8);
        char text[32];
        // std::to_chars writes the shortest text that reads back as the same double, whatever the
        // locale. It adds no terminating zero, so the string's length comes from result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, v);
        return std::string(text, result.ptr);
    }
    case DT_INT64: {
        int64_t v = 0;
        return raw.size == 8 ? (std::memcpy(&v, raw.data, 8), std::to_string(v)) : std::string();
    }
    default:
        return RawToUtf8B(datatype, raw);
    }
}

// The way back from controllerRawToText. The types handled here give bytes of their full size even
// for text that isn't a number.
std::string controllerParseToRaw(int32_t datatype, const std::string& text)
{
    switch (datatype) {
    case DT_ENUM:
        return bytesOf<int32_t>(StringToInt(text.c_str()));
    case DT_FLOAT:
    case DT_FSAMPLE:
        return bytesOf<float>(patchTextToFloat(text.c_str()));
    case DT_INT64: {
        // The int32 parser would cut wide values; read them whole (decimal, saturating).
        const char* first = text.c_str();
        // std::from_chars accepts neither leading white space nor a plus sign, so both are stepped
        // over first.
        while (*first == ' ' || (*first >= '\t' && *first <= '\r'))
            ++first;
        if (*first == '+')
            ++first;
        int64_t v = 0;
        // Reading stops at the first character that doesn't belong to the number, so "12 dB" gives
        // 12.
        const auto [end, error] = std::from_chars(first, text.c_str() + text.size(), v);
        // On overflow from_chars leaves v unchanged, so the limit is chosen by the sign of the
        // text. Text without a number gives 0.
        if (error == std::errc::result_out_of_range)
            v = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        else if (error != std::errc())
            v = 0;
        return bytesOf<int64_t>(v);
    }
    default:
        return ParseToRaw(datatype, text);
    }
}

} // namespace kx::plugin
