#pragma once
// The commands of "PatchCommands" (host control 0), which the editor's command list sets,
// and the questions a bank import asks:
//
//   2 Load Preset, 3 Save Preset (1: a save dialog whose completion does nothing),
//   4 Import Bank, 5 Export Bank ──> a file dialog of the editor's graphics host (types
//       from the preset table) ──OnFileDialogComplete──> the chosen file loaded or written
//   17 Undo, 18 Redo, 19 A, 20 B, 21 copy A to B ──> the controller's UndoManager
//   bank import ──importBank──> each preset written as a native file; one that exists is
//       replaced only on the user's OK (with no editor to ask, the user's file stays)
//
// A host's dialog may be modal (completing inside ShowAsync) or not: a dialog object lives
// until its completion has run, and a new command releases the previous one. Without an
// open editor the dialog commands do nothing.
//
// UI thread, like the controller.
#include <cstdint>
#include <deque>
#include <string>

#include "sdk/gui/KxmpDialogs.h"

namespace kx::plugin {

class MpController;
class PresetCommands {
public:
    // A preset of a bank on its way to the user folder.
    struct BankItem {
        std::string target; // path bytes
        std::string name;
        std::string xml;
    };

    explicit PresetCommands(MpController& controller) : controller_(controller) {}
    PresetCommands(const PresetCommands&) = delete;
    PresetCommands& operator=(const PresetCommands&) = delete;

    // Runs a command (a changed value of "PatchCommands"); other values do nothing.
    void run(int32_t command);
    // The preset or bank dialog of `command` completed with `result` (0: a file).
    void OnFileDialogComplete(int32_t command, int32_t result);
    // Writes the bank's presets, asking before each that would replace a file; then the
    // list is scanned again.
    void importBank(std::deque<BankItem> items);

private:
    void openDialog(int32_t command);
    void loadChosen(const std::string& path);
    void saveChosen(const std::string& path);
    void continueBankImport();

    MpController& controller_;
    KxmpGui::FileDialog fileDialog_;
    // The file dialog is showing (a modal one completes inside ShowAsync) / has completed.
    bool fileDialogShowing_ = false;
    bool fileDialogDone_ = false;
    KxmpGui::OkCancelDialog okCancelDialog_;
    std::deque<BankItem> bankImport_;
    bool bankImportWaiting_ = false;
    bool bankImportRunning_ = false;
};

} // namespace kx::plugin
