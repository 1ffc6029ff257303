// GUI pins and the GUI module base without graphics.
#include "sdk/gui/MpGuiBase2.h"

#include "support/FakeGuiHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using kx_test::FakeGuiHost;
using Bytes = std::vector<unsigned char>;

namespace {

// Gives the bytes of a value as they lie in memory, the form in which a host hands values to a
// pin. T has to be trivially copyable.
template <class T>
Bytes bytesOf(const T& v)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// The left operand is taken by value, so the caller's bytes stay unchanged and the copy can be
// extended and returned.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the wide characters without a terminator. The result is UTF-32 only where wchar_t has 4
// bytes, as on Linux, and the expected sizes in the text tests depend on that.
Bytes utf32(const std::wstring& text)
{
    Bytes b(text.size() * sizeof(wchar_t));
    if (!b.empty())
        std::memcpy(b.data(), text.data(), b.size());
    return b;
}

// Hands the pin a heap buffer of exactly the given bytes, so a read past them
// is caught by the address sanitizer.
template <class Pin>
bool setExact(Pin& pin, const Bytes& given)
{
    // An array of length zero still gives a non-null pointer, so an empty input tests a size of 0
    // and not missing data.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[given.size()]);
    if (!given.empty())
        std::memcpy(buffer.get(), given.data(), given.size());
    return pin.set(0, static_cast<int32_t>(given.size()), buffer.get());
}

template <class T>
struct SetCase {
    const char* name;
    T start;
    Bytes given;
    // What set must return. It can be true although after equals start, as in the 8-byte case of
    // the int pin.
    bool changed;
    T after;
};

template <class T>
void runSetCases(const std::vector<SetCase<T>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MpGuiPin<T> pin;
        pin = c.start; // unbound: nothing transmitted
        EXPECT_EQ(setExact(pin, c.given), c.changed);
        EXPECT_EQ(pin.getValue(), c.after);
        // A negative size or missing data never changes the value.
        const Bytes four(4, 0x55);
        // Four bytes would be a complete value for the number pins, so a refusal here comes from
        // the negative size or the null pointer and not from short data.
        EXPECT_FALSE(pin.set(0, -4, four.data()));
        EXPECT_FALSE(pin.set(0, 4, nullptr));
        EXPECT_EQ(pin.getValue(), c.after);
    }
}

} // namespace

TEST(GuiPinSet, IntPin)
{
    // The size decides first: fewer than 4 bytes are refused and exactly 4 are compared with the
    // old value. With 8 bytes the first 4 are taken and a change is reported without regard to the
    // value, so 5 over 5 returns true.
    runSetCases<int32_t>({
        {"equal value in 4 bytes", 5, bytesOf<int32_t>(5), false, 5},
        {"new value", 5, bytesOf<int32_t>(-9), true, -9},
        {"8 bytes: the first 4, a change even when equal", 5, bytesOf<int32_t>(5) + bytesOf<int32_t>(77), true, 5},
        {"2 bytes are too few", 5, Bytes{1, 2}, false, 5},
        {"no bytes", 5, Bytes{}, false, 5},
    });
    MpGuiPin<int32_t> pin;
    EXPECT_EQ(pin.getDatatype(), 8);
    EXPECT_EQ(pin.rawSize(), 4);
}

TEST(GuiPinSet, FloatPin)
{
    // The values used here are exact in binary, so the plain equality checks are reliable.
    runSetCases<float>({
        {"equal value", 0.5f, bytesOf(0.5f), false, 0.5f},
        {"new value", 0.5f, bytesOf(-2.25f), true, -2.25f},
        {"3 bytes are too few", 0.5f, Bytes{0, 0, 0}, false, 0.5f},
    });
    EXPECT_EQ(MpGuiPin<float>().getDatatype(), 6);
}

TEST(GuiPinSet, BoolPin)
{
    // Four bytes are read as an int32 flag, where 3 means true, and count as a change even if the
    // value stays the same. With one or two bytes the first byte decides; a single byte is
    // compared, so 1 over true is no change.
    runSetCases<bool>({
        {"int32 flag always counts as a change", true, bytesOf<int32_t>(3), true, true},
        {"int32 zero", true, bytesOf<int32_t>(0), true, false},
        {"one equal byte", true, Bytes{1}, false, true},
        {"one different byte", false, Bytes{7}, true, true},
        {"two bytes: the first", true, Bytes{0, 1}, true, false},
        {"no bytes", true, Bytes{}, false, true},
    });
    MpGuiPin<bool> pin;
    EXPECT_EQ(pin.getDatatype(), 4);
    // The pin's own raw form is one byte, although it also accepts an int32.
    EXPECT_EQ(pin.rawSize(), 1);
}

TEST(GuiPinSet, TextPin)
{
    // Only whole characters count: 6 bytes hold one character of 4 bytes, and the 2 left over are
    // dropped. Unlike for the number pins, zero bytes are a valid value and empty the text.
    runSetCases<std::wstring>({
        {"equal text", L"ab", utf32(L"ab"), false, L"ab"},
        {"new text", L"ab", utf32(L"a\u00e9\U0001F600"), true, L"a\u00e9\U0001F600"},
        {"partial character ignored", L"ab", utf32(L"x") + Bytes{1, 2}, true, L"x"},
        {"empty replaces text", L"ab", Bytes{}, true, L""},
        {"empty stays empty", L"", Bytes{}, false, L""},
    });
    MpGuiPin<std::wstring> pin;
    pin = std::wstring(L"abc");
    EXPECT_EQ(pin.getDatatype(), 1);
    // Three characters of 4 bytes each, with no terminator counted.
    EXPECT_EQ(pin.rawSize(), 12);
}

TEST(GuiPinSet, BlobPin)
{
    const Bytes three{1, 2, 3};
    const MpBlob blob(3, three.data());
    // The temporary Bytes behind the data() pointers live until this whole call has ended, so the
    // pointers stay valid while the cases run.
    runSetCases<MpBlob>({
        {"equal bytes", blob, three, false, blob},
        {"same size, other bytes", blob, Bytes{1, 2, 4}, true, MpBlob(3, Bytes{1, 2, 4}.data())},
        {"longer", blob, three + Bytes{9}, true, MpBlob(4, (three + Bytes{9}).data())},
        {"emptied", blob, Bytes{}, true, MpBlob()},
    });
    MpGuiPin<MpBlob> pin;
    pin = blob;
    EXPECT_EQ(pin.getDatatype(), 10);
    // Size and data describe the contents of the blob, not the MpBlob object itself.
    EXPECT_EQ(pin.rawSize(), 3);
    EXPECT_EQ(std::memcmp(pin.rawData(), three.data(), 3), 0);
}

namespace {

// A GUI module without graphics, with a log of its pin callbacks.
class TestModule : public kxmp_gui::MpGuiInvisibleBase {
public:
    // A test that wants to see the deletion passes a flag, which must outlive the module.
    explicit TestModule(bool* destroyed = nullptr) : destroyed_(destroyed)
    {
        // Pins are registered by reference under an id. A handler may take no argument, like
        // onLevel, or the voice, like onName.
        initializePin(0, level, &TestModule::onLevel);
        initializePin(1, name, &TestModule::onName);
        initializePin(2, flag);
        initializePin(0, shadow, &TestModule::onLevel); // id taken: ignored
        initializePin(3, fragile, &TestModule::onFragile);
    }
    ~TestModule() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    MpGuiPin<int32_t> level;
    StringGuiPin name;
    MpGuiPin<bool> flag;
    // Registered under the id that level already holds, so setPin and notifyPin on id 0 must not
    // reach it.
    MpGuiPin<int32_t> shadow;
    MpGuiPin<int32_t> fragile;
    std::vector<std::string> calls;

private:
    void onLevel() { calls.push_back("level=" + std::to_string(level.getValue())); }
    void onName(int32_t voice) { calls.push_back("name@" + std::to_string(voice)); }
    // Stands for a faulty module: the exception must stop inside notifyPin, which then answers -1.
    void onFragile() { throw std::runtime_error("module fault"); }
    bool* destroyed_;
};

// Drops the reference that came with new, which deletes the module if no other reference is left.
struct ModuleDeleter {
    void operator()(TestModule* m) const { m->release(); }
};
using ModulePtr = std::unique_ptr<TestModule, ModuleDeleter>;

} // namespace

TEST(GuiModuleBase, HostSetsPinsThenNotifies)
{
    ModulePtr module(new TestModule);
    const Bytes seven = bytesOf<int32_t>(7);
    // The arguments are pin id, voice, size in bytes and data. Storing and notifying are separate
    // steps here, unlike with setPin2.
    EXPECT_EQ(module->setPin(0, 0, 4, seven.data()), 0);
    EXPECT_EQ(module->level.getValue(), 7);
    EXPECT_TRUE(module->calls.empty()); // setPin alone runs no callback
    EXPECT_EQ(module->notifyPin(0, 0), 0);
    EXPECT_EQ(module->notifyPin(1, 5), 0); // indexed handler gets the voice
    EXPECT_EQ(module->notifyPin(2, 0), 0); // no callback: nothing happens
    EXPECT_EQ(module->calls, (std::vector<std::string>{"level=7", "name@5"}));
    EXPECT_EQ(module->shadow.getValue(), 0); // the first pin under id 0 stays

    // Unknown ids change nothing.
    EXPECT_EQ(module->setPin(42, 0, 4, seven.data()), -1);
    EXPECT_EQ(module->notifyPin(42, 0), -1);
    // A module fault in a callback is answered with -1, not thrown through.
    EXPECT_EQ(module->notifyPin(3, 0), -1);

    // The answer is the address of the member itself, so it is valid only as long as the module
    // lives.
    EXPECT_EQ(module->getPin(2), &module->flag);
    EXPECT_EQ(module->getPin(9), nullptr);
}

TEST(GuiModuleBase, SetPin2RunsTheCallbackOnlyOnChange)
{
    ModulePtr module(new TestModule);
    const Bytes three = bytesOf<int32_t>(3);
    // setPin2 stores the value and runs the callback in one call. The second call brings the same
    // 3, so the log keeps a single entry.
    EXPECT_EQ(module->setPin2(0, 0, 4, three.data()), 0);
    EXPECT_EQ(module->setPin2(0, 0, 4, three.data()), 0);
    EXPECT_EQ(module->calls, std::vector<std::string>{"level=3"});
    EXPECT_EQ(module->setPin2(9, 0, 4, three.data()), -1);
}

TEST(GuiModuleBase, AssignedValuesAreTransmittedOnlyWhenTheyChange)
{
    // Declared before the module so that it is destroyed after it.
    FakeGuiHost host;
    ModulePtr module(new TestModule);
    ASSERT_EQ(module->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host)), 0);

    // The UTF-8 text is converted to wide characters before it is compared and sent, which is why
    // the wide assignment on the next line counts as equal.
    module->name = std::string("h\xC3\xA9llo \xE2\x82\xAC"); // UTF-8 "héllo €"
    module->name = std::wstring(L"h\u00e9llo \u20ac");       // the same text: nothing sent
    module->level = 12;
    module->level = 12;
    ASSERT_EQ(host.transmitted.size(), 2u);
    EXPECT_EQ(host.transmitted[0].pinId, 1);
    // The host receives wide characters and not the UTF-8 that was assigned: 7 characters make 28
    // bytes, where the UTF-8 text has 10.
    EXPECT_EQ(host.transmitted[0].bytes, utf32(L"h\u00e9llo \u20ac"));
    EXPECT_EQ(host.transmitted[0].voice, 0);
    EXPECT_EQ(host.transmitted[1].pinId, 0);
    EXPECT_EQ(host.transmitted[1].bytes, bytesOf<int32_t>(12));
    EXPECT_EQ(module->name.toUtf8(), "h\xC3\xA9llo \xE2\x82\xAC");
}

TEST(GuiModuleBase, SetHostNeedsTheSecondHostInterface)
{
    FakeGuiHost oldHost; // hosts outlive the module
    oldHost.answersHost2 = false;
    FakeGuiHost host;
    ModulePtr module(new TestModule);
    EXPECT_EQ(module->pinTransmit(0, 0, nullptr), -1); // no host yet

    // A host that lacks the second interface is refused with -2, and getHost2 stays null. A later
    // call with a suitable host still succeeds.
    EXPECT_EQ(module->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&oldHost)), -2);
    EXPECT_EQ(module->getHost2(), nullptr);

    EXPECT_EQ(module->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host)), 0);
    EXPECT_EQ(module->getHost().RegisterResourceUri("knob", "Image"), "Image:knob");
    EXPECT_EQ(module->getHost().FindResourceU("beep", "Audio"), "Audio:beep");
    EXPECT_FALSE(module->getHost().OpenUri("res://x"));
    // A host wrapper with no host behind it answers with an empty string.
    EXPECT_EQ(UiHost().RegisterResourceUri("knob", "Image"), "");
}

TEST(GuiModuleBase, AnswersItsInterfacesAndDeletesOnLastRelease)
{
    bool destroyed = false;
    // Held by a raw pointer because the test performs the last release itself and checks the flag
    // around it.
    auto* module = new TestModule(&destroyed);
    void* out = nullptr;
    for (const auto& iid : {kxmp::MP_IID_GUI_PLUGIN2, kxmp::MP_IID_GUI_PLUGIN2B, kxmp::MP_IID_UNKNOWN}) {
        ASSERT_EQ(module->queryInterface(iid, &out), 0);
        EXPECT_EQ(out, static_cast<kxmp::IMpUserInterface2B*>(module));
        // Balances the reference each query added, so that addRef further down finds a count of
        // one and returns 2.
        module->release();
    }
    out = module;
    EXPECT_EQ(module->queryInterface(kxmp_gui_api::KX_IID_GRAPHICS_MPGUI, &out), -2);
    EXPECT_EQ(out, nullptr);
    // Default answers of a module that overrides nothing.
    EXPECT_EQ(module->initialize(), 0);
    EXPECT_EQ(module->receiveMessageFromAudio(1, 0, nullptr), -1);
    EXPECT_EQ(module->populateContextMenu(0, 0, nullptr), -1);
    EXPECT_EQ(module->onContextMenu(1), -1);
    EXPECT_EQ(module->getToolTip(0, 0, nullptr), -1);

    EXPECT_EQ(module->addRef(), 2);
    EXPECT_EQ(module->release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(module->release(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(GuiModuleBase, OlderBaseRefusesAHostWithoutTheOldInterface)
{
    struct OldModule : MpGuiBase_base {
        MpGuiPin<int32_t> pin;
        OldModule() { initializePin(0, pin); }
    };
    auto* module = new OldModule;
    FakeGuiHost host; // answers only the newer host interfaces
    // The refusal does not disable the module: its pins can still be set without a host.
    EXPECT_EQ(module->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host)), -2);
    Bytes four = bytesOf<int32_t>(4);
    EXPECT_EQ(module->setPin(0, 0, 4, four.data()), 0);
    EXPECT_EQ(module->pin.getValue(), 4);
    void* out = nullptr;
    EXPECT_EQ(module->queryInterface(kxmp::MP_IID_LEGACY_INITIALIZATION, &out), 0);
    EXPECT_EQ(out, static_cast<kxmp::IMpLegacyInitialization*>(module));
    // This gives back the reference from queryInterface; the next release gives back the one from
    // new and ends the module.
    module->release();
    EXPECT_EQ(module->release(), 0);
}
