#include "plugin/VST3Controller.h"

#include "plugin/KxLinkProtocol.h"
#include "pluginterfaces/gui/iplugview.h"

using namespace Steinberg;

// Interface ids of the plug-in view and the Linux run loop: the SDK subset declares them but
// defines them nowhere, and the SDK's controller base refers to them. Defined here, beside
// the one user of that base, so static linking always finds them.
namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IRunLoop)
} // namespace Linux
} // namespace Steinberg

namespace kx::plugin {

VST3Controller::VST3Controller() = default;

tresult PLUGIN_API VST3Controller::initialize(FUnknown* context)
{
    const tresult result = EditController::initialize(context);
    initialised_ = result == kResultOk;
    return result;
}

tresult PLUGIN_API VST3Controller::terminate()
{
    initialised_ = false;
    connected_ = false;
    return EditController::terminate();
}

tresult PLUGIN_API VST3Controller::connect(Vst::IConnectionPoint* other)
{
    const tresult result = EditController::connect(other);
    if (result == kResultOk)
        connected_ = true;
    return result;
}

tresult PLUGIN_API VST3Controller::disconnect(Vst::IConnectionPoint* other)
{
    const tresult result = EditController::disconnect(other);
    if (result == kResultOk)
        connected_ = false;
    return result;
}

tresult PLUGIN_API VST3Controller::notify(Vst::IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    tresult result = kResultFalse;
    if (link_.onMessage(message, result))
        return result;
    if (!message->getAttributes())
        return kResultFalse;
    return EditController::notify(message);
}

tresult PLUGIN_API VST3Controller::setComponentState(IBStream* stream)
{
    std::string text;
    if (link::readStateBlob(stream, text) != link::StateReadResult::ok)
        return kResultFalse;
    componentPreset_ = std::move(text);
    return kResultOk;
}

} // namespace kx::plugin
