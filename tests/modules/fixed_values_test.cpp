// "Fixed Values" and its typed forms: outputs listed by the patch file, each announcing its
// constant once at start, then sleep; a voice clone carries the same constants.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/Voice.h"
#include "engine/ug_base.h"
#include "support/ModuleBench.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace kxtest;

namespace {

// Clones the bench's module as a container clones a voice; the clone is unhooked again when
// the returned pointer goes.
struct CloneDeleter {
    // Points at the module owned by the bench, so a ClonePtr has to go before its ModuleBench; the
    // tests ensure this by declaring the clone after the bench.
    ug_base* original;
    void operator()(ug_base* clone) const
    {
        // Goes first, because it needs the clone's plugs and its AudioMaster2, which are out of
        // reach after the delete.
        for (UPlug* p : clone->plugs)
            clone->AudioMaster2()->UnRegisterPin(p);
        // Leaves the bench's module no pointer to the clone about to be deleted.
        original->nextClone = nullptr;
        delete clone;
    }
};
using ClonePtr = std::unique_ptr<ug_base, CloneDeleter>;

ClonePtr cloneOf(ModuleBench& bench)
{
    CUGLookupList list;
    // unique_ptr skips its deleter for a null pointer, so a null clone reaches the caller's
    // ASSERT_TRUE without being dereferenced.
    return ClonePtr(bench.module().Clone(list), CloneDeleter{&bench.module()});
}

} // namespace

TEST(FixedValues, AudioConstantsAreAnnouncedOnceThenTheModuleSleeps)
{
    // The later three Plug elements address the outputs by Idx. A default is in volts and the
    // signal is a tenth of it: Default 2 on Idx 1 comes out as 0.2.
    ModuleBench bench(L"Fixed Values", {.patchPlugs = R"(<Plug AutoCopy="0"/><Plug AutoCopy="0"/><Plug AutoCopy="0"/>
        <Plug Idx="0" Default="1"/><Plug Idx="1" Default="2"/><Plug Idx="2" Default="3"/>)"});
    bench.run(128);
    const float expected[] = {0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bench.output(i)[0], expected[i]);
        EXPECT_EQ(bench.output(i)[127], expected[i]);
        EXPECT_EQ(bench.states(i), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    }
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{0, true}}));

    ClonePtr clone = cloneOf(bench);
    ASSERT_TRUE(clone);
    ASSERT_EQ(clone->plugs.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(clone->AudioMaster2()->getConstantPinVal(clone->plugs[static_cast<size_t>(i)]), expected[i]) << i;
}

TEST(FixedValues, TypedConstantsAreSentOnceAtStartAndCloned)
{
    struct Row {
        const wchar_t* id;
        int datatype;
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Raw bytes in the machine's own order, to match ValueSent::bytes. The width counts: the Bool
    // row passes an int32_t because a bool is sent as four bytes.
    const auto word = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    const Row rows[] = {
        {L"KX:Fixed Values_Text", DT_TEXT, "abc", {}},
        {L"KX:Fixed Values_Float", DT_FLOAT, "2.5", word(2.5f)},
        {L"KX:Fixed Values_Int", DT_INT, "-7", word(int32_t{-7})},
        {L"KX:Fixed Values_Bool", DT_BOOL, "1", word(int32_t{1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        // A plug of its own type with a default, as the patch file writes one.
        ModuleBench bench(row.id, {.patchPlugs = "<Plug Direction=\"1\" Datatype=\"" + std::to_string(row.datatype) +
                                                 "\" Default=\"" + row.text + "\"/>"});
        bench.run(128);
        const std::vector<ValueSent> sent = bench.values(0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].time, 0);
        if (row.datatype == DT_TEXT)
            EXPECT_EQ(sent[0].asText(), L"abc");
        else
            EXPECT_EQ(sent[0].bytes, row.bytes);
        EXPECT_TRUE(bench.isAsleep());

        ClonePtr clone = cloneOf(bench);
        ASSERT_TRUE(clone);
        ASSERT_EQ(clone->plugs.size(), 1u);
        UPlug* mine = &bench.plug(0);
        UPlug* theirs = clone->plugs[0];
        ASSERT_NE(theirs->ioVariable, nullptr);
        // A shared variable would pass the value checks below, yet a change in one voice would
        // show in the other.
        ASSERT_NE(theirs->ioVariable, mine->ioVariable);
        // Storage differs from the sent form: a bool is held here as a plain bool, so the
        // four-byte comparison used for float and int could read past it.
        if (row.datatype == DT_TEXT)
            EXPECT_EQ(*static_cast<const std::wstring*>(theirs->ioVariable), L"abc");
        else if (row.datatype == DT_BOOL)
            EXPECT_TRUE(*static_cast<const bool*>(theirs->ioVariable));
        else
            EXPECT_EQ(std::memcmp(theirs->ioVariable, row.bytes.data(), 4), 0);
    }
}
