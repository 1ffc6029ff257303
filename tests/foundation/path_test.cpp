/*
 * Exercises path text handling and file system helpers. The join and split tests are pure string
 * tables, with joins and extensions checked in narrow and wide form so that both must agree. The
 * file, folder and search tests create real entries in a kx_test::TempFolder and compare what the
 * helpers report; accented names there catch a broken UTF-8 conversion. The use of umask() and
 * /proc ties the tests to Linux.
 */
#include "foundation/FileFinder.h"
#include "foundation/FilePaths.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/kxmp_dynamic_linking.h"
#include "support/path_temp_folder.h"

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

namespace fs = std::filesystem;

TEST(PathJoin, CombineRules)
{
    struct Case {
        const char* folder;
        const char* file;
        const char* combined; // combinePathAndFile
        const char* imp;      // combine_path_and_file_imp
    };
    // combinePathAndFile drops one leading separator from the file, then adds one only if the
    // folder is not empty and does not end in one: "a" + "//b" gives "a//b". The _imp variant
    // leaves the file as it is, so the same pair gives "a///b".
    const Case cases[] = {
        {"a/", "/b", "a/b", "a//b"},   {"", "b", "b", "b"},          {"a", "/b", "a/b", "a//b"},
        {"a", "b", "a/b", "a/b"},      {"a\\", "\\b", "a\\b", "a\\\\b"}, {"a", "//b", "a//b", "a///b"},
        {"", "/b", "b", "/b"},         {"a", "", "a/", "a/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.file);
        EXPECT_EQ(combinePathAndFile(std::string(c.folder), std::string(c.file)), c.combined);
        EXPECT_EQ(combine_path_and_file_imp(std::string(c.folder), std::string(c.file)), c.imp);
        EXPECT_EQ(combinePathAndFile(Utf8ToWstring(c.folder), Utf8ToWstring(c.file)), Utf8ToWstring(c.combined));
        EXPECT_EQ(combine_path_and_file_imp(Utf8ToWstring(c.folder), Utf8ToWstring(c.file)), Utf8ToWstring(c.imp));
    }
}

TEST(PathSplit, ExtensionAndDecomposition)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* name;
        const char* folder;
    };
    // A dot counts only after the last slash or backslash and not as the first character of the
    // name, so "/x.y/z" and ".hidden" have no extension. The last such dot splits: "a.b.c" gives
    // "a.b" and "c". The extension is lowercased, the name keeps its case, and the folder keeps
    // its trailing separator.
    const Case cases[] = {
        {"/x/Y.TXT", "txt", "Y", "/x/"},
        {"/x.y/z", "", "z", "/x.y/"},
        {".hidden", "", ".hidden", ""},
        {"/p/q/name.vstpreset", "vstpreset", "name", "/p/q/"},
        {"C:\\p\\A.XmlPreset", "xmlpreset", "A", "C:\\p\\"},
        {"a.b.c", "c", "a.b", ""},
        {"file.", "", "file", ""},
        {"noext", "", "noext", ""},
        {"dir/", "", "", "dir/"},
        {"", "", "", ""},
        {"/\xC3\xA9t\xC3\xA9.WAV", "wav", "\xC3\xA9t\xC3\xA9", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetExtension(std::string(c.path)), c.extension);
        EXPECT_EQ(GetExtension(Utf8ToWstring(c.path)), Utf8ToWstring(c.extension));
        // Filled with junk so that an output left untouched for an empty result shows up.
        std::wstring name = L"old", folder = L"old", extension = L"old";
        decompose_filename(Utf8ToWstring(c.path), name, folder, extension);
        EXPECT_EQ(name, Utf8ToWstring(c.name));
        EXPECT_EQ(folder, Utf8ToWstring(c.folder));
        EXPECT_EQ(extension, Utf8ToWstring(c.extension));
    }
}

TEST(PathFiles, FileExistsMeansRegularFile)
{
    kx_test::TempFolder tmp;
    const std::string file = tmp.write("\xC3\xA9t\xC3\xA9.txt", "x");
    tmp.makeFolder("folder");
    EXPECT_TRUE(FileExists(Utf8ToWstring(file)));
    EXPECT_FALSE(FileExists(Utf8ToWstring(tmp / "folder")));
    EXPECT_FALSE(FileExists(Utf8ToWstring(tmp / "missing")));
    EXPECT_FALSE(FileExists(L""));
}

TEST(PathFiles, CreateFolderRecursiveMakesEveryParent)
{
    kx_test::TempFolder tmp;
    const std::wstring deep = Utf8ToWstring(tmp / "a/b\xC3\xA9/c");
    EXPECT_TRUE(CreateFolderRecursive(deep));
    EXPECT_TRUE(fs::is_directory(tmp / "a/b\xC3\xA9/c"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    // umask() can only be read by setting it, hence the set and restore. A mask of 022 turns 0775
    // into 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);

    EXPECT_TRUE(CreateFolderRecursive(deep + L"/")); // exists already, trailing separator
    tmp.write("file", "x");
    EXPECT_FALSE(CreateFolderRecursive(Utf8ToWstring(tmp / "file/below")));
}

// Gathers names and folder flags into a set, as the order in which a directory lists its entries
// is not fixed.
std::set<std::pair<std::string, bool>> listAll(const std::string& searchText)
{
    std::set<std::pair<std::string, bool>> items;
    for (FileFinder it(searchText); !it.done(); it.next()) {
        // folder() ends in a separator; it is cut off so that the join has to put it back.
        EXPECT_EQ(it->fullPath, combinePathAndFile(it.folder().substr(0, it.folder().size() - 1), it->filename));
        items.insert({it->filename, it->isFolder});
    }
    return items;
}

TEST(PathFileFinder, FiltersRegularFilesByExactExtension)
{
    kx_test::TempFolder tmp;
    for (const char* name : {"a.vstpreset", "b.VSTPRESET", "c.txt", "d.x.vstpreset", "vstpreset"})
        tmp.write(std::string("p/") + name, "x");
    tmp.makeFolder("p/sub.vstpreset.d");
    fs::create_symlink(tmp / "p/a.vstpreset", tmp / "p/link.txt");

    using Set = std::set<std::pair<std::string, bool>>;
    // These four show up in both searches, since the extension is tested on regular files only.
    // The symlink is flagged true though it points to a file, so the flag amounts to "not a
    // regular file".
    const Set folders = {{".", true}, {"..", true}, {"sub.vstpreset.d", true}, {"link.txt", true}};
    Set filtered = folders;
    // b.VSTPRESET drops out on case, and vstpreset for lack of a dot.
    filtered.insert({{"a.vstpreset", false}, {"d.x.vstpreset", false}});
    EXPECT_EQ(listAll(tmp / "p/*.vstpreset"), filtered);

    Set all = folders;
    all.insert({{"a.vstpreset", false}, {"b.VSTPRESET", false}, {"c.txt", false}, {"d.x.vstpreset", false}, {"vstpreset", false}});
    EXPECT_EQ(listAll(tmp / "p/"), all);

    FileFinder missing(tmp / "nothing/*.vstpreset");
    EXPECT_TRUE(missing.done());
    FileFinder nullText(static_cast<const char*>(nullptr));
    EXPECT_TRUE(nullText.done());
    EXPECT_EQ(FileFinder("/a/b/*.fxp").filter(), "fxp");
    EXPECT_EQ(FileFinder("/a/b/*.fxp").folder(), "/a/b/");
}

TEST(PathOwnLibrary, DllFilenameIsThisProgram)
{
    const std::wstring path = MP_GetDllFilename();
    ASSERT_FALSE(path.empty());
    // equivalent() compares the file itself, not the spelling of the path, and /proc/self/exe
    // leads to the running test program.
    EXPECT_TRUE(fs::equivalent(WStringToUtf8(path), "/proc/self/exe"));
}

} // namespace
