#include "os/FileSystem.h"

#include "common/FileSizeLimit.h"
#include "foundation/support/path_temp_folder.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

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
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    tmp.write("big.bin", big);
    tmp.write("empty", "");
    tmp.makeFolder("dir");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    std::string bytes = "stale";
    EXPECT_EQ(readWholeFile(tmp / "big.bin", bytes), ReadResult::ok);
    EXPECT_EQ(bytes, big);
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
    EXPECT_EQ(readWholeFile(tmp / "ten", bytes, 10), ReadResult::ok);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(readWholeFile(tmp / "ten", bytes, 9), ReadResult::tooLarge);
    EXPECT_TRUE(bytes.empty());
}

// Only names in the folder, without the temporary files a write may have left.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

    ASSERT_TRUE(writeFileAtomically(path, "second, longer", &error)) << error;
    ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "second, longer");

    // A write that fails half way (the file-size limit stops it after 8 bytes) is
    // reported, and the old file stays whole with no temporary file beside it.
    {
        kx_test::FileSizeLimit limit(8);
        EXPECT_FALSE(writeFileAtomically(path, std::string(4096, 'x'), &error));
    }
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    ASSERT_EQ(readWholeFile(path, bytes), ReadResult::ok);
    EXPECT_EQ(bytes, "second, longer");
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"preset.xml"});

    EXPECT_FALSE(writeFileAtomically(tmp / "no/folder/x", "x", &error));
    tmp.makeFolder("dir");
    EXPECT_FALSE(writeFileAtomically(tmp / "dir", "x", &error));
    EXPECT_FALSE(writeFileAtomically("", "x"));
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"dir", "preset.xml"}));
}

TEST(FileSystem, NamesThatWouldLeaveTheirFolderAreRefused)
{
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
    fs::create_symlink(tmp / "secret.txt", folder + "/escape");
    fs::create_symlink(folder + "/in.txt", folder + "/alias");

    EXPECT_EQ(resolveInsideFolder(folder, "in.txt"), folder + "/in.txt");
    EXPECT_EQ(resolveInsideFolder(folder + "/", "sub/deep.txt"), folder + "/sub/deep.txt");
    EXPECT_EQ(resolveInsideFolder(folder, "alias"), folder + "/alias");
    EXPECT_EQ(resolveInsideFolder(folder, "escape"), "");
    EXPECT_EQ(resolveInsideFolder(folder, "../secret.txt"), "");
    EXPECT_EQ(resolveInsideFolder(folder, "missing.txt"), "");
    EXPECT_EQ(resolveInsideFolder("", "in.txt"), "");

    EXPECT_TRUE(isBelowFolder("/a/b", "/a"));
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
    const std::map<std::string, EntryType> expected = {
        {".", EntryType::directory}, {"..", EntryType::directory}, {"file", EntryType::regularFile},
        {"sub", EntryType::directory}, {"link", EntryType::other},
    };
    EXPECT_EQ(seen, expected);

    // File systems that report DT_UNKNOWN: the type comes from lstat, so a
    // link is still not a regular file.
    const int fd = ::open((tmp / "d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::pair<const char*, EntryType> unknown[] = {
        {"file", EntryType::regularFile}, {"sub", EntryType::directory},
        {"link", EntryType::other}, {"gone", EntryType::other},
    };
    for (const auto& [name, type] : unknown) {
        SCOPED_TRACE(name);
        EXPECT_EQ(classifyEntry(fd, name, DT_UNKNOWN), type);
    }
    ::close(fd);

    DirectoryReader missing(tmp / "nope");
    DirectoryEntry entry;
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
    EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);
    tmp.write("file", "x");
    EXPECT_FALSE(makeDirectory(tmp / "file"));
    EXPECT_FALSE(makeDirectory(tmp / "no/parent"));
}

} // namespace
