/*
 * Turns a command number into an undo or A/B step, or into a file dialog whose completion loads or
 * writes the chosen file. openDialog shows the dialog and OnFileDialogComplete finishes the
 * command, possibly before ShowAsync has returned. A bank import runs separately: its presets wait
 * in a queue that continueBankImport drains until an existing file needs a question, and the
 * answer resumes it. The flags tell a completion whether the code that opened the dialog is still
 * running. The callbacks capture this object, so it must still exist when they run.
 */
#include "plugin/PresetCommands.h"

#include "foundation/BundleInfo.h"
#include "foundation/FilePaths.h"
#include "foundation/HostControls.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "os/FileSystem.h"
#include "plugin/MpController.h"
#include "plugin/presets/XmlBank.h"
#include "sdk/gui/mp_gui_api.h"

namespace kx::plugin {
using namespace foundation;

namespace {

// openDialog separates presets from banks with "command < kImportBank", so the three preset file
// commands must keep lower numbers than the bank ones.
enum PatchCommand : int32_t {
    kSavePresetOnly = 1, // the save dialog whose completion does nothing
    kLoadPreset = 2,
    kSavePreset = 3,
    kImportBank = 4,
    kExportBank = 5,
    kUndo = 17,
    kRedo = 18,
    kChooseA = 19,
    kChooseB = 20,
    kCopyAToB = 21,
};

} // namespace

void PresetCommands::run(int32_t command)
{
    UndoManager& undo = controller_.undoManager();
    switch (command) {
    case kUndo:
        undo.undo(controller_);
        break;
    case kRedo:
        undo.redo(controller_);
        break;
    case kChooseA:
        undo.getA(controller_);
        break;
    case kChooseB:
        undo.getB(controller_);
        break;
    case kCopyAToB:
        undo.copyAB(controller_);
        break;
    case kSavePresetOnly:
    case kLoadPreset:
    case kSavePreset:
    case kImportBank:
    case kExportBank:
        openDialog(command);
        break;
    default:
        break;
    }
}

void PresetCommands::openDialog(int32_t command)
{
    auto host = controller_.findGraphicsHost();
    if (!host)
        return;
    // The previous dialog goes (its completion, should it still come, finds no function).
    fileDialog_ = KxmpGui::FileDialog();
    const bool opening = command == kLoadPreset || command == kImportBank;
    const int32_t mode = opening ? kxmp_gui::MP_FILE_DIALOG_TYPE_OPEN : kxmp_gui::MP_FILE_DIALOG_TYPE_SAVE;
    if (host->createFileDialog(mode, fileDialog_.put()) != kxmp::MP_OK || fileDialog_.isNull())
        return;

    if (command < kImportBank) {
        const std::wstring folder = controller_.bundle().getUserPresetFolder();
        // Created beforehand so that the dialog can start in it; an empty path skips this.
        if (!folder.empty())
            CreateFolderRecursive(folder);
        const PresetFormatTable& formats = controller_.presetFormats();
        const PresetFileFormat& native = formats.ofRole(PresetRole::native);
        // Loading offers each format that has a dialog name; saving also requires
        // offeredForSaving.
        const auto offer = [&](const PresetFileFormat& format) {
            if (!format.dialogName.empty() && (opening || format.offeredForSaving))
                fileDialog_.AddExtension(std::string(format.extension), std::string(format.dialogName));
        };
        // The native format comes first, the others follow in table order. The loop skips the
        // native row by address, so it depends on ofRole returning a row of this same table and
        // not a copy.
        offer(native);
        for (const PresetFileFormat& format : formats.rows()) {
            if (&format != &native)
                offer(format);
        }
        fileDialog_.AddExtension("*", "All Files");
        fileDialog_.SetInitialFullPath(PathToBytes(folder));
    } else {
        const std::string extension(kBankExtension);
        fileDialog_.AddExtension(extension, std::string(kBankDialogName));
        fileDialog_.SetInitialFullPath(
            combinePathAndFile(PathToBytes(BundleInfo::getUserDocumentFolder()), "bank." + extension));
    }

    // Set before ShowAsync, because a modal dialog calls OnFileDialogComplete from inside it. The
    // completion then leaves the dialog object alone; releasing it there would destroy it while
    // its own ShowAsync is still running.
    fileDialogShowing_ = true;
    fileDialogDone_ = false;
    fileDialog_.ShowAsync([this, command](int32_t result) { OnFileDialogComplete(command, result); });
    fileDialogShowing_ = false;
    // A modal dialog has completed inside ShowAsync: it can go now that ShowAsync is done.
    if (fileDialogDone_)
        fileDialog_ = KxmpGui::FileDialog();
}

void PresetCommands::OnFileDialogComplete(int32_t command, int32_t result)
{
    // The file name is read before the dialog can be released. A cancelled dialog gives an empty
    // path, which skips the whole switch.
    const std::string path = result == kxmp::MP_OK ? fileDialog_.GetSelectedFilename() : std::string();
    // Released once its completion is done (after ShowAsync, for a modal one).
    fileDialogDone_ = true;
    if (!path.empty()) {
        switch (command) {
        case kLoadPreset:
            loadChosen(path);
            break;
        case kSavePreset:
            saveChosen(path);
            break;
        case kImportBank:
            controller_.ImportBankXml(PathToWide(path));
            break;
        case kExportBank:
            controller_.ExportBankXml(PathToWide(path));
            break;
        default:
            break;
        }
    }
    // A dialog that completes after openDialog has returned is released here, as nobody else is
    // left to do it.
    if (!fileDialogShowing_)
        fileDialog_ = KxmpGui::FileDialog();
}

void PresetCommands::loadChosen(const std::string& path)
{
    const PresetFileFormat* format = controller_.presetFormats().find(path);
    if (format != nullptr && format->role == PresetRole::document) {
        controller_.ImportPresetXml(PathToWide(path), -1);
        return;
    }
    // Any other file is taken like a restored state: found in the list by its XML or name.
    if (const std::string xml = controller_.loadNativePreset(PathToWide(path)); !xml.empty())
        controller_.setPresetFromDaw(xml, true, path);
    else
        controller_.reportPresetProblem("no preset in " + path);
}

// Writes the file first, then sets the name and category parameters, rescans the list and selects
// the new entry. A document format is only exported and leaves the parameters and the list as they
// are.
void PresetCommands::saveChosen(const std::string& path)
{
    const PresetFileFormat* format = controller_.presetFormats().find(path);
    if (format != nullptr && format->role == PresetRole::document) {
        controller_.ExportPresetXml(PathToWide(path));
        return;
    }
    std::wstring name, folder, extension;
    decompose_filename(PathToWide(path), name, folder, extension);
    const std::string presetName = WStringToUtf8(name);
    const ParameterTable& parameters = controller_.parameterTable();
    // Named and filed under "User" in the file too (also where no "ProgramName" parameter
    // exists yet); the parameters follow only once it is written, so a failed save
    // renames nothing.
    const std::string category = parameters.allOf(HC_PROGRAM_CATEGORY).empty() ? "" : "User";
    if (!controller_.saveNativePreset(path, presetName, controller_.getPresetXml(presetName, category)))
        return;
    for (const int32_t hostControl : {HC_PROGRAM_NAME, HC_PROGRAM_CATEGORY}) {
        const std::string text = hostControl == HC_PROGRAM_NAME ? presetName : "User";
        for (MpParameter* p : parameters.allOf(hostControl)) {
            // False means that the parameter already held this text, as when a preset is saved
            // again under its own name. The observers are then notified from here.
            if (!setTextValue(*p, text)) {
                const std::string units = ToRaw4(Utf8ToWstring(text));
                controller_.notifyObservers(p->handle(), FT_VALUE, 0, RawView(units));
            }
            p->updateProcessor(FT_VALUE, 0);
        }
    }
    // The position searched for below is an index into the rescanned list, so the scan has to come
    // first.
    controller_.ScanPresets();
    controller_.refreshPresetLists();
    // The new entry: the saved file, else the first "User" preset of that name.
    const PresetList& list = controller_.presetList();
    const std::wstring widePath = PathToWide(path);
    int32_t position = list.find([&](const PresetInfo& p) { return p.path == widePath; });
    if (position < 0)
        position = list.find([&](const PresetInfo& p) { return p.name == presetName && p.category == "User"; });
    if (position < 0)
        return;
    // The position can stay the same number while the rescan has put another preset there.
    // setParameterRaw then reports no change, and the observers are told directly.
    for (MpParameter* p : parameters.allOf(HC_PROGRAM)) {
        if (!p->setParameterRaw(FT_VALUE, sizeof position, &position, 0))
            controller_.notifyObservers(p->handle(), FT_VALUE, 0, RawView(&position, sizeof position));
    }
}

// Items join the end of the queue, so an import that starts while a question is open waits behind
// it.
void PresetCommands::importBank(std::deque<BankItem> items)
{
    for (BankItem& item : items)
        bankImport_.push_back(std::move(item));
    continueBankImport();
}

void PresetCommands::continueBankImport()
{
    // A modal question answers inside ShowAsync: the loop goes on from there, never from
    // inside the dialog's own completion.
    if (bankImportRunning_)
        return;
    // Stops a modal answer from starting a second loop inside this one: its call to
    // continueBankImport returns at once, and this loop carries on with the next item.
    bankImportRunning_ = true;
    while (!bankImport_.empty() && !bankImportWaiting_) {
        const BankItem& item = bankImport_.front();
        if (!os::isRegularFile(item.target)) {
            controller_.saveNativePreset(item.target, item.name, item.xml);
            bankImport_.pop_front();
            continue;
        }
        // Looked up again for each question, since the editor may have closed since the last one.
        auto host = controller_.findGraphicsHost();
        if (!host) {
            // Nobody to ask: the user's file stays.
            controller_.reportPresetProblem("preset \"" + item.name + "\" exists; kept (no editor to ask)");
            bankImport_.pop_front();
            continue;
        }
        // Without a dialog the rest of the queue is dropped, and the presets written so far are
        // still scanned below.
        if (host->createOkCancelDialog(0, okCancelDialog_.put()) != kxmp::MP_OK || okCancelDialog_.isNull()) {
            bankImport_.clear();
            break;
        }
        okCancelDialog_.SetText("Overwrite preset '" + item.name + "'?");
        // Set before ShowAsync, because a modal answer clears it inside that call. If it is still
        // set afterwards, the loop ends and the later answer resumes the import.
        bankImportWaiting_ = true;
        okCancelDialog_.ShowAsync([this](int32_t result) {
            if (bankImport_.empty())
                return;
            // Taken out of the queue before anything else runs, so the next pass starts at the
            // following item. An answer other than MP_OK leaves the existing file untouched.
            const BankItem answered = std::move(bankImport_.front());
            bankImport_.pop_front();
            bankImportWaiting_ = false;
            if (result == kxmp::MP_OK)
                controller_.saveNativePreset(answered.target, answered.name, answered.xml);
            continueBankImport();
        });
    }
    bankImportRunning_ = false;
    // Scans once, when the queue is empty. With three presets of which the second exists, the
    // first pass writes one and stops at the question; the pass after the answer writes the third
    // and scans.
    if (bankImport_.empty() && !bankImportWaiting_) {
        controller_.ScanPresets();
        controller_.refreshPresetLists();
    }
}

} // namespace kx::plugin
