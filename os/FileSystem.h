#pragma once
// Small POSIX file-system helpers. Paths are bytes (UTF-8 or not). Names that come from files
// (resource names, preset names) are untrusted: isSafeRelativePath and
// resolveInsideFolder keep them inside their folder.
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kx::os {

// A regular file, or a link to one; not a folder, device or pipe.
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);

// mkdir with `mode`; true when the folder exists afterwards (made now or before).
bool makeDirectory(const std::string& path, mode_t mode = 0775);

enum class ReadResult { ok, notFound, notRegularFile, readError, tooLarge };
// Reads a whole regular file into `bytes` (cleared first). Pipes and devices are
// refused without blocking; a file of more than maxBytes is refused before it is read
// (tooLarge, `bytes` empty).
ReadResult readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes = SIZE_MAX);

// Writes `bytes` to a new file in the target's folder and renames it over `path`, so the
// file at `path` is either the old one, whole, or the new one, whole. A file that exists is
// replaced only when it could be opened for writing (a write-protected one is refused with
// the reason that open gives), and the new one keeps its mode and owner (refused when the
// owner cannot be kept); a new file gets mode 0644 less the umask. The temporary file has a
// short name of its own (".kx-" and 16 hexadecimal digits), so any legal name can be
// written, and is made with its final mode; the process's umask is never changed. False,
// with the reason in `error` when given, on any failure; the temporary file is then removed.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// One path component: not empty, not "." or "..", no '/', '\\' or control character.
bool isPlainFileName(std::string_view name);
// A relative path whose every component is plain (so "a/b.png" passes, "../x",
// "/x", "a//b" and "a/./b" do not).
bool isSafeRelativePath(std::string_view path);

// realpath, or empty when the path does not exist.
std::string canonicalPath(const std::string& path);
// True when `child` lies strictly below `folder` (both canonical).
bool isBelowFolder(const std::string& child, const std::string& folder);
// folder + "/" + relative, after checking the name and that the existing target,
// with every link resolved, stays below the folder. Empty when refused or missing.
std::string resolveInsideFolder(const std::string& folder, const std::string& relative);

enum class EntryType { regularFile, directory, other };

struct DirectoryEntry {
    std::string name;
    EntryType type = EntryType::other;
};

// The type of entry `name` of the open folder `dirFd`, from readdir's d_type or,
// when that is DT_UNKNOWN, from lstat.
EntryType classifyEntry(int dirFd, const char* name, unsigned char dType);

// Lists a folder. Entry types come from readdir, or from lstat where the file
// system does not report them (so a link is never taken for a regular file).
class DirectoryReader {
public:
    explicit DirectoryReader(const std::string& path);
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // The next entry ("." and ".." included); false at the end.
    bool next(DirectoryEntry& entry);

private:
    DIR* dir_ = nullptr;
};

} // namespace kx::os
