/*
 * Saves and restores the graph's preset text. The UI thread pair passes a single text through
 * presets_, while the other pair carries one text per container, keyed by handle, so the receiving
 * graph must use the same handles.
 */
#include "engine/KxAudioMaster.h"

#include "engine/ug_container.h"

namespace kx::engine {

// ---------------------------------------------------------------------------------------
// Preset state

void KxAudioMaster::getPresetState_UI_THREAD(std::string& out, bool running, bool rebuilding)
{
    presets_.get(out, running, rebuilding, [this] {
        if (shell_)
            shell_->OnSaveStateDspStalled();
    });
}

void KxAudioMaster::setPresetState_UI_THREAD(const std::string& text, bool running) { presets_.set(text, running); }

void KxAudioMaster::getPresetsState(PresetStates& out, bool rebuilding)
{
    // Held in a local to outlive the loop; discarding the result would release the lock before the
    // first state is read.
    const std::unique_lock<std::mutex> lock = presets_.applyPendingForRebuild();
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
    // Handles that are absent here, or that do not name a container with a patch manager, are
    // skipped.
    for (const auto& [handle, text] : states)
        if (auto* container = dynamic_cast<ug_container*>(HandleToObject(handle)))
            if (IDspPatchManager* manager = container->get_patch_manager())
                manager->setPresetState(text, false);
}

} // namespace kx::engine
