/*
 * Exercises the kx::os file functions on real files: type checks, whole-file reads, atomic writes,
 * path checks, directory listing and folder creation. Each test builds its files in a temporary
 * folder of its own and compares results, file contents and modes with what it expects. The
 * program replaces umask() with a counting version, and the ownership test compares that count
 * before and after a write. That test also runs its unprivileged writes in a forked child, which
 * sends its result back as text through a pipe, so the test process keeps its own user and umask.
 */
#include "os/FileSystem.h"

#include "common/FileSizeLimit.h"
#include "foundation/support/path_temp_folder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

// Every umask() call of this program comes here, so a test sees whether a write set the
// process-wide umask (for a moment another thread would create files with it).
namespace {
std::atomic<int> umaskCalls{0};
}
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    // Goes straight to the kernel, because a call to umask() here would come back to this same
    // function.
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

using namespace kx::os;
namespace fs = std::filesystem;

TEST(FileSystem, RegularFileMeansRegularFile)
{
    kx_test::TempFolder tmp;
    const std::string file = tmp.write("f.txt", "x");
    tmp.makeFolder("dir");
    fs::create_symlink(file, tmp / "link");
    fs::create_symlink(tmp / "missing", tmp / "dangling");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    // A link counts as what it points to, so "link" passes, while "dangling" has no target and
    // fails like a missing file.
    const std::pair<std::string, bool> cases[] = {
        {"f.txt", true}, {"link", true}, {"dir", false}, {"dangling", false}, {"fifo", false}, {"nothing", false},
    };
    for (const auto& [name, regular] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isRegularFile(tmp / name), regular);
    }
    EXPECT_FALSE(isRegularFile(""));
    EXPECT_TRUE(isDirectory(tmp / "dir"));
    EXPECT_FALSE(isDirectory(file));
}

TEST(FileSystem, ReadWholeFileRefusesWhatIsNotAFile)
{
    kx_test::TempFolder tmp;
    std::string big(200000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, so the data holds zeros
    // and newlines that a text-style read could stop at or change.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    tmp.write("big.bin", big);
    tmp.write("empty", "");
    tmp.makeFolder("dir");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    // Old content in the buffer shows whether a read replaces what was there or appends to it.
    std::string bytes = "stale";
    EXPECT_EQ(readWholeFile(tmp / "big.bin", bytes), ReadResult::ok);
    EXPECT_EQ(bytes, big);
    // An empty file is a successful read of no bytes, distinct from a missing one.
    EXPECT_EQ(readWholeFile(tmp / "empty", bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(readWholeFile(tmp / "nothing", bytes), ReadResult::notFound);
    EXPECT_EQ(readWholeFile(tmp / "dir", bytes), ReadResult::notRegularFile);
    // Would block for ever waiting for a writer if opened plainly.
    EXPECT_EQ(readWholeFile(tmp / "fifo", bytes), ReadResult::notRegularFile);
    EXPECT_TRUE(bytes.empty());
}

TEST(FileSystem, ReadWholeFileRefusesFilesAboveTheCap)
{
    kx_test::TempFolder tmp;
    tmp.write("ten", "0123456789");
    std::string bytes = "stale";
    // The cap is inclusive: ten bytes pass with a cap of 10 and are refused with a cap of 9.
    EXPECT_EQ(readWholeFile(tmp / "ten", bytes, 10), ReadResult::ok);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(readWholeFile(tmp / "ten", bytes, 9), ReadResult::tooLarge);
    // The buffer held the ten digits from the read before, so a refused read must have cleared it.
    EXPECT_TRUE(bytes.empty());
}

// Only names in the folder, without the temporary files a write may have left.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    // Nothing is filtered out, which is how a leftover temporary file would show up.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystem, AtomicWriteReplacesWholeOrNotAtAll)
{
    kx_test::TempFolder tmp;
    const std::string path = tmp / "preset.xml";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "first", &error)) << error;
    std::string bytes;
    ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 for a moment and put straight
    // back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets 0644 less the umask bits: 0644 under 022, 0600 under 077.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

    ASSERT_TRUE(writeFileAtomically(path, "second, longer", &error)) << error;
    ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "second, longer");

    // A write that fails half way (the file-size limit stops it after 8 bytes) is
    // reported, and the old file stays whole with no temporary file beside it.
    {
        // The limit object lives only in this block, around the one write that has to fail; 4096
        // bytes are far more than the 8 allowed.
        kx_test::FileSizeLimit limit(8);
        EXPECT_FALSE(writeFileAtomically(path, std::string(4096, 'x'), &error));
    }
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "second, longer");
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"preset.xml"});

    // Three targets that cannot be written: a missing parent folder, an existing directory and an
    // empty path. The last also leaves out the optional error argument.
    EXPECT_FALSE(writeFileAtomically(tmp / "no/folder/x", "x", &error));
    tmp.makeFolder("dir");
    EXPECT_FALSE(writeFileAtomically(tmp / "dir", "x", &error));
    EXPECT_FALSE(writeFileAtomically("", "x"));
    // Listed again to show that the refused writes left nothing behind either.
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"dir", "preset.xml"}));
}

// The user a child process writes as: "nobody" when this process is root (root ignores file
// modes, so a write-protected file would not be protected from it), else this user.
struct PlainUser {
    // These defaults stand when the process is not root; the constructor replaces them only for
    // root.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    PlainUser()
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        // 65534 is the customary number for "nobody" and serves when the user database has no such
        // entry.
        uid = nobody != nullptr ? nobody->pw_uid : 65534;
        gid = nobody != nullptr ? nobody->pw_gid : 65534;
    }
};

// Runs `body` in a child process as the plain user with the umask given; its answer comes
// back as text ("cannot drop root" when the child could not become that user).
std::string asPlainUser(const PlainUser& user, mode_t mask, const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    // The child works on a copy of this process's memory, so a change of user, umask or counter
    // there does not reach the parent. That is why the answer has to travel through the pipe.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string answer;
        // The order matters: groups go first and the user last, since after setuid() the process
        // no longer has the right to change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
            answer = "cannot drop root";
        } else {
            ::umask(mask);
            answer = body();
        }
        // write() may take only part of the data, so the loop carries on from where it stopped.
        for (size_t at = 0; at < answer.size();) {
            const ssize_t n = ::write(pipeFds[1], answer.data() + at, answer.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    // Reading ends when no write end of the pipe is open, so the parent had to close its own copy
    // first. Reading before waitpid() also keeps a child with a long answer from blocking on a
    // full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

TEST(FileSystem, AReplacedFileKeepsModeAndOwnerAndAProtectedOneIsKept)
{
    const bool root = ::geteuid() == 0;
    const PlainUser plain;
    enum Writer { plainUser, rootUser };
    enum Owner { writer, other, none };
    // The umask shapes new files only. A replaced file keeps its exact mode: 0664 under umask 022
    // would drop to 0644 if the mask were applied. Refused rows expect the old mode, and their
    // answer is the full error text.
    const struct {
        const char* name;
        Writer who;
        mode_t umask;
        Owner owner;      // of the file there before; none: a new file
        mode_t mode;      // of the file there before
        const char* answer;
        mode_t modeAfter;
    } rows[] = {
        {"new file, umask 022", plainUser, 022, none, 0, "ok", 0644},
        {"new file, umask 077", plainUser, 077, none, 0, "ok", 0600},
        {"new file, umask 0", plainUser, 0, none, 0, "ok", 0644},
        {"0664 kept under umask 022", plainUser, 022, writer, 0664, "ok", 0664},
        {"0600 kept under umask 077", plainUser, 077, writer, 0600, "ok", 0600},
        {"0751 kept under umask 0", plainUser, 0, writer, 0751, "ok", 0751},
        {"write-protected: refused as a direct open is", plainUser, 022, writer, 0444,
         "cannot open the file for writing: Permission denied", 0444},
        {"another user's file open to all: its owner cannot be kept", plainUser, 022, other, 0666,
         "cannot keep the file's owner: Operation not permitted", 0666},
        {"root replaces another user's file: owner kept", rootUser, 022, other, 0640, "ok", 0640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Another owner than the writer takes root to set up.
        if (!root && (row.who == rootUser || row.owner == other)) {
            std::printf("skipped without root: %s\n", row.name);
            continue;
        }
        kx_test::TempFolder tmp;
        // The folder is the writer's, so only the file's own mode and owner stand in the way.
        const std::string folder = tmp.makeFolder("presets");
        // The plain user has to pass through the outer folder to reach the inner one.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), plain.uid, plain.gid), 0);
        const std::string path = folder + "/Pad.vstpreset";
        const uid_t writerUid = row.who == plainUser ? plain.uid : 0;
        // Without an earlier file this stays the writer, who is then the expected owner of the new
        // file.
        uid_t ownerBefore = writerUid;
        gid_t groupBefore = row.who == plainUser ? plain.gid : 0;
        if (row.owner != none) {
            tmp.write("presets/Pad.vstpreset", "old");
            if (row.owner == other) {
                // "Other" is whichever of root and the plain user is not writing.
                ownerBefore = row.who == plainUser ? 0 : plain.uid;
                groupBefore = row.who == plainUser ? 0 : plain.gid;
            }
            ASSERT_EQ(::chown(path.c_str(), ownerBefore, groupBefore), 0);
            ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        }

        const auto write = [&] {
            std::string error;
            // Counted around the write alone, so the umask() call that sets up the row is left
            // out. In a child this reads the child's own copy of the counter.
            const int calls = umaskCalls;
            const bool written = writeFileAtomically(path, "new", &error);
            if (umaskCalls != calls)
                return std::string("the umask was set");
            return written ? std::string("ok") : error;
        };
        std::string answer;
        if (row.who == plainUser) {
            answer = asPlainUser(plain, row.umask, write);
        } else {
            // Root rows write in this process, so the umask has to be restored before the next
            // row.
            const mode_t saved = ::umask(row.umask);
            answer = write();
            ::umask(saved);
        }
        EXPECT_EQ(answer, row.answer);

        std::string bytes;
        ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
        // Any answer but "ok" must leave the old contents untouched.
        EXPECT_EQ(bytes, answer == "ok" ? "new" : "old");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask 07777 takes in the set-user, set-group and sticky bits, so a write that added
        // one of them would fail here.
        EXPECT_EQ(st.st_mode & 07777, row.modeAfter) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, ownerBefore);
        EXPECT_EQ(st.st_gid, groupBefore);
        EXPECT_EQ(listing(folder), std::vector<std::string>{"Pad.vstpreset"}) << "no temporary file is left";
    }
}

TEST(FileSystem, AtomicWriteTakesEveryLegalName)
{
    kx_test::TempFolder tmp;
    // ".vstpreset" is 10 bytes, so 245 letters make 255, the usual limit for one name. A temporary
    // name made by adding to that one would be too long. The literal with \xFF is split in two
    // because the "b" after it would otherwise be read as another hex digit.
    const struct {
        const char* name;
        std::string file;
        bool written;
    } rows[] = {
        {"248 bytes", std::string(238, 'a') + ".vstpreset", true},
        {"255 bytes, the longest", std::string(245, 'b') + ".vstpreset", true},
        {"256 bytes", std::string(246, 'c') + ".vstpreset", false},
        {"bytes that are not UTF-8", "bad\xFF" "byte.vstpreset", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(writeFileAtomically(tmp / row.file, "x", &error), row.written) << error;
        // Replacing works as well as making.
        EXPECT_EQ(writeFileAtomically(tmp / row.file, "y", &error), row.written) << error;
        if (!row.written) {
            EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
        }
    }
    // Sorted by bytes, "bad..." comes between the run of a's and the run of b's.
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{std::string(238, 'a') + ".vstpreset",
                                                             "bad\xFF" "byte.vstpreset",
                                                             std::string(245, 'b') + ".vstpreset"}));
}

TEST(FileSystem, NamesThatWouldLeaveTheirFolderAreRefused)
{
    // Only a whole component of dots is refused, so "..a" passes. Empty components, backslashes
    // and control characters are refused too, even where the path would stay inside.
    const std::pair<const char*, bool> names[] = {
        {"a.png", true}, {"skin/knob.png", true}, {"..a", true}, {"a b", true},
        {"", false}, {".", false}, {"..", false}, {"../x", false}, {"a/../../x", false},
        {"/etc/passwd", false}, {"a//b", false}, {"a/./b", false}, {"a/", false},
        {"a\\..\\b", false}, {"a\nb", false}, {"a\x7f", false},
    };
    for (const auto& [name, safe] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isSafeRelativePath(name), safe);
    }
    // A plain file name is a single component, so the slash that a relative path may contain is
    // refused here.
    EXPECT_FALSE(isPlainFileName("a/b"));
    EXPECT_TRUE(isPlainFileName("a.b"));
}

TEST(FileSystem, ResolveInsideFolderFollowsLinksAndStaysInside)
{
    kx_test::TempFolder tmp;
    const std::string folder = tmp.makeFolder("res");
    tmp.write("res/in.txt", "in");
    tmp.write("res/sub/deep.txt", "deep");
    tmp.write("secret.txt", "secret");
    // "escape" has a harmless name but points outside the folder, so only following the link
    // reveals it; "alias" stays inside.
    fs::create_symlink(tmp / "secret.txt", folder + "/escape");
    fs::create_symlink(folder + "/in.txt", folder + "/alias");

    EXPECT_EQ(resolveInsideFolder(folder, "in.txt"), folder + "/in.txt");
    // A trailing slash on the folder does not double up in the result.
    EXPECT_EQ(resolveInsideFolder(folder + "/", "sub/deep.txt"), folder + "/sub/deep.txt");
    // The result is the path as asked for, not the link's target; an empty string means refused or
    // not found.
    EXPECT_EQ(resolveInsideFolder(folder, "alias"), folder + "/alias");
    EXPECT_EQ(resolveInsideFolder(folder, "escape"), "");
    EXPECT_EQ(resolveInsideFolder(folder, "../secret.txt"), "");
    EXPECT_EQ(resolveInsideFolder(folder, "missing.txt"), "");
    EXPECT_EQ(resolveInsideFolder("", "in.txt"), "");

    EXPECT_TRUE(isBelowFolder("/a/b", "/a"));
    // A shared prefix is not enough: "/ab" begins with "/a" but is not inside it. Nor is a folder
    // below itself.
    EXPECT_FALSE(isBelowFolder("/ab", "/a"));
    EXPECT_FALSE(isBelowFolder("/a", "/a"));
    EXPECT_TRUE(isBelowFolder("/a", "/"));
}

TEST(FileSystem, DirectoryReaderTypesAndLstatFallback)
{
    kx_test::TempFolder tmp;
    tmp.write("d/file", "x");
    tmp.makeFolder("d/sub");
    fs::create_symlink(tmp / "d/file", tmp / "d/link");

    std::map<std::string, EntryType> seen;
    {
        DirectoryReader reader(tmp / "d");
        ASSERT_TRUE(reader.isOpen());
        DirectoryEntry entry;
        while (reader.next(entry))
            seen[entry.name] = entry.type;
    }
    // Links are not followed here, so a link to a regular file is "other", unlike in
    // isRegularFile(). The dot entries are passed on, so callers see them too.
    const std::map<std::string, EntryType> expected = {
        {".", EntryType::directory}, {"..", EntryType::directory}, {"file", EntryType::regularFile},
        {"sub", EntryType::directory}, {"link", EntryType::other},
    };
    EXPECT_EQ(seen, expected);

    // File systems that report DT_UNKNOWN: the type comes from lstat, so a
    // link is still not a regular file.
    const int fd = ::open((tmp / "d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // "gone" does not exist, so its type cannot be looked up and falls back to "other".
    const std::pair<const char*, EntryType> unknown[] = {
        {"file", EntryType::regularFile}, {"sub", EntryType::directory},
        {"link", EntryType::other}, {"gone", EntryType::other},
    };
    for (const auto& [name, type] : unknown) {
        SCOPED_TRACE(name);
        // DT_UNKNOWN is passed by hand, so the fallback runs even where the file system reports
        // real types. Names are looked up relative to the open folder.
        EXPECT_EQ(classifyEntry(fd, name, DT_UNKNOWN), type);
    }
    ::close(fd);

    DirectoryReader missing(tmp / "nope");
    DirectoryEntry entry;
    // A reader on a missing folder can still be asked for entries; it reports the end at once.
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.next(entry));
}

TEST(FileSystem, MakeDirectoryReportsTheOutcome)
{
    kx_test::TempFolder tmp;
    EXPECT_TRUE(makeDirectory(tmp / "new"));
    EXPECT_TRUE(makeDirectory(tmp / "new")); // exists already
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The folder gets 0775 less the umask bits, for example 0755 under 022.
    EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);
    tmp.write("file", "x");
    // An existing directory counts as success, but a regular file of that name does not, and
    // missing parents are not created.
    EXPECT_FALSE(makeDirectory(tmp / "file"));
    EXPECT_FALSE(makeDirectory(tmp / "no/parent"));
}

} // namespace
