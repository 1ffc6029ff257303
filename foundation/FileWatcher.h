#pragma once
// Folder watching. This platform watches nothing: Start only keeps the callback,
// which is never called. The controller starts one for its preset folder and
// rescans on its own when the user saves or deletes a preset.
#include <functional>
#include <string>

namespace kx::foundation {

class FileWatcher {
public:
    // UI thread.
    void Start(const std::wstring& folder, std::function<void()> callback)
    {
        folder_ = folder;
        callback_ = std::move(callback);
    }

private:
    std::wstring folder_;
    std::function<void()> callback_;
};

} // namespace kx::foundation
