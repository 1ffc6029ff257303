#pragma once
// The undo history and the A/B comparison of the controller's settings. Each entry of the
// history is a description and the preset XML of the settings at that step; `index` is the
// current entry. A and B: the controller holds one setting (the current one), this object
// the other's preset XML.
//
// Snapshots of edits are taken only when enabled, and nothing in the system enables them:
// the history fills from the A/B switches alone (and from a restored state that matches a
// preset by name). Every change of the history refreshes the "Presets/CanUndo" and
// "Presets/CanRedo" host controls.
//
// UI thread, like the controller.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::plugin {

class MpController;

class UndoManager {
public:
    // Empties the history (the index stays), then a snapshot of the current settings.
    void initial(MpController& controller);
    // The history becomes the one entry ("", xml), current.
    void initialFromXml(MpController& controller, const std::string& xml);
    // A new entry of the current settings, when snapshots are enabled.
    void snapshot(MpController& controller, const std::string& description);
    // Drops the entries after the current one, then appends and makes the new one current.
    void push(const std::string& description, const std::string& xml);
    // One step back or forward through the history, loading that step's settings.
    void undo(MpController& controller);
    void redo(MpController& controller);
    bool canUndo() const;
    bool canRedo() const;
    // Sets "Presets/CanUndo" and "Presets/CanRedo" from the history.
    void UpdateGui(MpController& controller);

    // Switches to A or B: the current settings are kept as the other setting's, the other
    // setting's are loaded. The first switch to B loads nothing: B starts as a copy of A.
    void getA(MpController& controller);
    void getB(MpController& controller);
    // On A: B becomes a copy of A. On B: the current settings take A's values.
    void copyAB(MpController& controller);

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isOnA() const { return onA_; }
    int32_t index() const { return index_; }
    const std::vector<std::pair<std::string, std::string>>& history() const { return history_; }

private:
    // The current settings become the other's, the other's are loaded; a history entry of
    // the settings left.
    void swapSettings(MpController& controller, const char* description);

    std::vector<std::pair<std::string, std::string>> history_; // description, preset XML
    int32_t index_ = -1;
    bool onA_ = true;
    std::string other_;
    bool enabled_ = false;
};

} // namespace kx::plugin
