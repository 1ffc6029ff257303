#pragma once
// Wrappers over the host's dialogs for SDK users (the controller's preset
// dialogs, context menus). Each owns its dialog (one reference, released by
// the destructor) and a counted completion handler. ShowAsync stores the
// function and shows the dialog; the result arrives later on the UI thread.
// A wrapper destroyed before its dialog completes clears the function, so a
// late completion does nothing.
//
//   KxmpGui::FileDialog dialog;
//   host->createFileDialog(kxmp_gui::MP_FILE_DIALOG_TYPE_SAVE, dialog.put());
//   dialog.AddExtension("wav", "WAVE File");
//   dialog.SetInitialFullPath(path);
//   dialog.ShowAsync([&](int32_t result) { if (result == 0) save(dialog.GetSelectedFilename()); });
//
// UI thread only.

#include "sdk/gui/MpCompletionHandler.h"
#include "sdk/mp_ptr.h"

#include <functional>
#include <string>

namespace KxmpGui {

template <class Dialog>
class DialogWrapper {
public:
    DialogWrapper() = default;
    DialogWrapper(const DialogWrapper&) = delete;
    DialogWrapper& operator=(const DialogWrapper&) = delete;
    DialogWrapper(DialogWrapper&&) noexcept = default;
    DialogWrapper& operator=(DialogWrapper&& other) noexcept
    {
        detachHandler();
        dialog_ = std::move(other.dialog_);
        handler_ = std::move(other.handler_);
        return *this;
    }
    ~DialogWrapper() { detachHandler(); }

    // The slot for the host's create call (releases any dialog held).
    Dialog** put()
    {
        detachHandler();
        return dialog_.put();
    }
    Dialog* get() const { return dialog_.get(); }
    bool isNull() const { return !dialog_; }

    // Shows the dialog; -1 without one.
    int32_t ShowAsync(std::function<void(int32_t)> onComplete)
    {
        if (!dialog_)
            return kxmp::MP_FAIL;
        if (!handler_)
            handler_ = kxmp::MpPtr<kxmp_gui::MpCompletionHandler>::attach(kxmp_gui::MpCompletionHandler::create());
        handler_->setFunction(std::move(onComplete));
        return dialog_->ShowAsync(handler_.get());
    }

protected:
    kxmp::MpPtr<Dialog> dialog_;

private:
    void detachHandler()
    {
        if (handler_)
            handler_->clear();
        handler_.reset();
    }
    kxmp::MpPtr<kxmp_gui::MpCompletionHandler> handler_;
};

class FileDialog : public DialogWrapper<kxmp_gui::IMpFileDialog> {
public:
    void AddExtension(const std::string& extension, const std::string& description = {});
    void SetInitialFilename(const std::string& name);
    void setInitialDirectory(const std::string& folder);
    // Backslashes become '/'; the text after the last '/' is the initial file
    // name, the text before it the initial folder. A path without a separator is
    // given whole to both.
    void SetInitialFullPath(const std::string& path);
    // The chosen path (UTF-8); empty when none.
    std::string GetSelectedFilename() const;
};

class OkCancelDialog : public DialogWrapper<kxmp_gui::IMpOkCancelDialog> {
public:
    void SetTitle(const std::string& title);
    void SetText(const std::string& text);
};

class PopupMenu : public DialogWrapper<kxmp_gui::IMpPlatformMenu> {
public:
    // flags: kxmp_gui::MP_PLATFORM_MENU_* (greyed, ticked, separator, sub-menu).
    void AddItem(const std::string& text, int32_t id, int32_t flags = 0);
    void SetAlignment(int32_t alignment);
    // The chosen item's id; -1 without a menu.
    int32_t GetSelectedId() const;
};

} // namespace KxmpGui
