/*
 * Drives tests through graphs wired by hand: a Rig numbers modules as they are added, links plugs
 * in pairs and opens the modules in number order. A Source sends state changes from its output at
 * its current clock, and a MidiRecorder copies the MIDI that reaches its input. Modules must be
 * added before open(), which works from the container's list at that moment.
 */
#include "support/hostio_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "parameters/HostIoModules.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace hostio {

Source::Source()
{
    AddPlug(new UPlug(this, DR_OUT, DT_FSAMPLE));
    SetSubProcess(&ug_base::process_nothing);
}

void Source::setStatic(float value)
{
    // A null buffer skips only the fill; the state change is still sent, and otherwise it goes out
    // after the samples are in place.
    if (float* buffer = out()->GetSamplePtr())
        std::fill_n(buffer, audioMaster->BlockSize(), value);
    out()->TransmitState(sampleClock, STATE_ONE_CHANGE);
}

void Source::setStreaming() { out()->TransmitState(sampleClock, STATE_STREAMING); }

MidiRecorder::MidiRecorder()
{
    AddPlug(new UPlug(this, DR_IN, DT_MIDI2));
    SetSubProcess(&ug_base::process_nothing);
}

void MidiRecorder::HandleEvent(KestrixEvent* event) noexcept
{
    // Returning before the vector is touched keeps counting free of allocation.
    if (event->type() == EV_MIDI && countOnly) {
        ++counted;
        return;
    }
    if (event->type() == EV_MIDI) {
        const auto* data = static_cast<const unsigned char*>(event->data());
        Message m{event->timeStamp, {}};
        if (data)
            m.bytes.assign(data, data + event->size());
        messages.push_back(std::move(m));
        return;
    }
    ug_base::HandleEvent(event);
}

std::vector<unsigned char> MidiRecorder::allBytes() const
{
    std::vector<unsigned char> all;
    for (const Message& m : messages)
        all.insert(all.end(), m.bytes.begin(), m.bytes.end());
    return all;
}

Rig::Rig(int blockSize, float sampleRate)
    : master(blockSize, sampleRate), container(std::make_unique<fixture::FakeContainer>(&master))
{
    linkHostIoModules();
}

// The container was given a pointer to the master, so it goes first, while the master still
// exists.
Rig::~Rig() { container.reset(); }

ug_base* Rig::addEngineModule(const wchar_t* id)
{
    ug_base* m = container->addEngineModule(id);
    EXPECT_NE(m, nullptr) << "module not registered";
    if (m)
        m->sortOrder = nextOrder++;
    return m;
}

void Rig::connect(UPlug* from, UPlug* to)
{
    // Each end lists the other. Nothing checks for duplicates, so connecting a pair twice lists it
    // twice.
    from->connections.push_back(to);
    to->connections.push_back(from);
}

void Rig::open()
{
    std::vector<ug_base*> modules = container->modules();
    // Modules with equal sort orders keep the container's order.
    std::stable_sort(modules.begin(), modules.end(), [](ug_base* a, ug_base* b) { return a->sortOrder < b->sortOrder; });
    master.open(modules);
}

} // namespace hostio
