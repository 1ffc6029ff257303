#pragma once
// Builds a linked list of MpEvent for one process call. Data longer than the eight inline bytes
// goes out of line into a heap buffer of exactly its size, so a read past it trips ASan.

#include "sdk/mp_api.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kx_test {

class EventList {
public:
    EventList& add(kxmp::MpEvent e) {
        e.next = nullptr;
        events_.push_back(e);
        relink();
        return *this;
    }
    EventList& bytes(int32_t time, int32_t type, int32_t pin, const void* data, int32_t size) {
        return bytes(time, type, pin, data, size, size > 8);
    }
    // Always out of line when there are bytes: a reader that takes more than size trips ASan.
    EventList& outOfLine(int32_t time, int32_t type, int32_t pin, const void* data, int32_t size) {
        return bytes(time, type, pin, data, size, size > 0);
    }
    EventList& bytes(int32_t time, int32_t type, int32_t pin, const void* data, int32_t size, bool outOfLine) {
        kxmp::MpEvent e{};
        e.timeDelta = time;
        e.eventType = type;
        e.parm1 = pin;
        e.parm2 = size;
        if (outOfLine) {
            buffers_.push_back(std::make_unique<char[]>(static_cast<std::size_t>(size)));
            std::memcpy(buffers_.back().get(), data, static_cast<std::size_t>(size));
            e.extraData = buffers_.back().get();
        } else if (size > 0) {
            std::memcpy(&e.parm3, data, static_cast<std::size_t>(size));
        }
        return add(e);
    }
    EventList& pinFloat(int32_t time, int32_t pin, float v) { return bytes(time, kxmp::EVENT_PIN_SET, pin, &v, 4); }
    EventList& pinInt(int32_t time, int32_t pin, int32_t v) { return bytes(time, kxmp::EVENT_PIN_SET, pin, &v, 4); }
    EventList& pinText(int32_t time, int32_t pin, const std::wstring& text) {
        return bytes(time, kxmp::EVENT_PIN_SET, pin, text.data(), static_cast<int32_t>(text.size() * 4));
    }
    EventList& midi(int32_t time, int32_t pin, std::vector<uint8_t> data) {
        return bytes(time, kxmp::EVENT_MIDI, pin, data.data(), static_cast<int32_t>(data.size()));
    }
    EventList& streaming(int32_t time, int32_t pin, bool on) {
        return bytes(time, on ? kxmp::EVENT_PIN_STREAMING_START : kxmp::EVENT_PIN_STREAMING_STOP, pin, nullptr, 0);
    }
    EventList& graphStart(int32_t time = 0) { return bytes(time, kxmp::EVENT_GRAPH_START, 0, nullptr, 0); }

    const kxmp::MpEvent* head() const { return events_.empty() ? nullptr : &events_.front(); }
    kxmp::MpEvent* head() { return events_.empty() ? nullptr : &events_.front(); }

private:
    void relink() {
        for (std::size_t i = 0; i + 1 < events_.size(); ++i)
            events_[i].next = &events_[i + 1];
    }
    std::deque<kxmp::MpEvent> events_;
    std::vector<std::unique_ptr<char[]>> buffers_;
};

} // namespace kx_test
