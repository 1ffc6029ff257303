#pragma once
// ug_logic_complex: the base of the clocked logic modules (counters, shift register). It
// watches the levels of every audio input; at each sample where one changes it calls the
// derived module's input_changed() with the module's clock on that sample, so the module
// reads its inputs there (UPlug::getValue) and sets its outputs, which jump from that very
// sample. While every input is static the outputs are rendered alone, and once each has
// written its block the module sleeps.
#include <vector>

#include "engine/ug_base.h"
#include "modules/LogicLevel.h"
#include "modules/smart_output.h"

namespace kx::modules {

class ug_logic_complex : public engine::ug_base {
public:
    ug_logic_complex();
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    void Resume() noexcept override;

protected:
    // Lists `count` audio outputs "B0", "B1", ... (at most ten).
    static void listBitOutputs(std::vector<engine::InterfaceObject*>& list, int count);

    // An input level changed; the clock is on the sample where it did. Audio thread.
    virtual void input_changed() noexcept = 0;

    // Output k jumps to the logic level from the module's clock on.
    void setOutput(int k, bool level) noexcept
    {
        outputs_[static_cast<size_t>(k)].Set(sampleClock, logicOutput(level));
    }
    int outputCount() const noexcept { return static_cast<int>(outputs_.size()); }
    // Output k shows bit k of `bits`: the outputs whose bit differs from `before` jump.
    void showBits(unsigned before, unsigned bits) noexcept
    {
        for (int k = 0; k < outputCount(); ++k)
            if (((before ^ bits) >> k) & 1u)
                setOutput(k, ((bits >> k) & 1u) != 0);
    }
    // Output k jumps to 5 V or 0 V from the next sample, announced even when it rests there.
    void jumpOutput(int k, bool level) noexcept { outputs_[static_cast<size_t>(k)].Jump(logicOutput(level)); }

private:
    void process_run(int start, int count) noexcept;
    void sub_process(int start, int count) noexcept;
    void render(int start, int count, bool& canSleep) noexcept;

    std::vector<engine::UPlug*> inputs_;
    std::vector<uint8_t> levels_;
    std::vector<smart_output> outputs_;
    bool anyStreaming_ = false;
};

} // namespace kx::modules
