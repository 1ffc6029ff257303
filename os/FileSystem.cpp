#include "os/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::os {

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    return errno == EEXIST && isDirectory(path);
}

ReadResult readWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::notFound : ReadResult::readError;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::notRegularFile;
    }
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            bytes.clear();
            return ReadResult::readError;
        }
    }
    ::close(fd);
    return ReadResult::ok;
}

bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    for (;;) {
        const size_t slash = path.find('/');
        if (!isPlainFileName(path.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

std::string canonicalPath(const std::string& path)
{
    if (path.empty())
        return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isBelowFolder(const std::string& child, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return child.size() > 1 && child.front() == '/';
    return child.size() > folder.size() + 1 && child.compare(0, folder.size(), folder) == 0
        && child[folder.size()] == '/';
}

std::string resolveInsideFolder(const std::string& folder, const std::string& relative)
{
    if (folder.empty() || !isSafeRelativePath(relative))
        return {};
    const std::string joined = folder.back() == '/' ? folder + relative : folder + "/" + relative;
    const std::string target = canonicalPath(joined);
    if (target.empty() || !isBelowFolder(target, canonicalPath(folder)))
        return {};
    return joined;
}

DirectoryReader::DirectoryReader(const std::string& path)
    : dir_(path.empty() ? nullptr : ::opendir(path.c_str()))
{
}

DirectoryReader::~DirectoryReader()
{
    if (dir_)
        ::closedir(dir_);
}

bool DirectoryReader::next(DirectoryEntry& entry)
{
    if (!dir_)
        return false;
    const dirent* d = ::readdir(dir_);
    if (!d)
        return false;
    entry.name = d->d_name;
    entry.type = classifyEntry(::dirfd(dir_), d->d_name, d->d_type);
    return true;
}

EntryType classifyEntry(int dirFd, const char* name, unsigned char dType)
{
    if (dType == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryType::other;
        return S_ISREG(st.st_mode) ? EntryType::regularFile : S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
    }
    return dType == DT_REG ? EntryType::regularFile : dType == DT_DIR ? EntryType::directory : EntryType::other;
}

} // namespace kx::os
