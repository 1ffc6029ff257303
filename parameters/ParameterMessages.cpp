/*
 * Writes and reads the parameter messages that travel through the queues between engine and
 * controller. A sender checks its arguments, opens a frame with the exact payload size, streams
 * the fields and returns the result of finish. A reader takes the fields in the same order into
 * locals and sets the caller's variables only once everything has been read and checked. Neither
 * value sizes known to both sides nor the layout chosen are part of a message, so both ends must
 * agree on them beforehand.
 */
#include "parameters/ParameterMessages.h"

#include <cstring>

namespace kx::parameters {
using namespace foundation;

namespace ParameterMessages {
namespace {

// True when exactly `bytes` are left in the frame; a stream that cannot tell is trusted
// to fail its reads instead.
bool leftExactly(const my_input_stream& in, int64_t bytes) noexcept
{
    const int64_t left = in.remaining();
    return left < 0 || left == bytes;
}

// A payload longer or shorter than T is refused before anything is read, and out keeps its old
// value on failure.
template <class T>
bool readExact(my_input_stream& in, T& out) noexcept
{
    if (!leftExactly(in, sizeof(T))) return false;
    T value{};
    if (!in.Read(&value, sizeof(T))) return false;
    out = value;
    return true;
}

template <class T>
bool sendScalar(IWriteableQue& queue, int32_t handle, int32_t id, const T& value) noexcept
{
    // The size declared here must equal the bytes streamed below.
    KxFrameWriter frame(queue, handle, id, sizeof(T));
    if (!frame.isOpen()) return false;
    frame << value;
    return frame.finish();
}

bool sendWide(IWriteableQue& queue, int32_t handle, int32_t id, const std::wstring& text) noexcept
{
    // Leaves room for the frame header and the 4-byte character count, at 4 bytes a character, so
    // that the sizes stay within int32.
    if (text.size() > static_cast<size_t>((INT32_MAX - kHeaderBytes - 4) / 4)) return false;
    KxFrameWriter frame(queue, handle, id, wireSize(text));
    if (!frame.isOpen()) return false;
    frame << text;
    return frame.finish();
}

// A wide text that fills the rest of the frame exactly.
bool readWide(my_input_stream& in, std::wstring& out)
{
    int32_t count = 0;
    // The count is checked against the bytes left before the string is allocated: a count of 3
    // needs exactly 12 more bytes. The product is 64-bit because a large count times 4 would
    // overflow int32.
    if (!in.Read(&count, sizeof(count)) || count < 0 || !leftExactly(in, int64_t{count} * 4)) return false;
    std::wstring text(static_cast<size_t>(count), L'\0');
    // Reads straight into the string, which relies on wchar_t being 4 bytes wide.
    if (count > 0 && !in.Read(text.data(), static_cast<unsigned>(count) * 4u)) return false;
    out = std::move(text);
    return true;
}

template <class T>
bool sendPair(IWriteableQue& queue, int32_t handle, int32_t id, T first, T second) noexcept
{
    KxFrameWriter frame(queue, handle, id, 2 * sizeof(T));
    if (!frame.isOpen()) return false;
    frame << first << second;
    return frame.finish();
}

template <class T>
bool readPair(my_input_stream& in, T& first, T& second) noexcept
{
    if (!leftExactly(in, 2 * sizeof(T))) return false;
    T a{}, b{};
    // Both halves go to locals first, so a failed second read does not leave the caller with one
    // new and one old value.
    if (!in.Read(&a, sizeof(T)) || !in.Read(&b, sizeof(T))) return false;
    first = a;
    second = b;
    return true;
}

// Accepts -1 as well as the sixteen channels 0 to 15; sender and reader share this test.
constexpr bool isMidiChannel(int32_t channel) noexcept
{
    return channel >= -1 && channel <= 15;
}

} // namespace

void writeFrameHeader(my_output_stream& out, int32_t handle, int32_t id, int32_t payloadBytes) noexcept
{
    out << handle << id << payloadBytes;
}

// Payload order: flag, voice if polyphonic, size if variable, then the value bytes. A polyphonic
// 4-byte fixed value takes 1 + 4 + 4 = 9 bytes; a polyphonic variable one of 8 bytes takes 1 + 4 +
// 4 + 8 = 17.
bool sendPpcToEngine(IWriteableQue& queue, int32_t handle, bool polyphonic, int32_t fixedBytes, RawView value, int32_t voice,
                     uint8_t flag) noexcept
{
    // A fixed size is not sent, so a value of another length would not match what the reader
    // expects.
    if (fixedBytes != kVariableSize && value.size != fixedBytes) return false;
    // The margin keeps the payload size from overflowing int32 once the fields before the value
    // are added.
    if (value.size > INT32_MAX - 64) return false;
    KxFrameWriter frame(queue, handle, kPpc, ppcToEngineBytes(polyphonic, fixedBytes, value.size));
    if (!frame.isOpen()) return false;
    frame << flag;
    if (polyphonic) frame << voice;
    if (fixedBytes == kVariableSize) frame << value.size;
    if (value.size > 0) frame.Write(value.data, static_cast<unsigned>(value.size));
    return frame.finish();
}

// Reads only the fields before the value and leaves the stream at its first byte; the caller then
// reads valueBytes bytes. polyphonic and fixedBytes must be those the sender used. For a
// monophonic parameter, voice keeps its default.
bool readPpcToEngine(my_input_stream& in, bool polyphonic, int32_t fixedBytes, PpcToEngine& out) noexcept
{
    PpcToEngine header;
    if (!in.Read(&header.flag, 1)) return false;
    if (polyphonic && !in.Read(&header.voice, sizeof(header.voice))) return false;
    if (fixedBytes == kVariableSize) {
        if (!in.Read(&header.valueBytes, sizeof(header.valueBytes)) || header.valueBytes < 0) return false;
    } else {
        if (fixedBytes <= 0) return false;
        header.valueBytes = fixedBytes;
    }
    // The value must fill the rest of the frame, so a wrong size is caught before the caller reads
    // any of it.
    if (!leftExactly(in, header.valueBytes)) return false;
    out = header;
    return true;
}

// The length goes out ahead of the content, so the caller must work out the total of flag, records
// and end mark first. The flag byte is 0 for a change by the engine and 1 otherwise.
void writePpcToControllerStart(my_output_stream& out, int32_t handle, int32_t payloadBytes, bool changedByEngine) noexcept
{
    writeFrameHeader(out, handle, kPpc, payloadBytes);
    out << static_cast<uint8_t>(changedByEngine ? 0 : 1);
}

// A 4-byte value takes 8 bytes as a fixed record and 12 as a variable one. With a fixed size,
// value must already have that length, since the reader takes exactly fixedBytes.
void writePpcRecord(my_output_stream& out, int32_t voice, int32_t fixedBytes, RawView value) noexcept
{
    out << voice;
    if (fixedBytes == kVariableSize) out << value.size;
    if (value.size > 0) out.Write(value.data, static_cast<unsigned>(value.size));
}

// The end mark stands where the next record's voice would be, and must follow the last record.
void writePpcEnd(my_output_stream& out) noexcept
{
    out << kEndOfRecords;
}

// Reads the flag at once, so it is available before the first call of next. After a failure here,
// next returns false without reading.
PpcRecordReader::PpcRecordReader(my_input_stream& in, int32_t fixedBytes) : in_(in), fixedBytes_(fixedBytes)
{
    if (fixedBytes_ != kVariableSize && fixedBytes_ <= 0) failed_ = true;
    if (!failed_ && !in_.Read(&flag_, 1)) failed_ = true;
    done_ = failed_;
}

// Returns false both at the end mark and on a broken record; only the latter sets failed_. Either
// way done_ stays set, so later calls read nothing more.
bool PpcRecordReader::next(int32_t& voice, std::string& value)
{
    if (done_) return false;
    done_ = true; // until a whole record has been read
    int32_t v = 0;
    if (!in_.Read(&v, sizeof(v))) {
        failed_ = true;
        return false;
    }
    // Tested before the voice range, so that the end mark does not count as a bad voice.
    if (v == kEndOfRecords) return false;
    int32_t size = fixedBytes_;
    if (v < 0 || v >= kMaxVoices || (fixedBytes_ == kVariableSize && (!in_.Read(&size, sizeof(size)) || size < 0))) {
        failed_ = true;
        return false;
    }
    // Checked before the allocation below. More records may follow, so the value only has to fit
    // in what is left, not fill it.
    const int64_t left = in_.remaining();
    if (left >= 0 && size > left) {
        failed_ = true;
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && !in_.Read(bytes.data(), static_cast<unsigned>(size))) {
        failed_ = true;
        return false;
    }
    voice = v;
    value = std::move(bytes);
    done_ = false;
    return true;
}

bool sendLearn(IWriteableQue& queue, int32_t handle, int32_t automationId) noexcept
{
    return sendScalar(queue, handle, kLearn, automationId);
}

bool readLearn(my_input_stream& in, int32_t& automationId) noexcept
{
    return readExact(in, automationId);
}

bool sendAutomationId(IWriteableQue& queue, int32_t handle, int32_t automationId) noexcept
{
    return sendScalar(queue, handle, kAutomationId, automationId);
}

bool readAutomationId(my_input_stream& in, int32_t& automationId) noexcept
{
    return readExact(in, automationId);
}

bool sendSysexTemplate(IWriteableQue& queue, int32_t handle, const std::wstring& sysexTemplate) noexcept
{
    return sendWide(queue, handle, kSysexTemplate, sysexTemplate);
}

bool readSysexTemplate(my_input_stream& in, std::wstring& sysexTemplate)
{
    return readWide(in, sysexTemplate);
}

bool sendGrab(IWriteableQue& queue, int32_t handle, bool grabbed) noexcept
{
    return sendScalar(queue, handle, kGrab, static_cast<uint8_t>(grabbed ? 1 : 0));
}

// Any non-zero byte counts as grabbed.
bool readGrab(my_input_stream& in, bool& grabbed) noexcept
{
    uint8_t byte = 0;
    if (!readExact(in, byte)) return false;
    grabbed = byte != 0;
    return true;
}

// Text and ranges share the id kMeta and carry no tag, so the receiver must choose the reader by
// the parameter's value type.
bool sendMetaText(IWriteableQue& queue, int32_t handle, const std::wstring& text) noexcept
{
    return sendWide(queue, handle, kMeta, text);
}

bool readMetaText(my_input_stream& in, std::wstring& text)
{
    return readWide(in, text);
}

bool sendMetaRange(IWriteableQue& queue, int32_t handle, float minimum, float maximum) noexcept
{
    return sendPair(queue, handle, kMeta, minimum, maximum);
}

bool sendMetaRange(IWriteableQue& queue, int32_t handle, int32_t minimum, int32_t maximum) noexcept
{
    return sendPair(queue, handle, kMeta, minimum, maximum);
}

bool readMetaRange(my_input_stream& in, float& minimum, float& maximum) noexcept
{
    return readPair(in, minimum, maximum);
}

bool readMetaRange(my_input_stream& in, int32_t& minimum, int32_t& maximum) noexcept
{
    return readPair(in, minimum, maximum);
}

bool sendMidiChannel(IWriteableQue& queue, int32_t handle, int32_t channel) noexcept
{
    // A channel outside the range is refused before a frame is opened, so nothing is queued for
    // it.
    return isMidiChannel(channel) && sendScalar(queue, handle, kMidiChannel, channel);
}

bool readMidiChannel(my_input_stream& in, int32_t& channel) noexcept
{
    int32_t value = 0;
    if (!readExact(in, value) || !isMidiChannel(value)) return false;
    channel = value;
    return true;
}

// Addressed to the audio master rather than to a parameter; the id alone is the message, so the
// payload is empty.
bool sendIgnoreProgramChange(IWriteableQue& queue) noexcept
{
    KxFrameWriter frame(queue, kAudioMasterHandle, kIgnoreProgramChange, 0);
    return frame.finish();
}

} // namespace ParameterMessages

} // namespace kx::parameters
