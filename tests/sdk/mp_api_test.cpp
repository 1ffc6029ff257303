/*
 * Checks the small building blocks of the SDK: interface ids, the place where an event's data is
 * found, the string object and the reference-counting pointer. Ids are tested by turning both the
 * constant and its text form into 16 bytes and comparing those, so a wrong byte order shows up as
 * well as a wrong digit. The pointer test works on an object that reports its own deletion, which
 * lets it follow the count through each step. The tests share no state and can run in any order.
 */
#include "sdk/mp_api.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_ptr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Bytes of an id written in registry text form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: the first
// three groups little-endian, the last two as written.
std::array<uint8_t, 16> bytesOfText(const std::string& text) {
    // The last two groups are read into unsigned values because %x writes a full unsigned, not a
    // byte.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    // The field widths split the text without separators: the fourth group gives two bytes and the
    // fifth gives six. A complete match converts 3 + 8 = 11 fields.
    const int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1],
                              &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    EXPECT_EQ(n, 11) << text;
    std::array<uint8_t, 16> r{};
    // Lowest byte first: 0x2B0DFC7E becomes 7E FC 0D 2B.
    for (int i = 0; i < 4; ++i)
        r[i] = static_cast<uint8_t>(d1 >> (8 * i));
    // The cast keeps the low byte, so 0xA539 is stored as 39 A5.
    r[4] = static_cast<uint8_t>(d2);
    r[5] = static_cast<uint8_t>(d2 >> 8);
    r[6] = static_cast<uint8_t>(d3);
    r[7] = static_cast<uint8_t>(d3 >> 8);
    for (int i = 0; i < 8; ++i)
        r[8 + i] = static_cast<uint8_t>(b[i]);
    return r;
}

// Takes the id exactly as it lies in memory. It agrees with bytesOfText only where integers are
// stored little-endian and the struct has no padding.
std::array<uint8_t, 16> bytesOf(const kxmp::MpGuid& g) {
    std::array<uint8_t, 16> r{};
    std::memcpy(r.data(), &g, 16);
    return r;
}

TEST(MpGuid, IdsHaveTheirRegistryBytes) {
    struct Row {
        const char* name;
        // Refers to the SDK's constant itself, so the table checks that object and not a copy.
        const kxmp::MpGuid& id;
        const char* text;
    };
    const Row rows[] = {
        {"unknown", kxmp::MP_IID_UNKNOWN, "{00000000-0000-C000-0000-000000000046}"},
        {"plugin", kxmp::MP_IID_PLUGIN, "{2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}"},
        {"plugin2", kxmp::MP_IID_PLUGIN2, "{1E07E3E8-8118-457F-A63C-D4F282A0F519}"},
        {"legacy init", kxmp::MP_IID_LEGACY_INITIALIZATION, "{0B471002-5627-4D46-984E-C0DC79D0AD35}"},
        {"host", kxmp::MP_IID_HOST, "{4F1B532F-3C46-4927-A498-614867425BE7}"},
        {"processor host", kxmp::MP_IID_PROCESSOR_HOST, "{87CCD426-71D7-414E-A9A6-5ADCA81C7420}"},
        {"embedded files", kxmp::MP_IID_HOST_EMBEDDED_FILE_SUPPORT, "{B486F4DE-9010-4AA0-9D0C-DCD9F8879257}"},
        {"return string", kxmp::MP_IID_RETURNSTRING, "{AB8FFB21-44FF-42B7-8885-29431399E7E4}"},
        {"protected file2", kxmp::MP_IID_PROTECTED_FILE2, "{CEA854B2-E0B9-4858-9231-77F20EB01020}"},
        {"gui plugin", kxmp::MP_IID_GUI_PLUGIN, "{CACB3203-4A57-4209-9E00-0C4B950457F6}"},
        {"gui plugin2", kxmp::MP_IID_GUI_PLUGIN2, "{9CD06775-F5C2-4321-812D-0958153294B8}"},
        {"gui plugin2b", kxmp::MP_IID_GUI_PLUGIN2B, "{21B0EC11-6B66-4B72-928E-77E93A31A628}"},
        {"ui host", kxmp::MP_IID_UI_HOST, "{174F9DDC-1850-40DB-BAF0-E0B41D079645}"},
        {"ui host2", kxmp::MP_IID_UI_HOST2, "{DE009D92-E281-4F92-9996-200F49690028}"},
        {"graphics host", kxmp_gui::KX_IID_GRAPHICS_HOST, "{E394AF51-C4D0-4885-84F1-963CA8182964}"},
        {"graphics", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI, "{4540C6EE-98AB-4C79-B857-66AE64249125}"},
        {"graphics2", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI2, "{6AEF51B9-C92A-472B-A53E-4A476DF85C85}"},
        {"graphics3", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI3, "{CE4448E5-5DBC-426A-A963-E8CE0E2C2533}"},
        {"completion", kxmp_gui::KX_IID_COMPLETION_CALLBACK, "{709582BA-AF65-43E6-A24C-AB05F8D6980B}"},
        {"parameter observer", kxmp::MP_IID_PARAMETER_OBSERVER, "{38C033A3-A64C-42CA-A377-14A50816EE02}"},
        {"controller", kxmp::MP_IID_CONTROLLER, "{2FE42141-0F86-4582-AC4F-04386BD792DE}"},
        {"factory", kxmp::MP_IID_FACTORY, "{9A7904B7-7F7F-4D61-B558-C1A6695BB638}"},
        {"factory2", kxmp::MP_IID_FACTORY2, "{91C3D2EE-C701-4F35-91A6-094DC7E05976}"},
        {"clone iterator", kxmp::MP_IID_CLONE_ITERATOR, "{D880BA72-8C7E-4D9E-92BA-644231E373C1}"},
        {"sub-view", KX_IID_SUBVIEW, "{4F6B4050-F169-401C-AAEB-D6057ECDF58E}"},
    };
    // The trace names the failing id, since the byte arrays alone would not tell which row it was.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bytesOf(row.id), bytesOfText(row.text));
    }
    // Every id differs from every other.
    for (const Row& a : rows)
        for (const Row& b : rows)
            EXPECT_EQ(&a == &b, a.id == b.id) << a.name << " vs " << b.name;
}

TEST(MpGuid, UnknownIdHasC000InTheThirdGroupOnly) {
    // The third group 0xC000 lands in bytes 6 and 7 as 00 C0.
    const std::array<uint8_t, 16> expected = {0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(bytesOf(kxmp::MP_IID_UNKNOWN), expected);
    // The same digits with C0 moved to byte 8, the start of the fourth group; this has to count as
    // a different id.
    const kxmp::MpGuid fourthGroup = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    EXPECT_FALSE(fourthGroup == kxmp::MP_IID_UNKNOWN);
    kxmp::MpGuid oneBitOff = kxmp::MP_IID_UNKNOWN;
    // Changes the last byte from 0x46 to 0x47, which shows that the comparison reaches the end of
    // the id.
    oneBitOff.data4[7] ^= 1;
    EXPECT_FALSE(oneBitOff == kxmp::MP_IID_UNKNOWN);
}

TEST(MpEvent, DataComesInlineOrOutOfLineAndOverlongInlineIsRefused) {
    kxmp::MpEvent e{};
    // parm2 is the size of the data in bytes. Up to 8 bytes are read from parm3 and the word after
    // it, larger data through extraData.
    e.parm2 = 4;
    e.parm3 = 0x12345678;
    ASSERT_EQ(kxmp::eventData(e), &e.parm3);
    int32_t v = 0;
    std::memcpy(&v, kxmp::eventData(e), 4);
    EXPECT_EQ(v, 0x12345678);

    e.parm2 = 8;
    EXPECT_EQ(kxmp::eventData(e), &e.parm3);  // both inline words

    // Eleven characters and the terminator make the 12 bytes claimed below.
    char big[12] = "hello world";
    e.parm2 = 12;
    EXPECT_EQ(kxmp::eventData(e), nullptr);  // claims more than the inline bytes, nothing out of line
    e.extraData = big;
    EXPECT_EQ(kxmp::eventData(e), big);
    // A negative size gives null even though extraData is still set from the step before.
    e.parm2 = -1;
    EXPECT_EQ(kxmp::eventData(e), nullptr);
}

TEST(MpString, StoresBytesAndAnswersConstantCounts) {
    kxmp_sdk::MpString s;
    EXPECT_EQ(s.getSize(), 0);
    EXPECT_STREQ(s.getData(), "");
    // The length comes from the argument and not from a terminator, so the zero in the middle is
    // kept and the size is 7.
    EXPECT_EQ(s.setData("abc\0def", 7), 0);
    EXPECT_EQ(s.getSize(), 7);
    // Compares 8 bytes for a string of 7, which takes in the terminator.
    EXPECT_EQ(std::memcmp(s.getData(), "abc\0def", 8), 0);  // terminator follows
    for (int32_t size : {0, -5}) {
        SCOPED_TRACE(size);
        // Refills the string each round, so that the size of 0 can't be left over from the round
        // before.
        s.setData("xyz", 3);
        EXPECT_EQ(s.setData("xyz", size), 0);
        EXPECT_EQ(s.getSize(), 0);
    }
    // The count is a constant 1 and release never deletes, which is why the string can live on the
    // stack here and extra releases do no harm.
    EXPECT_EQ(s.addRef(), 1);
    EXPECT_EQ(s.release(), 1);
    EXPECT_EQ(s.release(), 1);

    // Starts non-null, so the null afterwards shows that a refused query clears the result.
    void* out = &s;
    EXPECT_EQ(s.queryInterface(kxmp::MP_IID_HOST, &out), kxmp::MP_NOSUPPORT);
    EXPECT_EQ(out, nullptr);
    for (const kxmp::MpGuid* iid : {&kxmp::MP_IID_RETURNSTRING, &kxmp::MP_IID_UNKNOWN}) {
        EXPECT_EQ(s.queryInterface(*iid, &out), kxmp::MP_OK);
        EXPECT_EQ(out, static_cast<kxmp::IString*>(&s));
    }
}

// Counts references; records its deletion.
class Counted final : public kxmp::MpRefCounted<kxmp::IMpUnknown> {
public:
    explicit Counted(bool& deleted) : deleted_(deleted) {}
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override {
        return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN);
    }
    // Reads the count without changing it: with two references it goes to 3 and back, and release
    // returns 2. The caller must know that a reference is still held, or the release would delete
    // the object.
    int32_t count() {
        addRef();
        return release();
    }

private:
    // Private, so the object can't be put on the stack or deleted directly; it goes away through
    // its last release.
    ~Counted() override { deleted_ = true; }
    // Refers to the test's variable, which has to outlive the object so it can be read after the
    // deletion.
    bool& deleted_;
};

TEST(MpPtr, CountsReferencesAcrossCopiesMovesAndOutParameters) {
    bool deleted = false;
    auto* raw = new Counted(deleted);
    {
        // attach takes over the reference the object was born with and adds none, so the count is
        // 1 and not 2.
        auto a = kxmp::MpPtr<Counted>::attach(raw);
        EXPECT_EQ(raw->count(), 1);
        {
            kxmp::MpPtr<Counted> b = a;
            EXPECT_EQ(raw->count(), 2);
            // A move hands the reference on: the count stays at 2 and b is left empty.
            kxmp::MpPtr<Counted> c = std::move(b);
            EXPECT_EQ(raw->count(), 2);
            EXPECT_FALSE(b);
            kxmp::MpPtr<Counted>& self = c;
            c = self;  // self-assignment keeps the count
            EXPECT_EQ(raw->count(), 2);
        }
        // The inner pointers are gone; b was empty, so only c gave a reference back.
        EXPECT_EQ(raw->count(), 1);

        auto u = kxmp::MpPtr<kxmp::IMpUnknown>::query(a, kxmp::MP_IID_UNKNOWN);
        EXPECT_EQ(raw->count(), 2);
        // A refused query gives an empty pointer and leaves the count alone.
        auto none = kxmp::MpPtr<kxmp::IMpUnknown>::query(a, kxmp::MP_IID_HOST);
        EXPECT_FALSE(none);

        // put() releases what was held before handing out the slot.
        EXPECT_EQ(raw->queryInterface(kxmp::MP_IID_UNKNOWN, u.putVoid()), 0);
        // The old reference goes first (2 to 1), then the query adds one (1 to 2). Without that
        // release the count would be 3.
        EXPECT_EQ(raw->count(), 2);
        u = nullptr;
        EXPECT_EQ(raw->count(), 1);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

} // namespace
