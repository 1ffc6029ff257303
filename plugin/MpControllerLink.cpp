// The controller's link to the processor: messages from it, read on the 35 ms timer, and
// what the controller sends it ("ppc" values, module messages).
#include "plugin/MpController.h"

#include <algorithm>
#include <string>

#include "foundation/BundleInfo.h"
#include "foundation/IdToLong.h"
#include "foundation/SdkMessageFrame.h"
#include "foundation/Vocabulary.h"
#include "gui/IPresenter.h"
#include "parameters/ParameterMessages.h"

namespace kx::plugin {
using namespace foundation;
using namespace parameters;

namespace {

constexpr int32_t kLatencyChanged = id_to_long("ltnc");

} // namespace

// ---- from the processor ---------------------------------------------------------------------

void MpController::serviceGuiQueue()
{
    if (interThreadQue* queue = getQueueFromDsp())
        queue->pollMessage(this);
}

bool MpController::onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream)
{
    if (MpParameter* parameter = findParameter(handle)) {
        parameter->updateFromDsp(id, stream);
        return true;
    }
    if (id == kLatencyChanged) {
        OnLatencyChanged();
        return true;
    }
    if (id == kSdkMessageId) {
        int32_t messageId = 0;
        int32_t size = 0;
        // The size comes from the other side: it must lie within this frame.
        if (!readSdkHeader(stream, messageId, size))
            return true;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (size > 0 && !stream.Read(bytes.data(), static_cast<unsigned>(size)))
            return true;
        if (mainPresenter_ != nullptr) {
            gui::DspModuleMessage message{messageId, size, bytes.data(), handle};
            mainPresenter_->OnChildDspMessage(&message);
        }
        return true;
    }
    return false;
}

bool MpController::OnTimer()
{
    serviceGuiQueue();
    if (startupCounter_ >= 0 && startupCounter_-- == 0)
        OnStartupTimerExpired();
    if (presetsChanged_) {
        presetsChanged_ = false;
        ScanPresets();
        refreshPresetLists();
    }
    return true;
}

void MpController::OnStartupTimerExpired()
{
    if (!bundle_.getPluginInfo().emulateIgnorePC)
        return;
    ignoreProgramChangeMode_ = true;
    if (IWriteableQue* queue = getQueueToDsp())
        ParameterMessages::sendIgnoreProgramChange(*queue);
}

void MpController::OnEndPresetChange()
{
    if (startupCounter_ > 0)
        startupCounter_ = kStartupTicks;
}

// ---- to the processor -----------------------------------------------------------------------

int32_t MpController::sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data)
{
    IWriteableQue* queue = getQueueToDsp();
    return queue != nullptr && writeSdkFrame(*queue, moduleHandle, id, size, data) ? kxmp::MP_OK : kxmp::MP_FAIL;
}

void MpController::ParamToDsp(MpParameter* parameter, int32_t voice)
{
    IWriteableQue* queue = getQueueToDsp();
    if (queue == nullptr || parameter == nullptr)
        return;
    // The voice that changed; a parameter with one value per voice says which.
    const int32_t sent = parameter->isPolyPhonic() ? std::max(voice, 0) : 0;
    const int32_t fixed = MpParameter::fixedSize(parameter->datatype());
    const std::string value = parameter->getValueRaw(FT_VALUE, sent).toString();
    // Refused whole when the staging buffer has no room: a frame never goes in part.
    ParameterMessages::sendPpcToEngine(*queue, parameter->handle(), parameter->isPolyPhonic(),
                                       fixed < 0 ? ParameterMessages::kVariableSize : fixed, RawView(value), sent);
}

} // namespace kx::plugin
