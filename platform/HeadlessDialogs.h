#pragma once
// Dialogs, menus and text entry without a screen: each answers from a script
// that a test (or the headless editor) fills beforehand. ShowAsync takes the
// next scripted answer and queues the completion; deliverPending() runs the
// queued completions, as the UI thread's run loop would after the user acted.
//
//   HeadlessDialogs dialogs;
//   dialogs.answerOkCancel(kxmp::MP_CANCEL);
//   dialogs.createOkCancelDialog(0, dialog.put());  ... dialog->ShowAsync(cb);
//   dialogs.deliverPending();                       // cb->OnComplete(-3)
//
// A dialog shown with no fitting answer left is recorded in problems() and
// closes as cancelled (a menu as dismissed). UI thread only. Dialogs that
// outlive their HeadlessDialogs are detached: showing them does nothing.
//
// Text entries: one is open at a time, from ShowAsync until its completion.
// Showing a second completes the first at once (as editing ends when another
// field takes over); commitTextEntry() completes it (a press in the editor);
// detachTextEntry() drops it without completing (the editor closes).

#include "sdk/gui/DialogSource.h"
#include "sdk/gui/mp_gui_api.h"
#include "sdk/mp_ptr.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kx::platform {

class HeadlessDialogs final : public kxmp_gui::IDialogSource {
public:
    enum class Kind { file, okCancel, menu, text };
    struct Answer {
        Kind kind;
        int32_t result;   // the completion code; for menus 0 (chosen)
        std::string text; // file path or edited text
        int32_t menuId;   // the chosen item; for a dismissed menu unused
        bool dismissed;   // a menu closed without choosing: no completion
        int32_t menuTag = 0; // a menu answered by tag (answerMenuTag); 0: by id
    };

    HeadlessDialogs() = default;
    ~HeadlessDialogs();
    HeadlessDialogs(const HeadlessDialogs&) = delete;
    HeadlessDialogs& operator=(const HeadlessDialogs&) = delete;

    // Script, consumed in order by the dialogs as they are shown.
    void answerFile(int32_t result, std::string path = {}); // 0 chosen, -1 cancelled
    void answerOkCancel(int32_t result);                    // 0 OK, -3 Cancel
    void answerMenu(int32_t itemId);                        // chooses an enabled item
    // As the platform reports a menu action: the tag (1-based AddItem call) of the sender;
    // a tag below 1 completes with -3 and chooses nothing.
    void answerMenuTag(int32_t tag);
    void dismissMenu();
    void answerText(int32_t result, std::string text = {});
    std::size_t unusedAnswers() const { return script_.size(); }

    // The host's factories: one reference for the caller.
    int32_t createFileDialog(int32_t dialogType, kxmp_gui::IMpFileDialog** returnDialog) override;
    int32_t createOkCancelDialog(int32_t dialogType, kxmp_gui::IMpOkCancelDialog** returnDialog) override;
    int32_t createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** returnMenu) override;
    int32_t createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformText** returnText) override;

    // Runs the completions queued so far (ones queued meanwhile wait for the
    // next call); returns how many ran.
    int deliverPending();
    std::size_t pendingCount() const { return pending_.size(); }

    // The open text entry's completion runs now; false when none is open.
    bool commitTextEntry();
    // The open text entry's completion is dropped; false when none is open.
    bool detachTextEntry();
    bool hasOpenTextEntry() const { return openText_ != nullptr; }

    // What was shown, one line per dialog (kind, title or texts, items).
    const std::vector<std::string>& shown() const { return shown_; }
    // Each menu shown, as its structure (MenuModel::describe): submenus, ticks, greyed items.
    const std::vector<std::string>& menuStructures() const { return menuStructures_; }
    // Dialogs shown with no fitting answer, and answers that did not fit.
    const std::vector<std::string>& problems() const { return problems_; }

    // Used by the dialogs.
    bool takeAnswer(Kind kind, Answer& answer);
    void queue(kxmp_gui::ICompletionCallback* callback, kxmp::IMpUnknown* dialog, int32_t result);
    void record(std::string line) { shown_.push_back(std::move(line)); }
    void recordMenu(std::string structure) { menuStructures_.push_back(std::move(structure)); }
    void problem(std::string line) { problems_.push_back(std::move(line)); }
    void setOpenTextEntry(kxmp::IMpUnknown* entry);
    std::weak_ptr<HeadlessDialogs*> lifeToken() const { return life_; }

private:
    struct Pending {
        kxmp::MpPtr<kxmp_gui::ICompletionCallback> callback;
        kxmp::MpPtr<kxmp::IMpUnknown> dialog; // kept alive until it has completed
        int32_t result;
    };
    std::deque<Answer> script_;
    std::vector<Pending> pending_;
    std::vector<std::string> shown_;
    std::vector<std::string> menuStructures_;
    std::vector<std::string> problems_;
    kxmp::IMpUnknown* openText_ = nullptr; // identity only; its pending entry keeps it alive
    std::shared_ptr<HeadlessDialogs*> life_ = std::make_shared<HeadlessDialogs*>(this);
};

} // namespace kx::platform
