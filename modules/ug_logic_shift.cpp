// "Shift Register": each clock rise shifts the register up one place and takes the input's
// level into place 0; "B0" shows the newest bit and "B9" the one ten clocks earlier. A reset
// rise clears it first (a clock on the same sample then shifts into the cleared register);
// the reset does not hold the clock off.
#include "modules/ModuleRegistration.h"
#include "modules/ug_logic_complex.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr unsigned kShownBits = 0x3ffu;  // ten outputs

class ug_logic_shift final : public ug_logic_complex {
public:
    static ug_base* CreateObject() { return new ug_logic_shift; }
    ug_base* Create() override { return new ug_logic_shift; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Clock", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        ListPin(list, nullptr, L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        ListPin(list, nullptr, L"Reset", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        listBitOutputs(list, 10);
    }

protected:
    void input_changed() noexcept override
    {
        unsigned reg = register_;
        if (reset_.update(plugs[2]->getValue()) == LogicInput::kRise)
            reg = 0;
        input_.update(plugs[1]->getValue());
        if (clock_.update(plugs[0]->getValue()) == LogicInput::kRise)
            reg = ((reg << 1) | (input_.high ? 1u : 0u)) & kShownBits;
        showBits(register_, reg);
        register_ = reg;
    }

private:
    LogicInput clock_;
    LogicInput input_;
    LogicInput reset_;
    unsigned register_ = 0;
};

const bool registered = registerNumbered(L"Shift Register", 485, 325, &ug_logic_shift::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_shift)

} // namespace kx::modules
