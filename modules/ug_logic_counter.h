#pragma once
// "Step Counter" (and "Step Counter2", "Decade Counter"): one output per step, the current
// step's at 5 V. A clock rise moves to the next step, wrapping to step 0 when it reaches or
// passes the last; a reset rise goes to step 0 and holds it while the reset stays high.
// With no outputs the clock is ignored.
#include "modules/ug_logic_complex.h"

namespace kx::modules {

class ug_logic_counter : public ug_logic_complex {
public:
    static ug_base* CreateObject() { return new ug_logic_counter; }
    ug_base* Create() override { return new ug_logic_counter; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;

protected:
    void input_changed() noexcept override;
    // Step Counter2 does not count a clock already high on the engine's first sample.
    virtual bool countsAt(int64_t /*clock*/) const noexcept { return true; }

private:
    LogicInput clock_;
    LogicInput reset_;
    int step_ = 0;
};

} // namespace kx::modules
