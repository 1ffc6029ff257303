#pragma once
// TraceModule: an MpBase2 module that reports every step it takes to its host as a log line
// (IMpHost::sendMessageToGui with kx_test::kTraceMessageId), so tests see the order of
// pre-processing, handlers, onSetPins, post-processing and rendered spans.
// Header-only: compiled into the SDK tests and into the loadable test module.
//
// Pins, numbered automatically in this order:
//   0 gain (float in)  1 mode (int in)  2 in (audio in)  3 out (audio out)  4 midi (MIDI in)
//   5 echo (float out, 2 x gain)  6 text (text in)
// out = in x gain. An input that stops streaming makes out constant; one that starts makes it
// stream again.

#include "sdk/mp_sdk_audio.h"
#include "support/TraceId.h"

#include <cstdio>
#include <string>

namespace kx_test {

inline void trace(MpPluginBase* module, const std::string& line) {
    if (module && module->getHost())
        module->getHost()->sendMessageToGui(kTraceMessageId, static_cast<int32_t>(line.size()), line.data());
}

// Adds log lines around a pin's pre- and post-processing.
template <class Pin>
class Traced : public Pin {
public:
    explicit Traced(const char* name) : name_(name) {}
    void preProcessEvent(const kxmp::MpEvent* e) noexcept override {
        trace(this->getModule(), "pre " + name_ + " @" + std::to_string(e->timeDelta));
        Pin::preProcessEvent(e);
    }
    void postProcessEvent(const kxmp::MpEvent* e) noexcept override {
        Pin::postProcessEvent(e);
        trace(this->getModule(), "post " + name_);
    }

private:
    std::string name_;
};

class TraceModule : public MpBase2 {
public:
    TraceModule() {
        initializePin(gain, &TraceModule::onGain);
        initializePin(mode);
        initializePin(in);
        initializePin(out);
        initializePin(midi);
        initializePin(echo);
        initializePin(text);
    }

    int32_t open() override {
        setSubProcess(&TraceModule::subProcess);
        trace(this, "open");
        return MpBase2::open();
    }

    void onGain(const kxmp::MpEvent*) { trace(this, "handler gain=" + number(gain.getValue())); }

    void onSetPins() noexcept override {
        std::string line = "setPins";
        if (gain.isUpdated())
            line += " gain";
        if (mode.isUpdated())
            line += " mode=" + std::to_string(mode.getValue());
        if (in.isUpdated())
            line += in.isStreaming() ? " in+" : " in-";
        if (text.isUpdated())
            line += " text=" + text.toUtf8();
        trace(this, line);
        if (gain.isUpdated())
            echo.setValue(2.0f * gain.getValue());
        if (in.isUpdated())
            out.setStreaming(in.isStreaming());
    }

    void onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) noexcept override {
        std::string line = "midi pin" + std::to_string(pinId);
        for (int32_t i = 0; i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", data[i]);
            line += hex;
        }
        trace(this, line);
    }
    using MpBase2::onMidiMessage;

    void subProcess(int32_t sampleFrames) {
        const int32_t pos = getBlockPosition();
        trace(this, "span @" + std::to_string(pos) + " n" + std::to_string(sampleFrames));
        const float* src = in.getBuffer();
        float* dst = out.getBuffer();
        if (!src || !dst)
            return;
        for (int32_t i = pos; i < pos + sampleFrames; ++i)
            dst[i] = src[i] * gain.getValue();
    }

    Traced<FloatInPin> gain{"gain"};
    Traced<IntInPin> mode{"mode"};
    Traced<AudioInPin> in{"in"};
    AudioOutPin out;
    MidiInPin midi;
    FloatOutPin echo;
    Traced<StringInPin> text{"text"};

private:
    static std::string number(float v) {
        char s[32];
        std::snprintf(s, sizeof s, "%g", static_cast<double>(v));
        return s;
    }
};

} // namespace kx_test
