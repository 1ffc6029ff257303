/*
 * Plays dialogs from a script instead of a screen: showing one records a description, takes the
 * front answer and queues a completion, and the callback runs later from deliverPending or
 * commitTextEntry. File, ok/cancel and text dialogs share HeadlessObject::show; the menu does
 * these steps itself because it must match the answer against its MenuModel before it knows the
 * result. Dialogs reach their owner through a weak token and fail to show once it has expired.
 * Only the front answer is ever looked at, so the script must be filled in the order in which
 * dialogs will be shown.
 */
#include "platform/HeadlessDialogs.h"

#include "platform/MenuModel.h"
#include "sdk/MpRefCounted.h"

#include <algorithm>
#include <utility>

namespace kx::platform {

namespace {

using Kind = HeadlessDialogs::Kind;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::file: return "file";
    case Kind::okCancel: return "ok/cancel";
    case Kind::menu: return "menu";
    case Kind::text: return "text";
    }
    return "?";
}

// Null becomes an empty string, because constructing a std::string from a null pointer is
// undefined.
std::string safeText(const char* text) { return text ? text : ""; }

int32_t setReturnString(kxmp::IMpUnknown* returnString, const std::string& text)
{
    // The caller passes a plain unknown object, so it is first asked for its string interface;
    // without one the text is not delivered and the caller gets MP_NOSUPPORT.
    auto out = kxmp::MpPtr<kxmp::IString>::query(returnString, kxmp::MP_IID_RETURNSTRING);
    if (!out)
        return kxmp::MP_NOSUPPORT;
    return out->setData(text.data(), static_cast<int32_t>(text.size()));
}

// Counting and queryInterface for one dialog interface.
template <class Interface>
class HeadlessObject : public kxmp::MpRefCounted<Interface> {
public:
    // Keeps only the weak token, not the reference, since a dialog may be held longer than its
    // owner lives.
    HeadlessObject(HeadlessDialogs& owner, const kxmp::MpGuid& iid) : owner_(owner.lifeToken()), iid_(iid) {}

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return this->answerQuery(iid, out, iid_, kxmp::MP_IID_UNKNOWN);
    }

protected:
    // Takes the next answer of this kind and queues the completion; a
    // dismissed menu queues nothing. false when no answer fitted.
    bool show(Kind kind, kxmp_gui::ICompletionCallback* callback, int32_t cancelResult, std::string description,
              HeadlessDialogs::Answer& answer)
    {
        // Without an owner there is no queue to hold a completion, so the answer is marked
        // dismissed and carries the cancel result.
        HeadlessDialogs* dialogs = owner();
        if (dialogs == nullptr) {
            answer = {kind, cancelResult, {}, -1, true};
            return false;
        }
        // Recorded before the answer is taken, so a dialog that finds no answer still appears in
        // shown().
        dialogs->record(std::move(description));
        const bool fitted = dialogs->takeAnswer(kind, answer);
        if (!fitted) {
            // Falls back to cancelling, so the caller still gets its callback: an ok/cancel dialog
            // shown with an empty script completes with MP_CANCEL. If the front answer was of
            // another kind, takeAnswer has already logged that, and this adds a second line.
            answer = {kind, cancelResult, {}, -1, kind == Kind::menu};
            dialogs->problem(std::string("no scripted answer for a ") + kindName(kind) + " dialog");
        }
        if (callback != nullptr && !answer.dismissed)
            dialogs->queue(callback, this, answer.result);
        return fitted;
    }

    // Null once the dialogs (the editor that made this) are gone: the object is detached.
    HeadlessDialogs* owner() const
    {
        // The lock ends on return, so the pointer does not keep the dialogs alive; use it within
        // the call and do not store it.
        const auto alive = owner_.lock();
        return alive ? *alive : nullptr;
    }

    std::weak_ptr<HeadlessDialogs*> owner_;

private:
    kxmp::MpGuid iid_;
};

class FileDialog final : public HeadlessObject<kxmp_gui::IMpFileDialog> {
public:
    // The type affects only the recorded wording: every value other than MP_FILE_DIALOG_TYPE_OPEN
    // is shown as a save dialog.
    FileDialog(HeadlessDialogs& owner, int32_t type)
        : HeadlessObject(owner, kxmp_gui::KX_IID_FILE_DIALOG), isOpen_(type == kxmp_gui::MP_FILE_DIALOG_TYPE_OPEN) {}

    // Extensions accumulate over calls. After AddExtension("wav", "Audio") alone, an open dialog
    // is recorded as "Open file: wav(Audio) name= folder=".
    int32_t AddExtension(const char* extension, const char* description) override
    {
        // Appended piecewise: g++ 12 warns falsely (-Wrestrict) on " " + string.
        extensions_.append(" ").append(safeText(extension)).append("(").append(safeText(description)).append(")");
        return kxmp::MP_OK;
    }
    int32_t SetInitialFilename(const char* text) override
    {
        name_ = safeText(text);
        return kxmp::MP_OK;
    }
    int32_t setInitialDirectory(const char* text) override
    {
        folder_ = safeText(text);
        return kxmp::MP_OK;
    }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override
    {
        // Failing here means nothing was queued, so a caller that gets MP_FAIL must not wait for
        // its callback.
        if (owner() == nullptr)
            return kxmp::MP_FAIL;
        HeadlessDialogs::Answer answer;
        show(Kind::file, callback, kxmp::MP_FAIL,
             std::string(isOpen_ ? "Open file" : "Save file") + ":" + extensions_ + " name=" + name_ + " folder=" + folder_,
             answer);
        // The selection is settled now, before the callback runs. A cancelled dialog clears the
        // path of an earlier showing and ignores any path in the scripted answer.
        selected_ = answer.result == kxmp::MP_OK ? answer.text : std::string();
        return kxmp::MP_OK;
    }
    int32_t GetSelectedFilename(kxmp::IMpUnknown* returnString) override
    {
        return setReturnString(returnString, selected_);
    }

private:
    bool isOpen_;
    std::string extensions_;
    std::string name_;
    std::string folder_;
    std::string selected_;
};

class OkCancelDialog final : public HeadlessObject<kxmp_gui::IMpOkCancelDialog> {
public:
    explicit OkCancelDialog(HeadlessDialogs& owner) : HeadlessObject(owner, kxmp_gui::KX_IID_OK_CANCEL_DIALOG) {}

    int32_t SetTitle(const char* text) override
    {
        title_ = safeText(text);
        return kxmp::MP_OK;
    }
    int32_t SetText(const char* text) override
    {
        text_ = safeText(text);
        return kxmp::MP_OK;
    }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override
    {
        if (owner() == nullptr)
            return kxmp::MP_FAIL;
        HeadlessDialogs::Answer answer;
        // Cancelling is MP_CANCEL here, whereas the file and text dialogs use MP_FAIL.
        show(Kind::okCancel, callback, kxmp::MP_CANCEL, "OkCancel: " + title_ + " | " + text_, answer);
        return kxmp::MP_OK;
    }

private:
    std::string title_;
    std::string text_;
};

class PlatformMenu final : public HeadlessObject<kxmp_gui::IMpPlatformMenu> {
public:
    explicit PlatformMenu(HeadlessDialogs& owner) : HeadlessObject(owner, kxmp_gui::KX_IID_PLATFORM_MENU) {}

    int32_t AddItem(const char* text, int32_t id, int32_t flags) override
    {
        // This flat list keeps every call, separators and submenu markers included, for the line
        // in shown(); model_ holds the nesting and does the lookups.
        items_.push_back(" " + safeText(text) + "=" + std::to_string(id));
        model_.AddItem(text, id, flags);
        return kxmp::MP_OK;
    }
    int32_t SetAlignment(int32_t) override { return kxmp::MP_OK; }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override
    {
        std::string description = "Menu:";
        for (const auto& item : items_)
            description += item;
        HeadlessDialogs::Answer answer;
        HeadlessDialogs* dialogs = owner();
        if (dialogs == nullptr)
            return kxmp::MP_FAIL;
        dialogs->record(description);
        dialogs->recordMenu(model_.describe());
        // Unlike the other dialogs, an unanswered menu queues no completion and so behaves as if
        // dismissed.
        if (!dialogs->takeAnswer(Kind::menu, answer)) {
            dialogs->problem("no scripted answer for a menu dialog");
            return kxmp::MP_OK;
        }
        if (answer.dismissed)
            return kxmp::MP_OK;
        int32_t result = kxmp::MP_OK;
        // A tag is resolved without asking whether the item is selectable, so it can also name a
        // greyed item or a separator. When idForTag fails, selectedId_ keeps its value and the
        // callback gets MP_CANCEL.
        if (answer.menuTag != 0) {
            // As the platform's action: a tag names the call; no positive tag, no choice.
            if (!model_.idForTag(answer.menuTag, selectedId_))
                result = kxmp::MP_CANCEL;
        } else if (model_.selectableTag(answer.menuId) == 0) {
            // A scripted choice must name an item a user could click.
            dialogs->problem("menu has no selectable item " + std::to_string(answer.menuId));
            // Nothing is queued for an unknown or greyed id: the callback stays silent and only
            // problems() tells why.
            return kxmp::MP_OK;
        } else {
            selectedId_ = answer.menuId;
        }
        if (callback != nullptr)
            dialogs->queue(callback, this, result);
        return kxmp::MP_OK;
    }
    int32_t GetSelectedId() override { return selectedId_; }

private:
    std::vector<std::string> items_;
    MenuModel model_;
    // Stays -1 until a first choice; later showings without a choice leave the last one in place.
    int32_t selectedId_ = -1;
};

class PlatformText final : public HeadlessObject<kxmp_gui::IMpPlatformText> {
public:
    explicit PlatformText(HeadlessDialogs& owner) : HeadlessObject(owner, kxmp_gui::KX_IID_PLATFORM_TEXT) {}

    int32_t SetText(const char* text) override
    {
        text_ = safeText(text);
        return kxmp::MP_OK;
    }
    int32_t GetText(kxmp::IMpUnknown* returnString) override { return setReturnString(returnString, text_); }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override
    {
        HeadlessDialogs* dialogs = owner();
        if (dialogs == nullptr)
            return kxmp::MP_FAIL;
        // One entry is on screen at a time: an open one finishes before this one shows.
        dialogs->commitTextEntry();
        // Taken after the earlier entry's callback has run, so a dialog shown inside that callback
        // uses up its scripted answer before this one does.
        HeadlessDialogs::Answer answer;
        show(Kind::text, callback, kxmp::MP_FAIL, "Text: " + text_, answer);
        // The edited text is stored at once, so GetText returns it even before the completion is
        // delivered; a cancelled entry keeps its old text. The description above holds the text
        // from before the edit.
        if (answer.result == kxmp::MP_OK)
            text_ = answer.text;
        // Only an entry with a callback has a pending completion, and that is what keeps the
        // object behind openText_ alive. For the same reason this must follow show(), which queues
        // it.
        if (callback != nullptr)
            dialogs->setOpenTextEntry(this);
        return kxmp::MP_OK;
    }
    int32_t SetAlignment(int32_t) override { return kxmp::MP_OK; }
    int32_t SetTextSize(float) override { return kxmp::MP_OK; }

private:
    std::string text_;
};

// Passes the reference the object was created with to the caller. With nowhere to put it, that
// reference is released here so the object does not leak.
template <class Interface, class Object>
int32_t handOut(Object* object, Interface** out)
{
    if (out == nullptr) {
        object->release();
        return kxmp::MP_FAIL;
    }
    *out = object;
    return kxmp::MP_OK;
}

} // namespace

void HeadlessDialogs::answerFile(int32_t result, std::string path)
{
    // Answer is filled by position: kind, result, text, menuId, dismissed, then menuTag, which is
    // 0 when left out and so selects the choice by id.
    script_.push_back({Kind::file, result, std::move(path), -1, false});
}

void HeadlessDialogs::answerOkCancel(int32_t result)
{
    script_.push_back({Kind::okCancel, result, {}, -1, false});
}

void HeadlessDialogs::answerMenu(int32_t itemId)
{
    script_.push_back({Kind::menu, kxmp::MP_OK, {}, itemId, false});
}

void HeadlessDialogs::answerMenuTag(int32_t tag)
{
    // Tags below 1 are stored as -1, because 0 would send the menu down the by-id path instead of
    // cancelling it.
    script_.push_back({Kind::menu, kxmp::MP_OK, {}, -1, false, tag < 1 ? -1 : tag});
}

void HeadlessDialogs::dismissMenu()
{
    script_.push_back({Kind::menu, kxmp::MP_OK, {}, -1, true});
}

void HeadlessDialogs::answerText(int32_t result, std::string text)
{
    script_.push_back({Kind::text, result, std::move(text), -1, false});
}

// An answer of the wrong kind stays at the front and blocks those behind it. With a menu answer
// followed by an ok/cancel answer, showing an ok/cancel dialog first fails, and the script moves
// on only once a menu is shown.
bool HeadlessDialogs::takeAnswer(Kind kind, Answer& answer)
{
    if (script_.empty())
        return false;
    if (script_.front().kind != kind) {
        problem(std::string("next answer is for a ") + kindName(script_.front().kind) + " dialog, not a " +
                kindName(kind) + " dialog");
        return false;
    }
    answer = std::move(script_.front());
    script_.pop_front();
    return true;
}

void HeadlessDialogs::queue(kxmp_gui::ICompletionCallback* callback, kxmp::IMpUnknown* dialog, int32_t result)
{
    pending_.push_back({kxmp::MpPtr<kxmp_gui::ICompletionCallback>(callback), kxmp::MpPtr<kxmp::IMpUnknown>(dialog), result});
}

// Resetting life_ expires the weak tokens before the members are destroyed, so a dialog released
// along with pending_ already finds no owner.
HeadlessDialogs::~HeadlessDialogs()
{
    // Objects still held elsewhere detach: they no longer reach these dialogs.
    life_.reset();
}

int HeadlessDialogs::deliverPending()
{
    std::vector<Pending> due;
    // Callbacks may queue more completions, which would invalidate a loop over pending_ itself. If
    // two are due and the first shows another dialog, this returns 2 and one stays pending.
    due.swap(pending_);
    for (auto& p : due) {
        // Cleared before the callback, so the callback sees this entry as closed and may open
        // another.
        if (openText_ != nullptr && p.dialog.get() == openText_)
            openText_ = nullptr;
        p.callback->OnComplete(p.result);
    }
    return static_cast<int>(due.size());
}

void HeadlessDialogs::setOpenTextEntry(kxmp::IMpUnknown* entry)
{
    openText_ = entry;
}

bool HeadlessDialogs::commitTextEntry()
{
    if (openText_ == nullptr)
        return false;
    kxmp::IMpUnknown* entry = openText_;
    openText_ = nullptr;
    const auto found = std::find_if(pending_.begin(), pending_.end(), [entry](const Pending& p) { return p.dialog.get() == entry; });
    // Inside deliverPending the completion may already sit in the local batch there; it still runs
    // from that batch, so nothing is committed here.
    if (found == pending_.end())
        return false;
    // Moved out and erased before the call, since the callback may change pending_; the local copy
    // keeps callback and dialog alive until it returns.
    Pending due = std::move(*found);
    pending_.erase(found);
    due.callback->OnComplete(due.result);
    return true;
}

bool HeadlessDialogs::detachTextEntry()
{
    if (openText_ == nullptr)
        return false;
    kxmp::IMpUnknown* entry = openText_;
    openText_ = nullptr;
    const auto found = std::find_if(pending_.begin(), pending_.end(), [entry](const Pending& p) { return p.dialog.get() == entry; });
    if (found == pending_.end())
        return false;
    pending_.erase(found);
    return true;
}

int32_t HeadlessDialogs::createFileDialog(int32_t dialogType, kxmp_gui::IMpFileDialog** returnDialog)
{
    return handOut(new FileDialog(*this, dialogType), returnDialog);
}

int32_t HeadlessDialogs::createOkCancelDialog(int32_t, kxmp_gui::IMpOkCancelDialog** returnDialog)
{
    return handOut(new OkCancelDialog(*this), returnDialog);
}

// The rectangle is ignored here and for text entries, as nothing is placed on a screen.
int32_t HeadlessDialogs::createPlatformMenu(const KxmpDrawing_API::MP1_RECT*, kxmp_gui::IMpPlatformMenu** returnMenu)
{
    return handOut(new PlatformMenu(*this), returnMenu);
}

int32_t HeadlessDialogs::createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT*, kxmp_gui::IMpPlatformText** returnText)
{
    return handOut(new PlatformText(*this), returnText);
}

} // namespace kx::platform
