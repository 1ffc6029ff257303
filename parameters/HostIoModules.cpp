/*
 * Pulls in the host I/O modules through their link anchors and creates extra audio plugs for
 * modules whose pins duplicate.
 */
#include "parameters/HostIoModules.h"

#include "engine/Module_Info.h"
#include "engine/ug_base.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

void linkHostIoModules()
{
    linkVstInModule();
    linkVstOutModule();
    linkMidiAutomatorModules();
}

UPlug* addDuplicateAudioPlug(ug_base& module, int pinId, EDirection direction)
{
    UPlug* plug = nullptr;
    if (Module_Info* type = module.getModuleType())
        if (InterfaceObject* description = type->getPinDescriptionById(pinId))
            if (description->GetDirection() == direction && description->GetDatatype() == DT_FSAMPLE)
                plug = new UPlug(&module, *description);
    // A missing type or pin, or one of another direction or datatype, ends here; the bare plug has
    // no description, so its pin id is set by hand.
    if (!plug) {
        plug = new UPlug(&module, direction, DT_FSAMPLE);
        plug->pinId = pinId;
    }
    module.AddPlug(plug);
    plug->CreateBuffer();
    return plug;
}

} // namespace kx::parameters
