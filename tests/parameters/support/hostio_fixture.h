#pragma once
// A small engine for the host I/O and MIDI automator tests: the engine suite's fake audio
// master with the host I/O services (fade reports) and host blocks, a container that makes
// the registered modules, an audio source whose buffer and state the test sets, and a module
// that records the MIDI it is sent.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/IHostIo.h"
#include "engine/support/EngineFixture.h"
#include "engine/ug_base.h"

namespace hostio {

class Master : public fixture::FakeAudioMaster, public IHostIoMaster {
public:
    Master(int blockSize, float sampleRate) : fixture::FakeAudioMaster(blockSize, sampleRate) { fadeReports.reserve(4096); }
    void onFadeOutComplete() noexcept override { fadeReports.push_back(SampleClock()); }
    // Master clock values at the reports.
    std::vector<int64_t> fadeReports;
};

// An audio output whose buffer the test fills; sends its state on request.
class Source : public ug_base {
public:
    Source();
    ug_base* Create() override { return new Source; }
    UPlug* out() { return plugs[0]; }
    // Fills the whole block buffer with value and sends a single change (after which the
    // plug is static) or the start of streaming, at the current clock.
    void setStatic(float value);
    void setStreaming();
};

// Records every MIDI event on its one input plug.
class MidiRecorder : public ug_base {
public:
    MidiRecorder();
    ug_base* Create() override { return new MidiRecorder; }
    UPlug* in() { return plugs[0]; }
    void HandleEvent(KestrixEvent* event) noexcept override;

    struct Message {
        int64_t time;
        std::vector<unsigned char> bytes;
    };
    std::vector<Message> messages;
    // Allocation tests: only count (recording allocates).
    bool countOnly = false;
    int counted = 0;
    // Every recorded byte in order (all messages joined).
    std::vector<unsigned char> allBytes() const;
};

// A container of the engine fixture with modules added in processing order.
struct Rig {
    Rig(int blockSize, float sampleRate);
    ~Rig();
    // Builds a registered module as the engine does for the ones it inserts; fails the test
    // and returns null when the id is unknown.
    ug_base* addEngineModule(const wchar_t* id);
    template <class T>
    T* add(T* module)
    {
        container->add(module);
        module->SetupDynamicPlugs();  // audio outputs register their buffers
        module->sortOrder = nextOrder++;
        return module;
    }
    void connect(UPlug* from, UPlug* to);
    void open();

    Master master;
    std::unique_ptr<fixture::FakeContainer> container;
    int nextOrder = 1;
};

} // namespace hostio
