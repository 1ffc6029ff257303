/*
 * Carries messages between the graph and the GUI side. Incoming ones are routed by handle to a
 * target's OnUiMsg, which for the master itself passes on a single id; outgoing ones are framed
 * into the queue under the master's handle. The remaining methods answer from the shell or the
 * bundle, with fallback results when either is absent.
 */
#include "engine/KxAudioMaster.h"

#include "engine/QueuedUsers.h"
#include "foundation/BundleInfo.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"

namespace kx::engine {
using namespace foundation;

// ---------------------------------------------------------------------------------------
// Messages and handles

std::map<int32_t, int32_t> KxAudioMaster::GetModuleLatencies()
{
    return shell_ ? shell_->GetModuleLatencies().toMap() : std::map<int32_t, int32_t>{};
}

bool KxAudioMaster::onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream)
{
    dsp_msg_target* target = HandleToObject(handle);
    if (!target)
        return false;
    // True means that the handle had a target, not that the target acted on the id.
    target->OnUiMsg(id, stream);
    return true;
}

void KxAudioMaster::OnUiMsg(int id, my_input_stream& stream)
{
    if (id == id_to_long("EIPC") && mainPatchManager_)
        mainPatchManager_->OnUiMsg(id, stream);
}

void KxAudioMaster::ServiceGuiQue() noexcept
{
    if (shell_)
        shell_->ServiceDspRingBuffers();
}

void KxAudioMaster::ugmessage(const std::wstring& text, int type)
{
    IWriteableQue* queue = MessageQueToGui();
    if (!queue)
        return;
    // Four bytes per character plus eight more, so 3 characters give 20. The sum is made in 64
    // bits and compared with the limit before narrowing, so a huge text is dropped instead of
    // wrapping to a small size.
    const int64_t payload = 4 * static_cast<int64_t>(text.size()) + 8;
    if (payload > INT32_MAX - 64)
        return;
    KxFrameWriter frame(*queue, kMasterHandle, id_to_long("mbox"), static_cast<int32_t>(payload));
    if (!frame.isOpen())
        return;
    frame << text << static_cast<int32_t>(type);
    frame.finish();
}

void KxAudioMaster::sendSimple(int32_t id) noexcept
{
    if (IWriteableQue* queue = MessageQueToGui()) {
        KxFrameWriter frame(*queue, kMasterHandle, id, 0);
        frame.finish();
    }
}

void KxAudioMaster::UpdateUI() noexcept { sendSimple(id_to_long("refr")); }

std::wstring KxAudioMaster::ResolveFilename(const std::wstring& name, const std::wstring& extension)
{
    return shell_ ? shell_->ResolveFilename(name, extension) : std::wstring();
}

int32_t KxAudioMaster::largestQueuePayload() noexcept
{
    // The pacing never writes into the last reserve of the processor's queue.
    return shell_ ? IProcessorMessageQues::kQueueBytes - 1 - QueuedUsers::kReserveBytes : 0;
}

int32_t KxAudioMaster::pluginId() noexcept
{
    const BundleInfo* bundle = BundleInfo::instance();
    return bundle ? bundle->getPluginId() : -1;
}

} // namespace kx::engine
