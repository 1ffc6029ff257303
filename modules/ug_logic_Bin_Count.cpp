// "Binary Counter": counts clock rises (not one on the engine's first sample) and shows the
// count modulo 256 on "B0" (bit 0) to "B7"; a reset rise clears it and holds it at 0 while
// the reset stays high.
#include "modules/ModuleRegistration.h"
#include "modules/ug_logic_complex.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

class ug_logic_Bin_Count final : public ug_logic_complex {
public:
    static ug_base* CreateObject() { return new ug_logic_Bin_Count; }
    ug_base* Create() override { return new ug_logic_Bin_Count; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Clock", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        ListPin(list, nullptr, L"Reset", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        listBitOutputs(list, 8);
    }

protected:
    void input_changed() noexcept override
    {
        unsigned count = count_;
        if (reset_.update(plugs[1]->getValue()) == LogicInput::kRise)
            count = 0;
        if (clock_.update(plugs[0]->getValue()) == LogicInput::kRise && !reset_.high && sampleClock > 0)
            count = (count + 1) & 0xffu;  // only the low eight bits are shown
        showBits(count_, count);
        count_ = count;
    }

private:
    LogicInput clock_;
    LogicInput reset_;
    unsigned count_ = 0;
};

const bool registered = registerNumbered(L"Binary Counter", 482, 325, &ug_logic_Bin_Count::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_Bin_Count)

} // namespace kx::modules
