/*
 * Walks a folder entry by entry, splitting the search text once into a folder and an extension
 * filter. The constructor already advances to the first match, so callers test done() before
 * reading an item and call next() after it.
 */
#include "foundation/FileFinder.h"

#include "foundation/FilePaths.h"

namespace kx::foundation {

namespace {

std::string folderPart(const char* searchText)
{
    const std::string text = searchText ? searchText : "";
    const size_t star = text.find("*.");
    return star == std::string::npos ? text : text.substr(0, star);
}

std::string filterPart(const char* searchText)
{
    const std::string text = searchText ? searchText : "";
    const size_t star = text.find("*.");
    return star == std::string::npos ? std::string() : text.substr(star + 2);
}

} // namespace

FileFinder::FileFinder(const char* searchText)
    : folder_(folderPart(searchText))
    , filter_(filterPart(searchText))
    , reader_(folder_)
{
    next();
}

bool FileFinder::matches(const os::DirectoryEntry& entry) const
{
    if (filter_.empty() || entry.type != os::EntryType::regularFile)
        return true;
    const size_t dot = entry.name.rfind('.');
    // Compares what follows the last dot, case included: "kit.old.wav" matches "wav", "kit.WAV"
    // does not.
    return dot != std::string::npos && entry.name.compare(dot + 1, std::string::npos, filter_) == 0;
}

void FileFinder::next()
{
    os::DirectoryEntry entry;
    while (reader_.next(entry)) {
        if (!matches(entry))
            continue;
        std::string base = folder_;
        // Joining adds one separator again, so "/a//" and "x" give "/a/x"; a lone "/" is kept.
        while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
            base.pop_back();
        current_.filename = entry.name;
        current_.fullPath = combinePathAndFile(base, entry.name);
        current_.isFolder = entry.type != os::EntryType::regularFile;
        done_ = false;
        return;
    }
    // current_ still holds the last match here, so only done() tells that the listing has ended.
    done_ = true;
}

} // namespace kx::foundation
