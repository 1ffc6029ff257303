#pragma once
// Records the frames the processor sends the controller, as a host's connection proxy sees
// them, and checks that every message holds whole frames.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IdToLong.h"
#include "plugin/KxLinkProtocol.h"

namespace fixture {

struct Frame {
    int32_t handle;
    int32_t id;
    std::vector<unsigned char> payload;
};

class LinkTap {
public:
    void operator()(Steinberg::Vst::IMessage* message)
    {
        const void* data = nullptr;
        Steinberg::uint32 size = 0;
        if (!kx::plugin::link::binaryPayload(message, data, size))
            return;
        const auto* bytes = static_cast<const unsigned char*>(data);
        bool corrupt = false;
        std::lock_guard<std::mutex> lock(mutex_);
        ++messages;
        if (kx::plugin::link::wholeFramesPrefix(bytes, static_cast<int32_t>(size), kx::plugin::link::kQueueBytes, corrupt) !=
            static_cast<int32_t>(size))
            ++brokenMessages;
        for (size_t at = 0; at + 12 <= size;) {
            Frame f;
            int32_t length = 0;
            std::memcpy(&f.handle, bytes + at, 4);
            std::memcpy(&f.id, bytes + at + 4, 4);
            std::memcpy(&length, bytes + at + 8, 4);
            if (length < 0 || at + 12 + static_cast<size_t>(length) > size)
                break;
            f.payload.assign(bytes + at + 12, bytes + at + 12 + length);
            frames_.push_back(std::move(f));
            at += 12 + static_cast<size_t>(length);
        }
        changed_.notify_all();
    }

    // The frames with this id received so far, after waiting up to two seconds for at least
    // `count` of them.
    std::vector<Frame> waitFor(const char* id, size_t count)
    {
        return collect(id, 2, [count](const std::vector<Frame>& frames) { return frames.size() >= count; });
    }

    // The frames with this id received so far, after waiting up to `seconds` for one that
    // `last` accepts.
    template <class Predicate>
    std::vector<Frame> waitForFrame(const char* id, Predicate last, int seconds)
    {
        return collect(id, seconds,
                       [&last](const std::vector<Frame>& frames) { return std::any_of(frames.begin(), frames.end(), last); });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }

    int messages = 0;
    int brokenMessages = 0;

private:
    template <class Done>
    std::vector<Frame> collect(const char* id, int seconds, Done done)
    {
        const int32_t want = kx::foundation::id_to_long(id);
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<Frame> out;
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            out.clear();
            for (const Frame& f : frames_)
                if (f.id == want)
                    out.push_back(f);
            return done(out);
        });
        return out;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

} // namespace fixture
