// Resource lookup and resource files on a fixture bundle in a temporary folder.
#include "sdk/gui/KxmpResourceManager.h"
#include "sdk/gui/ProtectedFile.h"

#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "sdk/mp_ptr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kx::foundation;

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first. The temporary stream is closed at the end of its
// statement, so the bytes are in the file when this returns.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Fx.vst3 in a fresh temporary folder; removed afterwards.
class ResourceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kx_resources_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        const fs::path contents = root / "Fx.vst3" / "Contents";
        resources = contents / "Resources";
        // The binary may be empty, since only its place in the folder layout is needed to find the
        // bundle.
        writeFile(contents / "x86_64-linux" / "Fx.so", "");
        // Each file contains its own name, so a test can tell from the size or the bytes which
        // file was opened: beep.wav has 8 bytes.
        for (const char* name : {"dark__knob.png", "default__knob.png", "dark__knob.txt", "default__slider.bmp",
                                 "default__dial.jpg", "default__dial.png", "default__plain", "default__plain.png",
                                 "beep.wav", "pad.sfz", "pad.sf2", "song.mid", "data.xml", "notes",
                                 "C___SE__audio__hit.wav", "dark__meter.png", "C___SE__img__logo.bmp"})
            writeFile(resources / name, name);
        // Targets outside the resource folder that no name may reach.
        writeFile(contents / "secret.wav", "secret");
        // This is where the skin "../x" would lead if it were simply joined with "__knob.png", so
        // that row would find a real file if the check were missing.
        writeFile(contents / "x__knob.png", "outside");
        // The link has a proper skinned name inside the resource folder, but its target lies
        // outside, so checking the name alone is not enough.
        fs::create_symlink(contents / "secret.wav", resources / "default__evil.png");
        writeFile(root / "abs:file.wav", "absolute");

        bundle = std::make_unique<BundleInfo>((contents / "x86_64-linux" / "Fx.so").string());
        ASSERT_TRUE(bundle->hasBundle());
        bundle->setUserPresetFolder(L"/home/u/.vst3/presets/V/P/");
        manager = std::make_unique<KxmpResourceManager>(*bundle);
        // Taken from the bundle and not from root, so that expected paths have the same spelling
        // as the ones the manager builds.
        folder = WStringToUtf8(bundle->getResourceFolder());
    }
    void TearDown() override
    {
        // The manager was built on the bundle and therefore goes first.
        manager.reset();
        bundle.reset();
        fs::remove_all(root);
    }

    fs::path root;
    fs::path resources;
    std::string folder;
    std::unique_ptr<BundleInfo> bundle;
    std::unique_ptr<KxmpResourceManager> manager;
};

} // namespace

TEST_F(ResourceFixture, SearchOrderAndAuthoringToolPaths)
{
    struct Row {
        const char* name;
        const char* skin;
        std::string resource;
        const char* type;
        const char* found; // relative to the resource folder; empty: nothing
    };
    // Skinned types look for skin__name, then default__name; the extension asked for is dropped,
    // the bare name is tried and then the type's extensions in order. In an authoring path ':'
    // becomes '_' and '\' becomes '__', so "C:\SE\audio\hit.wav" turns into
    // "C___SE__audio__hit.wav". For skinned types the part after "skins" also works:
    // "dark\meter.png" gives "dark__meter.png".
    const Row rows[] = {
        {"current skin wins over default", "dark", "knob.png", "Image", "dark__knob.png"},
        {"default skin when the current lacks it", "blue", "knob.png", "png", "default__knob.png"},
        {"extensions in order: .png before .jpg", "dark", "dial.svg", "Image", "default__dial.png"},
        {"later extension when earlier are missing", "dark", "slider", "svg", "default__slider.bmp"},
        {"bare name before any extension", "dark", "plain.png", "Image", "default__plain"},
        {"image metadata is skinned .txt", "dark", "knob", "ImageMeta", "dark__knob.txt"},
        {"audio is not skinned", "dark", "beep.wav", "Audio", "beep.wav"},
        {"audio by extension", "dark", "beep", "wav", "beep.wav"},
        {"instrument tries .sf2 first", "", "pad", "sfz", "pad.sf2"},
        {"MIDI", "", "song.mid", "MIDI", "song.mid"},
        {"unknown type: bare name only", "", "notes.txt", "Text", "notes"},
        {"unknown type drops the extension", "", "data.xml", "Text", ""},
        {"authoring path mangled", "", "C:\\SE\\audio\\hit.wav", "Audio", "C___SE__audio__hit.wav"},
        {"authoring path inside skins", "dark", "C:\\SE\\skins\\dark\\meter.png", "Image", "dark__meter.png"},
        {"authoring path found by another extension", "", "C:\\SE\\img\\logo.png", "Image", "C___SE__img__logo.bmp"},
        {"skins part only for skinned types", "", "C:\\SE\\skins\\dark\\meter.png", "Audio", ""},
        {"name leading out", "", "../secret", "Audio", ""},
        {"skin leading out", "../x", "knob.png", "Image", "default__knob.png"},
        {"skin path leading out of a skins folder", "", "C:\\SE\\skins\\../../secret.wav", "Image", ""},
        {"link pointing out", "dark", "evil.png", "Image", ""},
        {"absolute path with a colon is not opened", "", root.string() + "/abs:file.wav", "Audio", ""},
        {"missing", "dark", "nothing.png", "Image", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kxmp_sdk::MpString result;
        // Old contents must be gone after a miss, so the string starts with some.
        result.setData("stale", 5);
        const int32_t code = manager->RegisterResourceUri(3, row.skin, row.resource.c_str(), row.type, &result);
        const std::string expected = *row.found ? folder + "/" + row.found : "";
        EXPECT_EQ(result.str(), expected);
        EXPECT_EQ(code, *row.found ? 0 : -1);
        // FindResourceU is the same lookup and reports a miss too.
        kxmp_sdk::MpString again;
        EXPECT_EQ(manager->FindResourceU(3, row.skin, row.resource.c_str(), row.type, &again), code);
        EXPECT_EQ(again.str(), expected);
    }
}

TEST_F(ResourceFixture, PresetsFolderAndBadReceivers)
{
    // This special name is answered before any file lookup: skin and type make no difference, and
    // no such file exists in the fixture.
    for (const char* type : {"Image", "Audio", "anything"}) {
        kxmp_sdk::MpString result;
        EXPECT_EQ(manager->FindResourceU(0, "dark", "__nativePresetsFolder", type, &result), 0);
        EXPECT_EQ(result.str(), "/home/u/.vst3/presets/V/P/");
    }
    // A receiver that supports no interface, so no string can be stored in it. It lives on the
    // stack, so its count is a constant and nothing is ever deleted.
    struct NotAString : kxmp::IMpUnknown {
        int32_t queryInterface(const kxmp::MpGuid&, void** out) override
        {
            *out = nullptr;
            return kxmp::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
    } notAString;
    // The beep file exists, so -2 can only come from the receiver. A failed lookup gives -1
    // instead.
    EXPECT_EQ(manager->RegisterResourceUri(0, "", "beep", "Audio", &notAString), -2);
    EXPECT_EQ(manager->RegisterResourceUri(0, "", "beep", "Audio", nullptr), -2);
    kxmp_sdk::MpString result;
    // With a usable receiver, a null name and type count as a plain miss.
    EXPECT_EQ(manager->RegisterResourceUri(0, "", nullptr, nullptr, &result), -1);

    // No bundle: nothing resolves against the working directory.
    BundleInfo nowhere("Fx.so");
    KxmpResourceManager lost(nowhere);
    EXPECT_EQ(lost.FindResourceU(0, "", "beep.wav", "Audio", &result), -1);
}

TEST_F(ResourceFixture, OpenUriGivesMemoryOrDiskFiles)
{
    kxmp::MpPtr<kxmp::IProtectedFile2> file;
    ASSERT_EQ(manager->OpenUri("res://beep.wav", file.put()), 0);
    int64_t size = 0;
    EXPECT_EQ(file->getSize(&size), 0);
    EXPECT_EQ(size, 8); // "beep.wav"

    ASSERT_EQ(manager->OpenUri((folder + "/song.mid").c_str(), file.put()), 0);
    char bytes[16] = {};
    int64_t got = 0;
    // Asking for 16 bytes of an 8-byte file is a success; the count tells how many arrived.
    EXPECT_EQ(file->read(bytes, sizeof bytes, &got), 0);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "song.mid");

    for (const char* uri : {"res://missing.wav", "res://../secret.wav", "res:///etc/passwd", "/nonexistent/x.wav"}) {
        SCOPED_TRACE(uri);
        // Any non-null address will do, since it is only compared and never followed.
        kxmp::IProtectedFile2* raw = reinterpret_cast<kxmp::IProtectedFile2*>(&got); // must be cleared
        EXPECT_EQ(manager->OpenUri(uri, &raw), -1);
        EXPECT_EQ(raw, nullptr);
    }
    EXPECT_EQ(manager->OpenUri(nullptr, file.put()), -1);
}

TEST(ProtectedMemFile, SeeksWithinTheBytesAndReadsOnlyWhatIsThere)
{
    // Byte i has the value i, so the bytes read back show the position they came from.
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes.push_back(static_cast<char>(i));
    // attach takes over the reference that create returned, without adding another.
    kxmp::MpPtr<kxmp::IProtectedFile2> file = kxmp::MpPtr<kxmp::IProtectedFile2>::attach(ProtectedMemFile2::create(bytes));

    struct Row {
        const char* name;
        int64_t offset;
        int32_t origin;
        int32_t result;
        int64_t position;
    };
    // The rows run in order on one file, and seeks from the current position build on the row
    // before: 10, then 10 + 3 = 13, then 13 - 5 = 8; from the end, 20 - 4 = 16. For INT64_MAX from
    // the end, a plain addition to 20 would overflow, so the limit must be applied without it.
    const Row rows[] = {
        {"from start", 10, 0, 0, 10},
        {"from current", 3, 1, 0, 13},
        {"back from current", -5, 1, 0, 8},
        {"from end", -4, 2, 0, 16},
        {"beyond the end stops at the end", 1000, 0, 0, 20},
        {"before the start stops at 0", -1000, 1, 0, 0},
        {"extreme offset", INT64_MAX, 2, 0, 20},
        {"unknown origin", 1, 3, -1, 20},
        {"negative origin", 1, -1, -1, 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t position = -7;
        EXPECT_EQ(file->seek(row.offset, row.origin, &position), row.result);
        // The position is checked only after a successful seek; in the rows with an unknown origin
        // the last number is not used.
        if (row.result == 0) {
            EXPECT_EQ(position, row.position);
        }
    }

    unsigned char out[8] = {};
    int64_t got = -1;
    // The receiver for the new position may be null.
    ASSERT_EQ(file->seek(10, 0, nullptr), 0);
    EXPECT_EQ(file->read(out, 4, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{10, 11, 12, 13}));
    ASSERT_EQ(file->seek(-2, 2, nullptr), 0);
    EXPECT_EQ(file->read(out, 8, &got), 0);
    EXPECT_EQ(got, 2); // only what is left
    // The count is set to 0 even on refusal, so a caller does not see the 2 from the read before.
    EXPECT_EQ(file->read(out, -4, &got), -1); // a negative count reads nothing
    EXPECT_EQ(got, 0);
}

TEST_F(ResourceFixture, DiskFileReadsCloseOnceAndRefuseBadCounts)
{
    const std::string path = folder + "/beep.wav";
    // A raw pointer, because the test itself drives the reference count and the closing.
    ProtectedFile2* file = ProtectedFile2::open(path);
    ASSERT_NE(file, nullptr);
    // The older interface of the same object, with a 32-bit size and a read that reports no count
    // through a pointer.
    kxmp::IProtectedFile* old = file;
    int32_t size32 = 0;
    EXPECT_EQ(old->getSize32(size32), 0);
    EXPECT_EQ(size32, 8);

    char out[4] = {};
    int64_t got = -1;
    EXPECT_EQ(file->read(out, -1, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(old->read(out, -5), -1);
    int64_t position = 0;
    EXPECT_EQ(file->seek(4, 0, &position), 0);
    EXPECT_EQ(position, 4);
    // The refused seek must leave the position at 4, which the next read proves by returning
    // ".wav".
    EXPECT_EQ(file->seek(0, 7, &position), -1);
    EXPECT_EQ(file->read(out, 4, &got), 0);
    EXPECT_EQ(std::string(out, 4), ".wav");

    void* asked = nullptr;
    EXPECT_EQ(file->queryInterface(kxmp::MP_IID_PROTECTED_FILE2, &asked), 0);
    EXPECT_EQ(asked, static_cast<kxmp::IProtectedFile2*>(file));
    // Returns the reference added by the query, so the last release below can reach 0.
    file->release();

    // close, then the last release: the file is closed once (the address
    // sanitizer reports a second fclose as a use after free).
    EXPECT_EQ(old->close(), 0);
    EXPECT_EQ(old->close(), 0);
    // After close the object still exists and answers, but reading fails.
    EXPECT_EQ(file->read(out, 4, &got), -1);
    EXPECT_EQ(file->release(), 0);

    EXPECT_EQ(ProtectedFile2::open(folder + "/missing"), nullptr);
}
