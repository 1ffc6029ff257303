#pragma once
// A host that records what a parameter asks of the engine, and parameters made from
// "Parameter" element text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parameters/IPatchParameterHost.h"
#include "parameters/dsp_patch_parameter_base.h"
#include "support/ParamTestStreams.h"

using namespace kx::parameters;

namespace paramtest {

struct RecordingHost : IPatchParameterHost {
    struct Change {
        int32_t voice;
        int64_t time;
        bool noRestart;
    };
    struct Midi {
        int32_t voice;
        bool flag;
    };

    void setAutomationId(dsp_patch_parameter_base&, int32_t automationId) noexcept override { automationIds.push_back(automationId); }
    void onValueChanged(dsp_patch_parameter_base&, int32_t voice, int64_t time, bool noRestart) noexcept override
    {
        changes.push_back({voice, time, noRestart});
    }
    void sendMidiAutomation(dsp_patch_parameter_base&, int32_t voice, bool flag) noexcept override { midi.push_back({voice, flag}); }
    void requestQue(dsp_patch_parameter_base&, int32_t) noexcept override { ++queueRequests; }
    kx::foundation::IWriteableQue* queueToController() noexcept override { return queue; }

    std::vector<int32_t> automationIds;
    std::vector<Change> changes;
    std::vector<Midi> midi;
    int queueRequests = 0;
    kx::foundation::IWriteableQue* queue = nullptr;
};

// A parameter of the given persistence id made from the text of a "Parameter" element;
// fails the calling test when the text does not parse or the id is unknown.
std::unique_ptr<dsp_patch_parameter_base> makeParameter(const std::string& elementXml, IPatchParameterHost* host = nullptr);

// Handle, id and payload of one "ppc" the parameter writes at its queue turn.
std::string ppcFromTurn(dsp_patch_parameter_base& parameter, int32_t freeSpace = 1 << 20);

} // namespace paramtest
