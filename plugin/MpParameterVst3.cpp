/*
 * Turns a change of one parameter into edit calls on the VST3 host: updateProcessor sends the
 * current value for the value fields and opens or closes the host's edit bracket for the grab
 * field, with editOpen_ remembering the state the host was left in.
 */
#include "plugin/MpParameterVst3.h"

#include "foundation/Vocabulary.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace kx::plugin {
using namespace foundation;

MpParameterVst3::MpParameterVst3(MpController& controller, Steinberg::Vst::EditController& host, int32_t hostIndex,
                                 int32_t id, bool inverted)
    : MpParameter_native(controller, id), host_(host), hostIndex_(hostIndex), inverted_(inverted)
{
}

void MpParameterVst3::updateProcessor(int32_t field, int32_t)
{
    const auto id = static_cast<Steinberg::Vst::ParamID>(getNativeTag());
    switch (field) {
    case FT_VALUE:
    case FT_NORMALIZED: {
        // An inverted parameter whose getNormalized() gives 0.25 is sent as 0.75.
        const double value = toHost(static_cast<double>(getNormalized()));
        if (editOpen_) {
            host_.performEdit(id, value);
        } else {
            host_.beginEdit(id);
            host_.performEdit(id, value);
            host_.endEdit(id);
        }
        break;
    }
    case FT_GRAB:
        // Testing editOpen_ as well means a repeated grab or release sends nothing; the host hears
        // only of a change of state.
        if (isGrabbed() && !editOpen_) {
            editOpen_ = true;
            host_.beginEdit(id);
        } else if (!isGrabbed() && editOpen_) {
            closeEdit();
        }
        break;
    default:
        break;
    }
}

void MpParameterVst3::closeEdit()
{
    if (!editOpen_)
        return;
    editOpen_ = false;
    host_.endEdit(static_cast<Steinberg::Vst::ParamID>(getNativeTag()));
}

} // namespace kx::plugin
