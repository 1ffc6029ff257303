#pragma once
// Lists a folder, optionally keeping only regular files of one extension.
//
//   for (FileFinder it(folder + "*.wav"); !it.done(); it.next())
//       if (!it->isFolder) use(it->fullPath);
//
// Entries that are not regular files (folders, including "." and "..", links,
// devices) always pass the filter and are flagged isFolder. Entries come in the
// order the file system gives them. Paths are bytes (UTF-8 or not).
#include "os/FileSystem.h"

#include <string>

namespace kx::foundation {

class FileFinder {
public:
    struct FileFinderItem {
        std::string filename;
        std::string fullPath;
        bool isFolder = false;
    };

    // searchText: folder + "*." + extension (the folder ending in a separator), or
    // a folder alone to list without filter. Done at once when the folder cannot
    // be opened or holds no matching entry.
    explicit FileFinder(const char* searchText);
    explicit FileFinder(const std::string& searchText) : FileFinder(searchText.c_str()) {}

    bool done() const { return done_; }
    void next();
    const FileFinderItem& currentItem() const { return current_; }
    const FileFinderItem& operator*() const { return current_; }
    const FileFinderItem* operator->() const { return &current_; }

    const std::string& folder() const { return folder_; }
    const std::string& filter() const { return filter_; }

private:
    bool matches(const os::DirectoryEntry& entry) const;

    std::string folder_;
    std::string filter_;
    os::DirectoryReader reader_;
    FileFinderItem current_;
    bool done_ = true;
};

} // namespace kx::foundation
