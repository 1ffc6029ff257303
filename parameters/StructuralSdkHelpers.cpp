/*
 * Answers a plug-in module's questions about its fellow clones and the engine module that hosts
 * it. cloneIndexOf and firstCloneOf share walkClones, which draws clones from the host's iterator
 * until it ends or their visitor returns false.
 */
#include "parameters/StructuralSdkHelpers.h"

#include "engine/ug_base.h"
#include "sdk/mp_ptr.h"

namespace kx::parameters {
using namespace engine;

namespace {

// Calls visit(plugin) for each clone until it returns false.
template <class Visit>
void walkClones(MpPluginBase& self, Visit visit)
{
    kxmp::IMpHost* host = self.getHost();
    if (!host)
        return;
    kxmp::MpPtr<kxmp::IMpCloneIterator> clones;
    if (host->createCloneIterator(clones.putVoid()) != kxmp::MP_OK || !clones)
        return;
    clones->first();
    // A chain longer than this is a broken iterator, not a patch.
    constexpr int kMaxClones = 1 << 16;
    for (int i = 0; i < kMaxClones; ++i) {
        kxmp::IMpUnknown* plugin = nullptr;
        if (clones->next(&plugin) != kxmp::MP_OK)
            return;
        // A clone that is not an MpPluginBase is still visited, as null, so that it counts towards
        // the positions of those after it.
        if (!visit(plugin ? dynamic_cast<MpPluginBase*>(plugin) : nullptr))
            return;
    }
}

} // namespace

int32_t cloneIndexOf(MpPluginBase& self)
{
    int32_t index = 0;
    // Stays -1 unless self is met; as the third clone, self gives 2.
    int32_t found = -1;
    walkClones(self, [&](MpPluginBase* clone) {
        if (clone == &self) {
            found = index;
            return false;
        }
        ++index;
        return true;
    });
    return found;
}

MpPluginBase* firstCloneOf(MpPluginBase& self)
{
    MpPluginBase* first = nullptr;
    walkClones(self, [&](MpPluginBase* clone) {
        first = clone;
        // Stops after one clone, so the result is null if that one is not an MpPluginBase, even
        // when later ones are.
        return false;
    });
    return first;
}

ug_base* hostingModuleOf(const MpPluginBase& self)
{
    kxmp::IMpHost* host = self.getHost();
    return host ? dynamic_cast<ug_base*>(host) : nullptr;
}

} // namespace kx::parameters
