// Queue frames between the controller and the engine, with the payload readers both sides
// use. A small ring (so frames wrap) takes well-formed frames, frames whose payload differs
// from their header, and raw bytes; its reader hands each complete frame to a receiver that
// reads it with the reader its id calls for, or reads arbitrarily. A receiver never gets more
// than its frame; readers that refuse leave their outputs alone and the values they accept
// fit the frame; while only well-formed frames went in, they come out whole and in order.
//
// Input: records; byte 0 of each picks the operation:
//   0-3  a frame through the frame writer: handle byte, id byte (index into the ids),
//        declared length byte, then that many payload bytes (fewer may follow)
//   4    raw bytes: a length byte, then the bytes, published
//   5    raw bytes, not yet published
//   6    publish
//   else the reader polls, its receiver reading per the next byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <tuple>

#include "foundation/IdToLong.h"
#include "foundation/SdkMessageFrame.h"
#include "foundation/interThreadQue.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/ParameterMessages.h"
#include "sdk/MpBlob.h"
#include "support/fuzz_input.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

constexpr int32_t kIds[] = {id_to_long("ppc"), id_to_long("lern"), id_to_long("CCID"), id_to_long("CCSX"),
                            id_to_long("GRAB"), id_to_long("meta"), id_to_long("setc"), id_to_long("EIPC"),
                            id_to_long("sdk"), id_to_long("ltnc"), 0, -1};

// The fixed sizes a "ppc" value may have; kVariableSize for text and blobs.
constexpr int32_t kFixed[] = {1, 2, 4, 8, ParameterMessages::kVariableSize};

struct Expected {
    int32_t handle, id, length;
};

class Receiver final : public interThreadQueUser {
public:
    explicit Receiver(kxfuzz::FuzzInput& in) : in_(in) {}

    bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
    {
        const int64_t length = stream.remaining();
        if (length < 0)
            std::abort(); // a frame's stream knows its end
        if (checkOrder_) {
            if (expected.empty())
                std::abort();
            const Expected e = expected.front();
            expected.pop_front();
            if (e.handle != handle || e.id != id || e.length != length)
                std::abort();
        }
        read(handle, id, stream, length);
        const int64_t left = stream.remaining();
        if (left < 0 || left > length)
            std::abort();
        return (handle & 1) == 0; // some frames stay unhandled
    }

    void keepOrder(bool on) { checkOrder_ = on; }
    std::deque<Expected> expected;

private:
    void read(int32_t handle, int32_t id, my_input_stream& s, int64_t length)
    {
        using namespace ParameterMessages;
        const uint8_t how = in_.byte();
        if (how & 0x80) {
            readAnyhow(s, how);
            return;
        }
        if (id == kPpc) {
            const int32_t fixed = kFixed[how % std::size(kFixed)];
            if (how & 0x40) { // towards the controller: records
                PpcRecordReader records(s, fixed);
                int32_t voice = 0;
                std::string value;
                int records_read = 0;
                while (records.next(voice, value)) {
                    if (voice < 0 || static_cast<int64_t>(value.size()) > length || ++records_read > length)
                        std::abort();
                }
                return;
            }
            PpcToEngine out;
            out.flag = 0x5A;
            out.voice = -77;
            out.valueBytes = -77;
            if (readPpcToEngine(s, (how & 0x20) != 0, fixed, out)) {
                if (out.valueBytes < 0 || out.valueBytes > s.remaining())
                    std::abort();
                std::string value(static_cast<size_t>(out.valueBytes), '\0');
                if (!s.Read(value.data(), static_cast<unsigned>(value.size())) && !value.empty())
                    std::abort();
            } else if (out.flag != 0x5A || out.voice != -77 || out.valueBytes != -77) {
                std::abort();
            }
        } else if (id == kLearn || id == kAutomationId || id == kMidiChannel) {
            int32_t v = -77;
            const bool ok = id == kLearn ? readLearn(s, v) : id == kAutomationId ? readAutomationId(s, v) : readMidiChannel(s, v);
            if (!ok && v != -77)
                std::abort();
        } else if (id == kSysexTemplate || (id == kMeta && (how & 1))) {
            std::wstring text = L"untouched";
            const bool ok = id == kSysexTemplate ? readSysexTemplate(s, text) : readMetaText(s, text);
            if (ok ? static_cast<int64_t>(text.size()) * 4 > length : text != L"untouched")
                std::abort();
        } else if (id == kMeta) {
            if (how & 2) {
                float lo = -77.0f, hi = -77.0f;
                if (!readMetaRange(s, lo, hi) && (lo != -77.0f || hi != -77.0f))
                    std::abort();
            } else {
                int32_t lo = -77, hi = -77;
                if (!readMetaRange(s, lo, hi) && (lo != -77 || hi != -77))
                    std::abort();
            }
        } else if (id == kGrab) {
            bool grabbed = true;
            if (!readGrab(s, grabbed) && !grabbed)
                std::abort();
        } else if (id == kSdkMessageId) {
            int32_t messageId = -77, size = -77;
            if (readSdkHeader(s, messageId, size)) {
                if (size < 0 || size > s.remaining())
                    std::abort();
                std::string body(static_cast<size_t>(size), '\0');
                s.Read(body.data(), static_cast<unsigned>(body.size()));
            } else if (messageId != -77 || size != -77) {
                std::abort();
            }
        } else {
            readAnyhow(s, how);
        }
        (void)handle;
    }

    // Reads of every kind, past the frame too.
    void readAnyhow(my_input_stream& s, uint8_t how)
    {
        for (int i = 0; i < (how & 7) + 1; ++i) {
            switch (in_.byte() % 6) {
            case 0: {
                std::wstring w;
                s >> w;
                break;
            }
            case 1: {
                std::string t;
                s >> t;
                break;
            }
            case 2: {
                MpBlob b;
                s >> b;
                break;
            }
            case 3: {
                double d;
                s >> d;
                break;
            }
            case 4: {
                bool b;
                s >> b;
                break;
            }
            default: {
                char buffer[64];
                s.Read(buffer, in_.byte() % sizeof buffer);
            }
            }
        }
    }

    kxfuzz::FuzzInput& in_;
    bool checkOrder_ = true;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzInput in(data, size);
    interThreadQue queue(256);
    Receiver receiver(in);
    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op < 4) {
            const int32_t handle = static_cast<int8_t>(in.byte());
            const int32_t id = kIds[in.byte() % std::size(kIds)];
            const int32_t declared = in.byte();
            const std::string_view payload = in.bytes(declared);
            KxFrameWriter writer(queue, handle, id, declared);
            if (writer.isOpen())
                receiver.expected.push_back({handle, id, declared});
            writer.Write(payload.data(), static_cast<unsigned>(payload.size()));
            writer.finish();
        } else if (op == 4 || op == 5) {
            const std::string_view raw = in.bytes(in.byte());
            if (queue.pushString(static_cast<int32_t>(raw.size()), reinterpret_cast<const unsigned char*>(raw.data())) &&
                !raw.empty())
                receiver.keepOrder(false);
            if (op == 4)
                queue.Send();
        } else if (op == 6) {
            queue.Send();
        } else {
            queue.pollMessage(&receiver);
        }
    }
    queue.Send();
    queue.pollMessage(&receiver);
    queue.pollMessage(nullptr);
    return 0;
}
