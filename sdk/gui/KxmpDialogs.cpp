/*
 * Passes text, file extensions and menu items from std::string callers to the host's dialog
 * interfaces as C strings. Each setter does nothing while the wrapper holds no dialog, so the
 * dialog has to be created through put() before it is configured. The getters then answer an empty
 * string or -1.
 */
#include "sdk/gui/KxmpDialogs.h"

#include <algorithm>

namespace KxmpGui {

void FileDialog::AddExtension(const std::string& extension, const std::string& description)
{
    if (dialog_)
        dialog_->AddExtension(extension.c_str(), description.c_str());
}

void FileDialog::SetInitialFilename(const std::string& name)
{
    if (dialog_)
        dialog_->SetInitialFilename(name.c_str());
}

void FileDialog::setInitialDirectory(const std::string& folder)
{
    if (dialog_)
        dialog_->setInitialDirectory(folder.c_str());
}

void FileDialog::SetInitialFullPath(const std::string& path)
{
    std::string normalised = path;
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    const std::size_t separator = normalised.rfind('/');
    if (separator == std::string::npos) {
        SetInitialFilename(normalised);
        setInitialDirectory(normalised);
        return;
    }
    // "C:\a\b.wav" has become "C:/a/b.wav" here and splits into "b.wav" and "C:/a". A path ending
    // in '/' gives an empty file name.
    SetInitialFilename(normalised.substr(separator + 1));
    setInitialDirectory(normalised.substr(0, separator));
}

std::string FileDialog::GetSelectedFilename() const
{
    kxmp_sdk::MpString name;
    // A missing dialog and a failed call give the same empty string.
    if (!dialog_ || dialog_->GetSelectedFilename(&name) != kxmp::MP_OK)
        return {};
    return name.str();
}

void OkCancelDialog::SetTitle(const std::string& title)
{
    if (dialog_)
        dialog_->SetTitle(title.c_str());
}

void OkCancelDialog::SetText(const std::string& text)
{
    if (dialog_)
        dialog_->SetText(text.c_str());
}

void PopupMenu::AddItem(const std::string& text, int32_t id, int32_t flags)
{
    if (dialog_)
        dialog_->AddItem(text.c_str(), id, flags);
}

void PopupMenu::SetAlignment(int32_t alignment)
{
    if (dialog_)
        dialog_->SetAlignment(alignment);
}

int32_t PopupMenu::GetSelectedId() const
{
    return dialog_ ? dialog_->GetSelectedId() : -1;
}

} // namespace KxmpGui
