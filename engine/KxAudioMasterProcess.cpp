/*
 * Runs the graph for each host block and serves the requests raised in between. DoProcess hands
 * the host's buffers to the input and output modules, then DoProcessVST handles pending requests
 * and runs the modules in pieces that stop at block boundaries, advancing sampleClock_ after each.
 * Parameter and MIDI offsets are added to that clock, so they count from the next unprocessed
 * sample. Latency, restart and shutdown requests travel as flags, which HandleInterrupt consumes
 * before the first piece.
 */
#include "engine/KxAudioMaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/ug_container.h"
#include "sdk/midi/message_view.h"

namespace kx::engine {
using namespace foundation;

// ---------------------------------------------------------------------------------------
// Active list

void KxAudioMaster::InsertBlockDev(EventProcessor* module)
{
    if (!module)
        return;
    // Capacity was reserved at Open for every module of the graph; a module that wakes during
    // a piece is appended and runs in the same piece (its events were moved to the current
    // clock), the walk reading the list by index.
    enterOrAppend(module);
    // During a piece sampleClock_ is still its start and nextGlobalStartClock_ its end, so a
    // module whose turn is over resumes with the next piece.
    module->SetClockRescheduleEvents(passedInThisPiece(module) ? nextGlobalStartClock_ : sampleClock_);
}

// ---------------------------------------------------------------------------------------
// Processing

void KxAudioMaster::DoProcess(int frames, const float* const* inputs, float* const* outputs, int inputCount, int outputCount,
                              int inputSetting, int outputSetting, int inputOffset) noexcept
{
    frames = std::max(frames, 0);
    if (!vstOut_) {
        // No graph: silence.
        for (int c = 0; c < outputCount; ++c)
            if (outputs && outputs[c])
                std::fill_n(outputs[c], frames, 0.0f);
    }
    if (vstIn_)
        vstIn_->setInputs(inputs, inputs ? std::max(inputCount, 0) : 0, inputSetting, inputOffset, sampleClock_);
    if (vstOut_)
        vstOut_->setIoBuffers(outputs, outputs ? std::max(outputCount, 0) : 0, outputSetting, sampleClock_);
    DoProcessVST(frames);
}

void KxAudioMaster::DoProcessVST(int frames) noexcept
{
    // The flag is cleared before the requests are read, so one raised while HandleInterrupt runs
    // sets it again and is served by the next call.
    if (interruptPending_.exchange(false))
        HandleInterrupt();
    const int hostFrames = std::max(frames, 0);
    hostBlockStartClock_ = sampleClock_;
    // The boundary follows from the stored block start, so a block left unfinished by one call
    // continues in the next. With blocks of 64 and calls of 100 frames from clock 0, the first
    // call runs 64 and 36, the second 28 (at position 36), 64 and 8.
    int64_t nextBoundary = blockStartClock_ + blockSize_;
    while (frames > 0) {
        int piece;
        if (sampleClock_ >= nextBoundary) {
            blockStartClock_ = sampleClock_;
            nextBoundary = blockStartClock_ + blockSize_;
            piece = std::min(blockSize_, frames);
        } else {
            piece = static_cast<int>(std::min<int64_t>(nextBoundary - sampleClock_, frames));
        }
        nextGlobalStartClock_ = sampleClock_ + piece;
        const int position = static_cast<int>(sampleClock_ - blockStartClock_);
        processModules(position, piece);
        sampleClock_ += piece;
        frames -= piece;
    }
    if (shell_)
        shell_->ServiceDspWaiters2(hostFrames, queuePeriod_);
}

void KxAudioMaster::setInputSilent(int input, bool silent) noexcept
{
    if (vstIn_)
        vstIn_->setInputSilent(input, silent);
}

uint64_t KxAudioMaster::updateSilenceFlags(int first, int count) noexcept
{
    // Without an output module every requested output counts as silent: count 2 gives binary 11. A
    // shift by 64 would be undefined, hence the separate case.
    if (!vstOut_)
        return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << std::max(count, 0)) - 1;
    return vstOut_->updateSilenceFlags(first, count);
}

void KxAudioMaster::setParameterNormalizedDsp(int sampleOffset, int parameterId, float normalized) noexcept
{
    if (!mainPatchManager_ || !mainPatchManagerContainer_)
        return;
    // The offset is made absolute first (clock 1000, offset 10 gives 1010), then converted to the
    // time of the container that holds the patch manager.
    const int64_t time = mainPatchManagerContainer_->CalculateOversampledTimestamp(top_.get(), sampleClock_ + std::max(sampleOffset, 0));
    mainPatchManager_->setParameterNormalized(time, parameterId, normalized);
}

void KxAudioMaster::MidiIn(int sampleOffset, const unsigned char* data, int size) noexcept
{
    if (!data || size <= 0)
        return;
    mpe_.processMidi(kxmp::midi::makeView(data, size), std::max(sampleOffset, 0));
}

void KxAudioMaster::onMpePacket(kxmp::midi::message_view packet, int32_t timestamp) noexcept
{
    if (!vstIn_)
        return;
    UPlug* out = vstIn_->midiPlug();
    if (!out)
        return;
    for (UPlug* to : out->connections)
        to->owner->SetPinValue(sampleClock_ + timestamp, to->pinIndex, DT_MIDI2, packet.data(), static_cast<int>(packet.size()));
}

void KxAudioMaster::UpdateTempo(my_VstTimeInfo* info) noexcept
{
    if (!info)
        return;
    // Repairs are written into the caller's structure, so all automators get the same usable
    // values.
    if (!(info->flags & my_VstTimeInfo::kTempoValid))
        info->tempo = 120.0;
    if (!(info->flags & my_VstTimeInfo::kTimeSigValid)) {
        info->timeSigNumerator = 4;
        info->timeSigDenominator = 4;
    }
    // The negated comparison also catches NaN, which a plain test for zero or less would let
    // through. The error is printed once per master, the repair made every time.
    if (!(info->tempo > 0.0) || !std::isfinite(info->tempo)) {
        if (!reportedTempo_)
            std::fputs("ERROR: DAW Tempo Invalid\n", stderr);
        reportedTempo_ = true;
        info->tempo = 120.0;
    }
    if (info->timeSigNumerator < 1 || info->timeSigDenominator < 1) {
        if (!reportedTimeSignature_)
            std::fputs("ERROR: DAW time signature Invalid\n", stderr);
        reportedTimeSignature_ = true;
        info->timeSigNumerator = 4;
        info->timeSigDenominator = 4;
    }
    for (double* position : {&info->ppqPos, &info->barStartPos, &info->cycleStartPos, &info->cycleEndPos})
        if (!std::isfinite(*position))
            *position = 0.0;
    for (auto& [container, automator] : automators_)
        if (automator)
            automator->UpdateTempo(*info);
}

void KxAudioMaster::SetHostControl(int hostControl, int value) noexcept
{
    for (auto& [container, automator] : automators_)
        if (automator)
            automator->SetHostControl(hostControl, value);
}

int KxAudioMaster::getNumInputs() const noexcept { return vstIn_ ? vstIn_->audioPlugCount() : 0; }
int KxAudioMaster::getNumOutputs() const noexcept { return vstOut_ ? vstOut_->audioPlugCount() : 0; }

bool KxAudioMaster::wantsMidi() const noexcept
{
    UPlug* p = vstIn_ ? vstIn_->midiPlug() : nullptr;
    return p && !p->connections.empty();
}

bool KxAudioMaster::sendsMidi() const noexcept
{
    UPlug* p = vstOut_ ? vstOut_->midiPlug() : nullptr;
    return p && !p->connections.empty();
}

int KxAudioMaster::getLatencySamples() const noexcept { return vstOut_ ? std::max(vstOut_->latencySamples(), 0) : 0; }

// ---------------------------------------------------------------------------------------
// Interrupts and requests

void KxAudioMaster::raise(std::atomic<bool>& request) noexcept
{
    // The request is set before the pending flag. In the other order the audio thread could take
    // the pending flag, find no request and leave it waiting until something else raises the flag.
    request.exchange(true);
    interruptPending_.store(true);
}

void KxAudioMaster::HandleInterrupt() noexcept
{
    presets_.serviceRequests();
    if (fadeRequest_.exchange(false)) {
        // With no output module there is nothing to fade, so the shell is told at once that the
        // fade is complete.
        if (vstOut_)
            vstOut_->startFade(true);
        else if (shell_)
            shell_->OnFadeOutComplete();
    }
    if (latencyCheckRequest_.exchange(false) && shell_) {
        const ModuleLatencyMap& map = shell_->GetModuleLatencies();
        for (int i = 0; i < map.size(); ++i) {
            const auto [handle, latency] = map.at(i);
            auto* module = dynamic_cast<ug_base*>(HandleToObject(handle));
            if (!module)
                continue;  // not in this graph
            // The map holds the latest reported latencies, the module the one it currently has.
            // The first difference is enough to ask for a restart, so the search ends there.
            if (module->getLatency() != latency) {
                shell_->DoAsyncRestart();
                break;
            }
        }
    }
}

void KxAudioMaster::SetModuleLatency(int32_t moduleHandle, int32_t latencySamples) noexcept
{
    if (!shell_)
        return;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. With a
    // maximum of 1000 a report of 1500 is stored as 1000, and repeating it changes nothing.
    latencySamples = std::clamp(latencySamples, 0, std::max(latencyCompensationMax_, 0));
    ModuleLatencyMap& map = shell_->GetModuleLatencies();
    const int32_t known = map.find(moduleHandle);
    if (known == latencySamples || (known < 0 && latencySamples == 0))
        return;
    if (!map.store(moduleHandle, latencySamples))
        return;
    raise(latencyCheckRequest_);
}

void KxAudioMaster::TriggerRestart() noexcept
{
    int32_t expected = kRunning;
    // Only a running engine can move to a restart, so repeated calls start one fade and a
    // requested shutdown is not replaced.
    if (engineState_.compare_exchange_strong(expected, kRestartRequested))
        raise(fadeRequest_);
}

void KxAudioMaster::TriggerShutdown() noexcept
{
    if (engineState_.load() == kNew)
        return;
    // Shutdown overrides a pending restart; an engine still in kNew is left alone.
    engineState_.store(kShutdownRequested);
    raise(fadeRequest_);
}

} // namespace kx::engine
