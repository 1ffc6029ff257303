// The preset file formats byte by byte: program files (.fxp), VST 3 preset files read back
// by the SDK's own reader, property-list presets (.aupreset), and files whose lengths and
// offsets do not fit their bytes; and the table that finds a file's format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/UnicodeConversions.h"
#include "foundation/support/path_temp_folder.h"
#include "os/FileSystem.h"
#include "plugin/presets/AuPresetUtil.h"
#include "plugin/presets/PresetFormats.h"
#include "plugin/presets/Vst2PresetUtil.h"
#include "plugin/presets/VstPresetUtil.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace kx::plugin;

namespace {

// A preset XML of exactly `size` bytes.
std::string xmlOfSize(size_t size)
{
    std::string xml = "<?xml version=\"1.0\" ?>\n<Preset pluginId=\"000004d2\" name=\"Pad\">\n";
    const std::string tail = "</Preset>\n";
    // The fixed text takes 73 bytes, 63 before the padding and 10 after it, so a size of 100 gets
    // 27 spaces. A size under 73 would make the unsigned subtraction wrap round to an enormous
    // count.
    xml.append(size - xml.size() - tail.size(), ' ');
    return xml + tail;
}

std::string hex(const std::string& bytes, size_t from, size_t count)
{
    std::string out;
    char b[4];
    for (size_t i = from; i < from + count; ++i) {
        // Without the cast a byte such as FF could be passed as a negative int and print as eight
        // digits, too many for a buffer that holds two digits and a terminator.
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(bytes[i]));
        out += (out.empty() ? "" : " ") + std::string(b);
    }
    return out;
}

std::string readFile(const std::string& path)
{
    std::string bytes;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failed read the test is marked as failed but goes on with whatever is in the string.
    EXPECT_EQ(kx::os::readWholeFile(path, bytes), kx::os::ReadResult::ok) << path;
    return bytes;
}

// ---- program files --------------------------------------------------------------------

TEST(ProgramFile, LayoutByteByByte)
{
    const std::string xml = xmlOfSize(1000);
    // The name is longer than the 27 bytes kept of it, so the cut and the zeros after it can both
    // be checked.
    const std::string name = "A program name of forty characters ......";
    // The top bit makes this id negative as an int32_t, so widening it to eight bytes fills the
    // upper half with FF.
    const auto id = static_cast<int32_t>(0x80A1B2C3u);
    const std::string file = Vst2PresetUtil::programFileBytes(id, name, xml);
    // The XML begins at byte 116, so 1,000 bytes of it make 1,116. The other lengths follow: the
    // byte size of 1,100 leaves out the first 16 bytes, the chunk size of 1,020 leaves out the
    // first 96, and 1,004 is the XML plus the four bytes of its own length.
    ASSERT_EQ(file.size(), 1116u);

    // Offsets worked out by hand from the layout: 1,100 = 0x44C, 1,020 = 0x3FC, 1,004 = 0x3EC,
    // 1,000 = 0x3E8; the id's top bit set gives FF in bytes 36-39.
    const struct {
        size_t at;
        size_t count;
        const char* bytes;
    } rows[] = {
        {0, 4, "43 63 6E 4B"},                  // "CcnK"
        {4, 4, "00 00 00 00"},
        {8, 4, "00 00 04 4C"},                  // byte size, big-endian
        {12, 4, "00 00 00 00"},
        {16, 4, "46 50 43 68"},                 // "FPCh"
        {20, 4, "00 00 00 00"},
        {24, 8, "00 00 00 01 00 00 00 00"},     // version 1, big-endian
        {32, 8, "C3 B2 A1 80 FF FF FF FF"},     // id, little-endian, sign-extended
        {40, 8, "01 00 00 00 00 00 00 00"},     // program version
        {48, 8, "01 00 00 00 00 00 00 00"},     // program count
        {83, 5, "00 00 00 00 00"},              // name: 27 bytes, then zeros
        {88, 8, "00 00 03 FC 00 00 00 00"},     // chunk size, big-endian
        {96, 8, "EC 03 00 00 00 00 00 00"},
        {104, 8, "00 00 00 00 00 00 00 00"},
        {112, 4, "E8 03 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at);
        EXPECT_EQ(hex(file, row.at, row.count), row.bytes);
    }
    EXPECT_EQ(file.substr(56, 27), name.substr(0, 27));
    EXPECT_EQ(file.substr(116), xml);

    // The reader is given two ids and accepts the program when either one equals the stored id.
    // The next two lines swap the matching id to the other place and then offer none.
    EXPECT_EQ(Vst2PresetUtil::ReadPresetBytes(file, 1234, id), xml) << "the sign-extended id matches";
    EXPECT_EQ(Vst2PresetUtil::ReadPresetBytes(file, id, 1234), xml);
    EXPECT_EQ(Vst2PresetUtil::ReadPresetBytes(file, 1234, 5678), "") << "another plug-in's program";
}

TEST(ProgramFile, NamesAreCutOnACharacterBoundary)
{
    // 26 ASCII bytes and a two-byte character: 28 bytes, one too many; the cut drops the
    // whole character, not half of it.
    const std::string name = std::string(26, 'a') + "\xC3\xA9" + "z";
    const std::string file = Vst2PresetUtil::programFileBytes(1, name, xmlOfSize(100));
    // Building the string from a pointer stops at the first zero byte, so this also proves that
    // byte 82, right after the 26 letters, is zero.
    EXPECT_EQ(std::string(file.data() + 56), std::string(26, 'a'));
    // The text is two letters and a three-byte character, five bytes in all. A limit of 4 falls
    // inside that character and gives back two bytes, while a limit of 5 keeps everything. A first
    // character longer than the limit leaves an empty result.
    EXPECT_EQ(Utf8Prefix("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(Utf8Prefix("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
    EXPECT_EQ(Utf8Prefix("\xF0\x9F\x8E\xB9x", 3), "");
}

TEST(ProgramFile, WrittenFileReadsBack)
{
    kx_test::TempFolder tmp;
    const std::string xml = xmlOfSize(300);
    std::string error;
    ASSERT_TRUE(Vst2PresetUtil::WritePreset(tmp / "p.fxp", 77, "Pad", xml, &error)) << error;
    EXPECT_EQ(Vst2PresetUtil::ReadPreset(tmp / "p.fxp", 1, 77), xml);
    // A missing file gives the same empty string as another plug-in's program, so a caller cannot
    // tell the two apart from the result.
    EXPECT_EQ(Vst2PresetUtil::ReadPreset(tmp / "missing.fxp", 1, 77), "");
}

TEST(ProgramFile, LengthsThatDoNotFitTheBytesGiveNothing)
{
    // This file is 216 bytes long: 116 before the XML and 100 of XML, with a true chunk size of
    // 120. The broken cases below are mostly one field away from it.
    const std::string good = Vst2PresetUtil::programFileBytes(5, "x", xmlOfSize(100));
    // The string is taken by value, so each case changes its own copy and the good file stays
    // whole for the next one. The shifts 24, 16, 8 and 0 put the highest byte first.
    const auto setBe32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
        return s;
    };
    const auto setLe32 = [](std::string s, size_t at, uint32_t v) {
        // The bytes are copied in the machine's own order, so this gives a little-endian field on
        // a little-endian host.
        std::memcpy(s.data() + at, &v, 4);
        return s;
    };
    // The usual 60-byte layout: big-endian 4-byte fields, the chunk from byte 60.
    std::string classic = setBe32(std::string(60, '\0'), 0, 0x43636E4B);
    classic = setBe32(classic, 8, 0x46504368);
    // The id matches the one asked for below, so this file is turned down for its layout and not
    // for belonging to another plug-in.
    classic = setBe32(classic, 16, 5);
    classic += xmlOfSize(100);

    // Several cases sit right at a limit. The chunk needs 20 bytes of head and 3 for "<?x", so 22
    // is one short. A chunk size of 121 reaches one byte past the end, and an XML length of 101
    // one byte past the chunk. Byte 117 is the question mark of "<?xml".
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 95)},
        {"header only", good.substr(0, 96)},
        {"chunk size below its head and <?x", setBe32(good, 88, 22)},
        {"chunk size negative", setBe32(good, 88, 0xFFFFFFF0u)},
        {"chunk past the end", setBe32(good, 88, static_cast<uint32_t>(good.size() - 96 + 1))},
        {"file cut inside the XML", good.substr(0, good.size() - 1)},
        {"XML length past the chunk", setLe32(good, 112, 101)},
        {"XML length negative", setLe32(good, 112, 0xFFFFFFFFu)},
        {"XML length shorter than its declaration", setLe32(good, 112, 2)},
        {"second head word not zero", setLe32(good, 104, 1)},
        {"no XML declaration", [&] { std::string s = good; s[117] = '!'; return s; }()},
        {"60-byte layout", classic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ids equal the stored 5, which leaves the damaged field as the reason for the empty
        // result.
        EXPECT_EQ(Vst2PresetUtil::ReadPresetBytes(c.bytes, 5, 5), "");
    }
    // Shorter XML than the chunk holds is fine (the length says where it ends).
    EXPECT_EQ(Vst2PresetUtil::ReadPresetBytes(setLe32(good, 112, 3), 5, 5), "<?x");
}

// ---- VST 3 preset files ---------------------------------------------------------------

const TUID kClassId = INLINE_UID(0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF);

TEST(VstPresetFile, TheSdkReaderReadsWhatIsWritten)
{
    kx_test::TempFolder tmp;
    const std::string xml = xmlOfSize(500);
    const std::string path = tmp / "p.vstpreset";
    std::string error;
    ASSERT_TRUE(VstPresetUtil::WritePreset(path, "Pads", "Kestrix Tests", "Fixture", kClassId, xml, &error)) << error;

    IBStream* stream = Vst::FileStream::open((tmp / "p.vstpreset").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    {
        // The inner block ends the reader's life before the stream is released. The file is then
        // closed before it is read and written again further down.
        Vst::PresetFile file(stream);
        ASSERT_TRUE(file.readChunkList());
        EXPECT_EQ(file.getClassID(), FUID::fromTUID(kClassId));
        EXPECT_FALSE(file.contains(Vst::kControllerState));

        ASSERT_TRUE(file.seekToComponentState());
        int32 n = 0;
        int32 got = 0;
        stream->read(&n, 4, &got);
        // The component state opens with a four-byte count of the XML bytes. It is checked before
        // it sizes the string, and 4 + 500 gives the entry size of 504 expected below.
        ASSERT_EQ(n, 500);
        std::string state(static_cast<size_t>(n), '\0');
        stream->read(state.data(), n, &got);
        EXPECT_EQ(state, xml);
        EXPECT_EQ(file.getEntry(Vst::kComponentState)->size, 504);

        int32 size = 0;
        // Called without a buffer, readMetaInfo only reports the size; the second call fills a
        // string of that size.
        ASSERT_TRUE(file.readMetaInfo(nullptr, size));
        std::string meta(static_cast<size_t>(size), '\0');
        ASSERT_TRUE(file.readMetaInfo(meta.data(), size));
        // Each attribute is looked for on its own, so their order is left open. The category alone
        // has empty flags, where the others are write-protected.
        for (const char* line : {
                 "<MetaInfo>",
                 "<Attribute id=\"MediaType\" value=\"VstPreset\" type=\"string\" flags=\"writeProtected\"/>",
                 "<Attribute id=\"PlugInCategory\" value=\"Instrument|Synth\" type=\"string\" flags=\"writeProtected\"/>",
                 "<Attribute id=\"PlugInName\" value=\"Fixture\" type=\"string\" flags=\"writeProtected\"/>",
                 "<Attribute id=\"PlugInVendor\" value=\"Kestrix Tests\" type=\"string\" flags=\"writeProtected\"/>",
                 "<Attribute id=\"MusicalCategory\" value=\"Pads\" type=\"string\" flags=\"\"/>",
             })
            EXPECT_NE(meta.find(line), std::string::npos) << line << "\n" << meta;
        EXPECT_EQ(meta.find('\0'), std::string::npos) << "no terminator";
    }
    stream->release();

    // A starting text that no file contains shows whether the reader really set the category.
    std::string category = "unchanged";
    EXPECT_EQ(VstPresetUtil::ReadPreset(path, &category), xml);
    EXPECT_EQ(category, "Pads");

    // Byte for byte: what was read, written again, is the same file.
    const std::string first = readFile(tmp / "p.vstpreset");
    // The inner ReadPreset runs before WritePreset is entered, because arguments are evaluated
    // first. The old XML is therefore in memory by the time the same path is written.
    ASSERT_TRUE(VstPresetUtil::WritePreset(path, category, "Kestrix Tests", "Fixture", kClassId,
                                           VstPresetUtil::ReadPreset(path), &error));
    EXPECT_EQ(readFile(tmp / "p.vstpreset"), first);
}

TEST(VstPresetFile, AnotherPluginsPresetIsReadAndNoMetaLeavesTheCategory)
{
    // Written by the SDK alone: another class id, a component state and no meta information.
    const std::string xml = "<?xml version=\"1.0\" ?>\n<Preset/>\n";
    // Builds the little-endian count by hand, one byte of size and three zeros. That holds only
    // for XML under 256 bytes; here it is 33.
    std::string component = std::string(1, static_cast<char>(xml.size())) + std::string(3, '\0') + xml;
    // This stream works on the string's own buffer without copying it, so the string has to
    // outlive the stream.
    MemoryStream componentStream(component.data(), static_cast<TSize>(component.size()));
    MemoryStream out;
    const TUID other = INLINE_UID(1, 2, 3, 4);
    ASSERT_TRUE(Vst::PresetFile::savePreset(&out, FUID::fromTUID(other), &componentStream));
    const std::string bytes(out.getData(), static_cast<size_t>(out.getSize()));

    std::string category = "unchanged";
    // The class id in the file differs from the one used elsewhere here, yet the XML is still
    // returned: the reader takes no class id to compare with.
    EXPECT_EQ(VstPresetUtil::ReadPresetBytes(bytes, &category), xml);
    EXPECT_EQ(category, "unchanged");
}

// The file with its chunk list entry `which` (0 = "Comp") given another offset and size.
std::string withEntry(const std::string& file, int which, int64_t offset, int64_t size)
{
    int64_t listOffset = 0;
    std::memcpy(&listOffset, file.data() + 40, 8);
    std::string s = file;
    // Bytes 40 to 47 of the header hold where the list starts. The list has 8 bytes before its
    // entries, and an entry is 20 bytes: a four-byte id, then the offset and the size with eight
    // bytes each. Entry 1 therefore starts 28 bytes into the list.
    const size_t entry = static_cast<size_t>(listOffset) + 8 + static_cast<size_t>(which) * 20;
    std::memcpy(s.data() + entry + 4, &offset, 8);
    std::memcpy(s.data() + entry + 12, &size, 8);
    return s;
}

TEST(VstPresetFile, OffsetsAndSizesAreCheckedAgainstTheFile)
{
    const std::string xml = xmlOfSize(200);
    const std::string good = VstPresetUtil::presetFileBytes("", "v", "p", kClassId, xml);
    // The untouched file has to read back first; otherwise the empty results below would prove
    // nothing.
    ASSERT_EQ(VstPresetUtil::ReadPresetBytes(good), xml);
    int64_t listOffset = 0;
    std::memcpy(&listOffset, good.data() + 40, 8);
    const int64_t comp = 48; // the component state follows the 48-byte header
    // Overwrites the XML byte count, the first four bytes of the component state, and leaves the
    // chunk's size in the list as it was.
    const auto withCount = [&](int32_t n) {
        std::string s = good;
        std::memcpy(s.data() + comp, &n, 4);
        return s;
    };
    const auto withListOffset = [&](int64_t at) {
        std::string s = good;
        std::memcpy(s.data() + 40, &at, 8);
        return s;
    };

    // The offset of -4 with the true size of 204 ends at 200, inside the file, so testing the end
    // alone would let it through. Adding the offset 48 to INT64_MAX would overflow. A size of 3
    // cannot even hold the four-byte count, and 201 is one more than the XML bytes present. A bad
    // meta entry refuses the file even though its state is intact.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a preset file", "VST2" + good.substr(4)},
        {"header cut short", good.substr(0, 30)},
        {"chunk list past the end", withListOffset(static_cast<int64_t>(good.size()) + 10)},
        {"chunk list offset negative", withListOffset(-8)},
        {"file cut before its chunk list", good.substr(0, static_cast<size_t>(listOffset))},
        {"state chunk past the end", withEntry(good, 0, comp, static_cast<int64_t>(good.size()))},
        {"state chunk offset negative", withEntry(good, 0, -4, 204)},
        {"state chunk of huge size", withEntry(good, 0, comp, INT64_MAX)},
        {"meta chunk past the end", withEntry(good, 1, comp, static_cast<int64_t>(good.size()))},
        {"state shorter than its count", withEntry(good, 0, comp, 3)},
        {"count negative", withCount(-1)},
        {"count past the chunk", withCount(201)},
        {"count of nearly 2 GiB", withCount(0x7FFFFFF0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VstPresetUtil::ReadPresetBytes(c.bytes), "");
    }
    // A count below the chunk's size takes that many bytes.
    EXPECT_EQ(VstPresetUtil::ReadPresetBytes(withCount(5)), xml.substr(0, 5));

    // Meta information that is not XML is passed over.
    std::string category = "unchanged";
    std::string broken = good;
    broken.replace(broken.find("<MetaInfo>"), 10, "<MetaInfo<"); // same length: offsets stay
    // Damaged meta information costs only the category, unlike a meta entry that points outside
    // the file, which makes the whole read fail.
    EXPECT_EQ(VstPresetUtil::ReadPresetBytes(broken, &category), xml);
    EXPECT_EQ(category, "unchanged");
}

// ---- property-list presets ------------------------------------------------------------

TEST(AuPresetFile, WrittenPresetReadsBackWithItsSpecialCharacters)
{
    kx_test::TempFolder tmp;
    // This XML already contains entities, and they are escaped a second time when it is stored as
    // a string inside the property list. The reader has to undo exactly one level, or "&amp;"
    // would come back as a bare "&".
    const std::string xml = "<?xml version=\"1.0\" ?>\n<Preset name=\"R&amp;B &lt;1&gt;\">\n <Param id=\"3\" val=\"a &amp; b\"/>\n</Preset>\n";
    const std::string path = tmp / "p.aupreset";
    std::string error;
    ASSERT_TRUE(AuPresetUtil::WritePreset(path, "R&B <1>", "aumu", "Kstx", "Kx01", xml, &error)) << error;
    EXPECT_EQ(AuPresetUtil::ReadPreset(path), xml);
    const std::string text = readFile(tmp / "p.aupreset");
    // 'K' 's' 't' 'x' = 0x4B737478.
    EXPECT_NE(text.find("\t<key>manufacturer</key>\n\t<integer>1265857656</integer>\n"), std::string::npos) << text;
    // The name is handed over as plain text, so the writer does the escaping itself.
    EXPECT_NE(text.find("<string>R&amp;B &lt;1&gt;</string>"), std::string::npos);
    EXPECT_EQ(AuPresetUtil::ReadPreset(tmp / "missing.aupreset"), "");
}

TEST(AuPresetFile, OnlyTheStringAfterTheKeyIsTaken)
{
    const auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
    };
    // The search starts at the key and passes over other elements until a string comes, but a
    // further key ends it, so the string of "name" is not taken. The key is matched with its
    // letter case, and the root has to be a plist that holds a dict.
    const struct {
        const char* name;
        std::string text;
        const char* xml;
    } cases[] = {
        {"key then string", plist("<key>KXPRESET</key><string>x</string>"), "x"},
        {"data passed over, the string after it taken", plist("<key>KXPRESET</key><data>AA</data><string>y</string>"), "y"},
        {"another key between", plist("<key>KXPRESET</key><data>AA</data><key>name</key><string>z</string>"), ""},
        {"lower-case key", plist("<key>kxpreset</key><string>x</string>"), ""},
        {"empty string", plist("<key>KXPRESET</key><string></string>"), ""},
        {"empty string element", plist("<key>KXPRESET</key><string/>"), ""},
        {"no dict", "<plist><array/></plist>", ""},
        {"not a plist", "<dict><key>KXPRESET</key><string>x</string></dict>", ""},
        {"not XML", "<plist><dict><key>KXPRESET</key><string>x</string>", ""},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty string and a missing one give the same result, so empty text stands for no
        // preset.
        EXPECT_EQ(AuPresetUtil::ReadPresetText(c.text), c.xml);
    }
}

// ---- the table of formats -------------------------------------------------------------

TEST(PresetFormatTable, AFileFindsItsFormatByItsExtension)
{
    const kx::plugin::PresetFormatTable table;
    // The last dot of the file name decides, so "a.b.fxp" is an fxp file. A name that ends in a
    // dot has an empty extension and finds no row.
    const struct {
        const char* path;
        const char* extension; // of the row found; empty: none
    } cases[] = {
        {"/p/a.vstpreset", "vstpreset"},
        {"/p/a.aupreset", "aupreset"},
        {"/p/a.b.fxp", "fxp"},
        {"/p/a.xmlpreset", "xmlpreset"},
        {"/p/A.XmlPreset", "xmlpreset"}, // the preset XML's extension in any letter case
        {"/p/a.VSTPRESET", ""},          // the others exactly
        {"/p/a.FXP", ""},
        {"/p.fxp/a", ""}, // a folder's dot is no extension
        {"/p/a", ""},
        {"/p/a.", ""},
        {"/p/a.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const kx::plugin::PresetFileFormat* row = table.find(c.path);
        // A null row is turned into an empty string, which lets the cases without a format share
        // the comparison with the others.
        EXPECT_EQ(row != nullptr ? std::string(row->extension) : std::string(), c.extension);
    }
    // Lookup by role gives a row directly and not a pointer that may be null, so the two roles
    // asked for here must each have a row in the table.
    EXPECT_EQ(table.ofRole(kx::plugin::PresetRole::native).extension, "vstpreset");
    EXPECT_EQ(table.ofRole(kx::plugin::PresetRole::document).extension, "xmlpreset");
}

} // namespace
