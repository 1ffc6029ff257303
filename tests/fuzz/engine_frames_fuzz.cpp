// Frames from the controller into a running engine, as the controller link delivers them to
// the processor's queue: "ppc" to parameters of every type (polyphonic ones with any voice,
// text, blobs, the patch cables that rebuild the engine), "CCID", "CCSX", "GRAB", "meta",
// "setc", "EIPC", "sdk" to modules, unknown ids and handles, with headers whose length is
// wrong, payloads cut short or too long, and garbage between frames. The engine reads what it
// can and keeps running (rebuilds included). Its outputs may not be numbers: a "ppc" may
// carry any float, which the parameter keeps as patch text and presets may too.
//
// The bytes reach the engine one of two ways, by bit 0 of the first input byte: as the
// controller link's messages to the processor (which takes only whole frames, all of a
// message or none of it), or straight into the processor's queue (whose reader must cope
// with anything, whatever the link lets through).
//
// Input: the way, then records; byte 0 of each: 0-0xEF a frame (handle index, id index,
// header length byte, then that many payload bytes, of which bit 7 of the first byte may
// drop the last few), 0xF0-0xFE raw bytes (a length byte, the bytes), 0xFF delivers what
// was written so far and runs the engine a block.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/IdToLong.h"
#include "plugin/KxLinkProtocol.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/e2e_engine.h"
#include "support/fuzz_input.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kBlock = 256;

// The fixture instrument with a parameter of every other type besides its own.
const char* const kExtraParameters =
    R"(<Parameter DataType="30" Handle="30"/>)"
    R"(<Parameter DataType="28" Handle="31"/>)"
    R"(<Parameter DataType="21" Handle="32" MetaData="A=1,B=5,C=9"/>)"
    R"(<Parameter DataType="23" Handle="33"/>)"
    R"(<Parameter DataType="24" Handle="34" RangeMinimum="-10" RangeMaximum="10"/>)"
    R"(<Parameter DataType="28" Handle="35" HostControl="49" persistant="0"/>)"
    R"(<Parameter DataType="20" Handle="36" MetaData="wav"/>)"
    R"(<Parameter DataType="22" Handle="37" Module="50" isPolyphonic="1" VoiceCount="128"/>)";

constexpr int32_t kHandles[] = {1, 2, 10, 11, 12, 13, 14, 20, 21, 30, 31, 32, 33, 34, 35, 36, 37,
                                50, 51, 52, 53, 60, 61, 70, 80, -4, -1, 0, 99999, INT_MIN};
constexpr int32_t kIds[] = {id_to_long("ppc"), id_to_long("CCID"), id_to_long("CCSX"), id_to_long("GRAB"),
                            id_to_long("meta"), id_to_long("setc"), id_to_long("EIPC"), id_to_long("sdk"),
                            id_to_long("lern"), 0};

e2e::Processor& instrument()
{
    static e2e::Processor* p = [] {
        std::string patch = e2e::readFile(std::string(KX_FUZZ_CORPUS_DIR) + "/../../../plugin/data/instrument.kx.xml");
        const std::string mark = "THRU_MODULE";
        for (size_t at = patch.find(mark); at != std::string::npos; at = patch.find(mark))
            patch.replace(at, mark.size(), "KX Test MIDI Thru");
        const size_t end = patch.find("</Parameters>");
        if (end == std::string::npos)
            std::abort();
        patch.insert(end, kExtraParameters);
        auto* made = new e2e::Processor(patch);
        made->initialize(44100, kBlock);
        return made;
    }();
    return *p;
}

// Hands the bytes to the processor as one link message, or pushes them into its queue.
void deliver(e2e::Processor& p, std::string& bytes, bool viaLink)
{
    // Nothing to deliver (the SDK's host attribute list also leaks an empty binary).
    if (bytes.empty())
        return;
    if (viaLink) {
        IPtr<IMessage> message = owned(static_cast<IMessage*>(new HostMessage));
        message->setMessageID(kx::plugin::link::kMessageId);
        message->getAttributes()->setBinary(kx::plugin::link::kDataAttribute, bytes.data(), static_cast<uint32>(bytes.size()));
        p.processor->notify(message);
    } else {
        p.fromController.pushString(static_cast<int32_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()));
        p.fromController.Send();
    }
    bytes.clear();
}

void runBlock(e2e::Processor& p)
{
    float left[kBlock], right[kBlock], third[kBlock];
    float* outs[] = {left, right, third};
    p.process(kBlock, nullptr, outs, 0, 3, {e2e::noteOn(3, 60), e2e::noteOff(200, 60)});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    e2e::Processor& p = instrument();
    kxfuzz::FuzzInput in(data, size);
    const bool viaLink = in.byte() & 1;
    std::string pending;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op < 0xF0) {
            const int32_t header[3] = {kHandles[in.byte() % std::size(kHandles)], kIds[in.byte() % std::size(kIds)],
                                       static_cast<int32_t>(in.byte())};
            std::string payload(in.bytes(static_cast<size_t>(header[2])));
            if (!payload.empty() && (payload[0] & 0x80))
                payload.resize(payload.size() - std::min<size_t>(payload.size(), static_cast<uint8_t>(payload[0]) & 7));
            pending.append(reinterpret_cast<const char*>(header), sizeof header);
            pending += payload;
        } else if (op < 0xFF) {
            pending += in.bytes(in.byte());
        } else {
            deliver(p, pending, viaLink);
            runBlock(p);
        }
    }
    deliver(p, pending, viaLink);
    // The automator reads the queue about every 1/60 s.
    for (int b = 0; b < 4; ++b)
        runBlock(p);
    // A frame still waiting for its payload would swallow the next input's first bytes.
    p.fromController.Reset();
    return 0;
}
