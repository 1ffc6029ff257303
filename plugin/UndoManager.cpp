/*
 * Keeps preset XML texts in a list with a current index, and one more text for whichever of A and
 * B is not in use. Settings are read with getPresetXml and loaded with setPreset, so each step is
 * a whole preset and not a difference. The two parts meet in swapSettings, which also adds a
 * history entry.
 */
#include "plugin/UndoManager.h"

#include "foundation/HostControls.h"
#include "foundation/Vocabulary.h"
#include "plugin/MpController.h"

namespace kx::plugin {
using namespace foundation;

namespace {

// Signed, because it is compared with an index that starts at -1.
int32_t count(const std::vector<std::pair<std::string, std::string>>& history)
{
    return static_cast<int32_t>(history.size());
}

void setFlag(MpController& controller, int32_t hostControl, bool value)
{
    if (MpParameter* p = controller.getHostParameter(hostControl)) {
        const uint8_t byte = value ? 1 : 0;
        p->setParameterRaw(FT_VALUE, 1, &byte, 0);
    }
}

} // namespace

void UndoManager::initial(MpController& controller)
{
    history_.clear();
    snapshot(controller, "");
    UpdateGui(controller);
}

void UndoManager::initialFromXml(MpController& controller, const std::string& xml)
{
    history_.clear();
    push("", xml);
    UpdateGui(controller);
}

void UndoManager::snapshot(MpController& controller, const std::string& description)
{
    if (!enabled_)
        return;
    push(description, controller.getPresetXml());
    UpdateGui(controller);
}

void UndoManager::push(const std::string& description, const std::string& xml)
{
    // With four entries and index 1, two remain and the new one gets index 2. After a clear the
    // old index fails this test and the new entry gets 0.
    if (index_ < count(history_) - 1)
        history_.resize(static_cast<size_t>(index_ + 1));
    index_ = count(history_);
    history_.emplace_back(description, xml);
}

bool UndoManager::canUndo() const { return index_ > 0 && index_ < count(history_); }

bool UndoManager::canRedo() const { return index_ >= 0 && index_ < count(history_) - 1; }

void UndoManager::undo(MpController& controller)
{
    if (!canUndo())
        return;
    --index_;
    controller.setPreset(history_[static_cast<size_t>(index_)].second, true, 0);
    // Entry 0 is the starting point, so returning to it clears the modified flag.
    if (index_ < 1)
        setFlag(controller, HC_PROGRAM_MODIFIED, false);
    UpdateGui(controller);
}

void UndoManager::redo(MpController& controller)
{
    if (index_ < -1 || index_ + 1 >= count(history_))
        return;
    controller.setPreset(history_[static_cast<size_t>(index_ + 1)].second, true, 0);
    ++index_;
    setFlag(controller, HC_PROGRAM_MODIFIED, true);
    UpdateGui(controller);
}

void UndoManager::UpdateGui(MpController& controller)
{
    setFlag(controller, HC_CAN_UNDO, canUndo());
    setFlag(controller, HC_CAN_REDO, canRedo());
}

void UndoManager::swapSettings(MpController& controller, const char* description)
{
    // Read before setPreset replaces the settings. With X in use and Y stored, X enters the
    // history, Y is loaded and X becomes the stored text.
    std::string current = controller.getPresetXml();
    push(description, current);
    controller.setPreset(other_, true, 0);
    other_ = std::move(current);
    // The history changed: the host controls follow at once.
    UpdateGui(controller);
}

void UndoManager::getA(MpController& controller)
{
    if (onA_)
        return;
    onA_ = true;
    swapSettings(controller, "Choose A");
}

void UndoManager::getB(MpController& controller)
{
    if (!onA_)
        return;
    onA_ = false;
    // Empty means that B has not been used yet.
    if (other_.empty())
        other_ = controller.getPresetXml();
    else
        swapSettings(controller, "Choose B");
}

void UndoManager::copyAB(MpController& controller)
{
    if (onA_)
        other_ = controller.getPresetXml();
    else
        controller.setPreset(other_, true, 0);
}

} // namespace kx::plugin
