// "Decade Counter": a step counter with ten fixed outputs, "B0" to "B9".
#include "modules/ModuleRegistration.h"
#include "modules/ug_logic_counter.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

class ug_logic_decade final : public ug_logic_counter {
public:
    static ug_base* CreateObject() { return new ug_logic_decade; }
    ug_base* Create() override { return new ug_logic_decade; }

    // The order of these calls sets the pin numbers: Clock becomes plug 0, Reset plug 1, and the
    // outputs begin at plug 2.
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Clock", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        ListPin(list, nullptr, L"Reset", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
        listBitOutputs(list, 10);
    }
};

// The initialiser runs during static initialisation, which is what registers the module; the bool
// only gives the call somewhere to run.
const bool registered = registerNumbered(L"Decade Counter", 483, 32829, &ug_logic_decade::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_decade)

} // namespace kx::modules
