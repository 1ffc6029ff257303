#include "os/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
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

ReadResult readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes)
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
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::tooLarge;
    }
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // The file may have grown since fstat.
            if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
                ::close(fd);
                bytes.clear();
                return ReadResult::tooLarge;
            }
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

namespace {

std::string systemError(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// ".kx-" and 16 hexadecimal digits of randomness.
std::string temporaryName()
{
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Early in boot: any number will do, O_EXCL keeps another file safe.
        static std::atomic<uint64_t> counter{0};
        random = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr)) ^ ++counter;
    }
    char name[24];
    std::snprintf(name, sizeof name, ".kx-%016llx", static_cast<unsigned long long>(random));
    return name;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    const auto fail = [error](const char* what, int code) {
        if (error != nullptr)
            *error = systemError(what, code);
        return false;
    };
    if (path.empty() || path.back() == '/')
        return fail("no file name", EINVAL);
    if (isDirectory(path))
        return fail("cannot replace a folder", EISDIR);

    // A file that is there already is replaced only where opening it for writing would
    // work (so a write-protected file stays), and the new one takes its mode and owner.
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing) {
        const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            return fail("cannot open the file for writing", errno);
        ::close(probe);
    }
    const mode_t mode = replacing ? old.st_mode & 0777 : 0644;

    // Same folder as the target, so the rename never crosses file systems; a short name, so
    // a target of 255 bytes still has room beside it; a leading dot keeps a left-over file
    // out of the preset listings. open() applies the umask to a new file's mode as mkdir
    // does, and the mode is never wider than the final one.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = folder + temporaryName();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail("cannot create a file in the folder", errno);
    const auto discard = [&](const char* what, int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(what, code);
    };
    if (replacing) {
        // Another owner or group needs the right to give files away (root), else the file
        // would change hands: then it is left alone. The umask may have taken bits of the
        // old mode.
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            return discard("cannot create a file in the folder", errno);
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return discard("cannot keep the file's owner", errno);
        if (::fchmod(fd, mode) != 0)
            return discard("cannot keep the file's mode", errno);
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return discard("cannot write the file", errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail("cannot write the file", code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail("cannot replace the file", code);
    }
    return true;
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
