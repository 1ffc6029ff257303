#include "engine/KxAudioMaster.h"

#include <chrono>
#include <thread>

#include "engine/ug_container.h"

// ---------------------------------------------------------------------------------------
// Preset state

void KxAudioMaster::currentPresetStateLocked(std::string& out, bool rebuilding)
{
    // A set that has not been applied yet is what the state is about to become.
    if (setRequest_.load()) {
        out = pendingSet_;
    } else if (mainPatchManager_) {
        out.clear();
        mainPatchManager_->getPresetState(out, rebuilding);
    }
}

void KxAudioMaster::getPresetState_UI_THREAD(std::string& out, bool running, bool rebuilding)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        currentPresetStateLocked(out, rebuilding);
        return;
    }
    getDone_.exchange(false);
    raise(getRequest_);
    for (int i = 0; i <= 50 && !getDone_.load(); ++i)
        if (i > 0 || !getDone_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(presetMutex_);
    if (getDone_.exchange(false)) {
        out = std::move(getResult_);
        getResult_.clear();
        return;
    }
    // The audio thread did not answer: it may still run, so the patch manager is not read
    // here. The answer is what the state will be (a pending set) or the last published one.
    getRequest_.exchange(false);
    if (shell_)
        shell_->OnSaveStateDspStalled();
    out = setRequest_.load() ? pendingSet_ : lastPublished_;
}

void KxAudioMaster::setPresetState_UI_THREAD(const std::string& text, bool running)
{
    if (!running) {
        std::lock_guard<std::mutex> lock(presetMutex_);
        setRequest_.exchange(false);
        pendingSet_.clear();
        if (mainPatchManager_)
            mainPatchManager_->setPresetState(text, false);
        lastPublished_ = text;
        hasPublished_ = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(presetMutex_);
        pendingSet_ = text;
    }
    raise(setRequest_);
}

void KxAudioMaster::getPresetsState(PresetStates& out, bool rebuilding)
{
    // The same lock as the UI thread's read of the main patch manager: the two never read
    // it at once.
    std::lock_guard<std::mutex> lock(presetMutex_);
    if (setRequest_.exchange(false) && mainPatchManager_) {
        mainPatchManager_->setPresetState(pendingSet_, false);
        pendingSet_.clear();
    }
    for (auto& [container, automator] : automators_) {
        IDspPatchManager* manager = container->get_patch_manager();
        if (!manager)
            continue;
        std::string text;
        manager->getPresetState(text, rebuilding);
        out.emplace_back(container->Handle(), std::move(text));
    }
}

void KxAudioMaster::setPresetsState(const PresetStates& states)
{
    for (const auto& [handle, text] : states)
        if (auto* container = dynamic_cast<ug_container*>(HandleToObject(handle)))
            if (IDspPatchManager* manager = container->get_patch_manager())
                manager->setPresetState(text, false);
}

std::string KxAudioMaster::lastPublishedState() const
{
    std::lock_guard<std::mutex> lock(presetMutex_);
    return lastPublished_;
}
