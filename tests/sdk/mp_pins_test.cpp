// Pins: raw values of control pins, streaming of audio pins, MIDI, text conversions.

#include "support/EventList.h"
#include "support/RecordingHost.h"

#include "sdk/mp_sdk_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kx_test::EventList;
using kx_test::RecordingHost;

// The order of the initializePin calls fixes the pin ids, and the tests use those ids as bare
// numbers: 3 for text, 4 in the streaming events, "pin5" in the host log, 8 in pinWrites. A pin
// added anywhere but at the end shifts them.
struct PinModule : MpBase2 {
    PinModule() {
        initializePin(f);       // 0
        initializePin(i);       // 1
        initializePin(b);       // 2
        initializePin(s);       // 3
        initializePin(audioIn); // 4
        initializePin(audioOut);// 5
        initializePin(midiOut); // 6
        initializePin(textOut); // 7
        initializePin(floatOut);// 8
    }
    // Counted so that a test can tell one notification for several events at the same time from
    // one per event.
    void onSetPins() noexcept override { ++setPinsCalls; }
    // Records the change and then passes it on, so the override observes the notification without
    // replacing what MpBase2 does with it.
    void OnPinStreamingChange(bool isStreaming) noexcept override {
        streamingChanges.push_back(isStreaming);
        MpBase2::OnPinStreamingChange(isStreaming);
    }
    FloatInPin f;
    IntInPin i;
    BoolInPin b;
    StringInPin s;
    AudioInPin audioIn;
    AudioOutPin audioOut;
    MidiOutPin midiOut;
    StringOutPin textOut;
    FloatOutPin floatOut;
    int setPinsCalls = 0;
    std::vector<bool> streamingChanges;
};

class PinTest : public ::testing::Test {
protected:
    void SetUp() override { m.setHost(static_cast<kxmp::IMpHost*>(&host)); }

    // One pin-set event of exactly these bytes, out of line in a buffer of exactly that size, so
    // reading further trips ASan.
    void deliver(int32_t pin, const std::vector<uint8_t>& bytes) {
        EventList e;
        // An empty vector gives size 0 and a data pointer that may be null, so the zero-byte rows
        // also cover an event without usable data.
        e.outOfLine(0, kxmp::EVENT_PIN_SET, pin, bytes.data(), static_cast<int32_t>(bytes.size()));
        m.process(0, e.head());
    }

    // Declared before the module, so it is destroyed after it and the module's host pointer stays
    // valid through the module's destructor.
    RecordingHost host;
    PinModule m;
};

TEST_F(PinTest, ControlInputsTakeOnlyTheBytesTheyWereGiven) {
    // Copies the value's bytes in the machine's own order. The rows written out by hand, such as
    // 0x34, 0x12 for 0x1234, assume little-endian.
    auto bytesOf = [](auto v) {
        std::vector<uint8_t> r(sizeof v);
        std::memcpy(r.data(), &v, sizeof v);
        return r;
    };
    // A row fills in all three expected values, but the switch below compares just the one that
    // belongs to its pin; the other two are placeholders.
    struct Row {
        const char* name;
        int32_t pin;
        std::vector<uint8_t> bytes;
        float f;
        int32_t i;
        bool b;
    };
    // Short and long data follow different rules per type. An int takes up to four bytes and
    // zeroes the rest. A bool of four bytes is true if any byte is set, so 0x00000100 counts,
    // while a bool of two bytes looks at the first one alone, so 0x00, 0x01 is false.
    const Row rows[] = {
        {"float, 4 bytes", 0, bytesOf(2.5f), 2.5f, 0, false},
        {"int, 4 bytes", 1, bytesOf(int32_t{-7}), 0, -7, false},
        {"int, 2 bytes fill the low half", 1, {0x34, 0x12}, 0, 0x1234, false},
        {"int, 8 bytes: the first 4", 1, {1, 0, 0, 0, 9, 9, 9, 9}, 0, 1, false},
        {"int, 0 bytes", 1, {}, 0, 0, false},
        {"bool, 4 bytes 0x00000100", 2, {0x00, 0x01, 0x00, 0x00}, 0, 0, true},
        {"bool, 1 byte 0", 2, {0x00}, 0, 0, false},
        {"bool, 1 byte 1", 2, {0x01}, 0, 0, true},
        {"bool, 2 bytes: the first", 2, {0x00, 0x01}, 0, 0, false},
        {"bool, 0 bytes", 2, {}, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m.f.setValueRaw(4, "\x00\x00\x80\xbf");  // -1: to see that a value is replaced
        // All bits set is -1. If a two-byte value left the upper half alone, the pin would read
        // 0xffff1234 instead of 0x1234.
        m.i.setValueRaw(4, "\xff\xff\xff\xff");
        // Starts at true, so the rows that expect false show that the event really wrote the pin.
        m.b.setValueRaw(1, "\x01");
        deliver(row.pin, row.bytes);
        switch (row.pin) {
        case 0: EXPECT_EQ(m.f.getValue(), row.f); break;
        case 1: EXPECT_EQ(m.i.getValue(), row.i); break;
        default: EXPECT_EQ(m.b.getValue(), row.b); break;
        }
    }
}

TEST_F(PinTest, TextInputsTakeWholeCharacters) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::wstring expected;
    };
    // Text arrives as four bytes per character, and an incomplete character at the end is dropped:
    // seven bytes hold one whole character and three left-over bytes, so "A" remains.
    const Row rows[] = {
        {"empty", {}, L""},
        {"one character", {'A', 0, 0, 0}, L"A"},
        {"seven bytes: one whole character", {'A', 0, 0, 0, 'B', 0, 0}, L"A"},
        {"out of line", {'a', 0, 0, 0, 'b', 0, 0, 0, 0xe9, 0, 0, 0}, L"ab\u00e9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Leaves "Z" in the pin, so the empty row proves that a zero-byte event clears the text
        // rather than being ignored.
        m.s.setValueRaw(4, "Z\0\0\0");
        deliver(3, row.bytes);
        EXPECT_EQ(m.s.getValue(), row.expected);
    }
    // Reads what the last row left in the pin. A row added after "out of line" changes this
    // expectation.
    EXPECT_EQ(m.s.toUtf8(), "ab\xc3\xa9");
}

TEST_F(PinTest, TwoValuesAtOneTimeApplyInOrderAndTheMarkLastsUntilPostProcessing) {
    struct Probe : FloatInPin {
        // Notes the pin's state before the base class handles the event. Had the values been
        // applied one event at a time, the first entry could not already read 2.0.
        void processEvent(const kxmp::MpEvent* e) noexcept override {
            seen.push_back({getValue(), isUpdated()});
            FloatInPin::processEvent(e);
        }
        std::vector<std::pair<float, bool>> seen;
    };
    struct Module : MpBase2 {
        Module() { initializePin(p); }
        // The mark has to be sampled here, because it is cleared again by the time process returns
        // and a check from outside would come too late.
        void onSetPins() noexcept override { updatedInSetPins = p.isUpdated(); }
        Probe p;
        bool updatedInSetPins = false;
    } mod;
    EventList e;
    e.pinFloat(0, 0, 1.0f).pinFloat(0, 0, 2.0f);
    mod.process(0, e.head());
    // Both values were taken in pre-processing before either process call.
    EXPECT_EQ(mod.p.seen, (std::vector<std::pair<float, bool>>{{2.0f, true}, {2.0f, true}}));
    EXPECT_TRUE(mod.updatedInSetPins);
    EXPECT_FALSE(mod.p.isUpdated());
}

TEST_F(PinTest, AudioInputReportsStreamingChangesToTheModuleOnce) {
    EventList start;
    // The same state twice at the same time: the second event changes nothing, so one entry in
    // streamingChanges and one onSetPins call are expected.
    start.streaming(0, 4, true).streaming(0, 4, true);
    m.process(0, start.head());
    EXPECT_TRUE(m.audioIn.isStreaming());
    EXPECT_EQ(m.streamingChanges, (std::vector<bool>{true}));
    EXPECT_EQ(m.setPinsCalls, 1);

    EventList stop;
    stop.streaming(0, 4, false);
    m.process(0, stop.head());
    EXPECT_FALSE(m.audioIn.isStreaming());
    EXPECT_FALSE(m.audioIn.isUpdated());
    EXPECT_EQ(m.streamingChanges, (std::vector<bool>{true, false}));
    // When the input stops, the module gets a countdown of at least one instead of being put to
    // sleep at once.
    EXPECT_GE(m.getSleepCountdown(), 1);
}

TEST_F(PinTest, ConstantAudioOutputIsAnnouncedEveryTimeButNotifiesTheModuleOnce) {
    m.audioOut.setStreaming(true, 1);
    // Drops the log line of the start at position 1 but not streamingChanges, which lives in the
    // module. That is why the final check still begins with true.
    host.clear();
    host.blockSize = 16;
    m.audioOut.setStreaming(false, 2);
    EXPECT_EQ(m.getSleepCountdown(), 16);
    // A different block size between two identical announcements shows that the second one
    // restarts the countdown from the host's current size, 32, rather than keeping the 16 of the
    // first.
    host.blockSize = 32;
    m.audioOut.setStreaming(false, 5);
    EXPECT_EQ(m.getSleepCountdown(), 32);
    EXPECT_EQ(host.log, (std::vector<std::string>{"streaming @2 pin5 off", "streaming @5 pin5 off"}));
    EXPECT_EQ(m.streamingChanges, (std::vector<bool>{true, false}));
}

TEST_F(PinTest, OutputsSendChangedValuesAtTheirPosition) {
    m.floatOut.setValue(0.0f, 3);  // unchanged from the initial 0: nothing
    m.floatOut.setValue(1.5f, 3);
    // Assignment compares with the current value as setValue does, so repeating 1.5 sends nothing
    // and floatOut accounts for a single write.
    m.floatOut = 1.5f;
    const unsigned char midi[3] = {0x90, 60, 100};
    m.midiOut.send(midi, 3, 4);
    // UTF-8 input is converted before it is sent: five bytes become three characters, written as
    // twelve bytes, so the two-byte 0xc3 0xa9 turns into 0xe9, 0, 0, 0.
    m.textOut = std::string("\xc3\xa9t\xc3\xa9");
    m.textOut = L"\u00e9t\u00e9";  // same text: nothing

    // A fatal check, because the lines below index pinWrites and would read past its end if a
    // write were missing.
    ASSERT_EQ(host.pinWrites.size(), 3u);
    float f = 0;
    std::memcpy(&f, host.pinWrites[0].bytes.data(), 4);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(host.pinWrites[0].position, 3);
    EXPECT_EQ(host.pinWrites[0].pinId, 8);
    EXPECT_EQ(host.pinWrites[1].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(host.pinWrites[1].position, 4);
    EXPECT_EQ(host.pinWrites[2].bytes, (std::vector<uint8_t>{0xe9, 0, 0, 0, 't', 0, 0, 0, 0xe9, 0, 0, 0}));
    EXPECT_EQ(host.pinWrites[2].position, 0);  // the module's current position
    EXPECT_EQ(m.textOut.toUtf8(), "\xc3\xa9t\xc3\xa9");
}

TEST_F(PinTest, AudioValuesReadTheBufferAtTheBlockPosition) {
    float buffer[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(m.audioIn.getValue(), 0.0f);  // no buffer yet
    EXPECT_EQ(m.setBuffer(4, buffer), 0);
    // The argument counts from the block position, which is 0 here, so 2 reads the third sample
    // and no argument reads the first.
    EXPECT_EQ(m.audioIn.getValue(2), 0.3f);
    EXPECT_EQ(m.audioIn.getValue(), 0.1f);
}

// ---- MpBlob ----

std::vector<uint8_t> bytes(const MpBlob& b) {
    // A blob without storage has a null pointer and yields an empty vector. The unsigned view
    // makes bytes above 0x7f compare as 128 to 255.
    const auto* p = reinterpret_cast<const uint8_t*>(b.getData());
    return p ? std::vector<uint8_t>(p, p + b.getSize()) : std::vector<uint8_t>{};
}

TEST(MpBlob, SetsResizesAndComparesByContent) {
    MpBlob a;
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_TRUE(a == MpBlob());

    a.setValueRaw(3, "abc");
    EXPECT_EQ(bytes(a), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(a.compare("abc", 3));
    EXPECT_FALSE(a.compare("abd", 3));
    EXPECT_FALSE(a.compare("ab", 2));

    // Kept to show that shrinking changes the size alone; the pointer must still be the same
    // afterwards.
    const char* storage = a.getData();
    a.resize(2);  // shrinking keeps the storage
    EXPECT_EQ(a.getSize(), 2);
    EXPECT_EQ(a.getData(), storage);
    EXPECT_TRUE(a.compare("ab", 2));

    // Growing does not preserve content: the "ab" held before is gone and all five bytes are zero.
    // A caller that needs the old bytes must copy them first.
    a.resize(5);  // growing: new, zero-filled
    EXPECT_EQ(bytes(a), (std::vector<uint8_t>(5, 0)));

    a.setValueRaw(-4, "xyz");  // a negative size is empty
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_TRUE(a == MpBlob());
    a.resize(-1);
    EXPECT_EQ(a.getSize(), 0);

    a.setValueRaw(4, nullptr);  // no data: zeros
    EXPECT_EQ(bytes(a), (std::vector<uint8_t>(4, 0)));
    // A null pointer with a negative size must compare unequal to the four zero bytes held here,
    // without the pointer being read.
    EXPECT_TRUE(a.compare(nullptr, -3) == false);
}

TEST(MpBlob, CopiesAndMovesOwnTheirBytes) {
    MpBlob a(4, "wxyz");
    MpBlob copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_NE(copy.getData(), a.getData());
    // Writes through the copy; if the two shared storage, the original would now read "Wxyz".
    copy.getData()[0] = 'W';
    EXPECT_TRUE(a.compare("wxyz", 4));

    MpBlob assigned;
    assigned = a;
    EXPECT_TRUE(assigned == a);
    const MpBlob& self = assigned;
    assigned = self;  // self-assignment keeps the bytes
    EXPECT_TRUE(assigned.compare("wxyz", 4));
    // The source lies inside the blob's own storage, at offset 2 of "wxyz". Releasing or
    // overwriting that storage before the bytes are taken would lose the "yz" expected next.
    assigned.setValueRaw(2, assigned.getData() + 2);  // from its own bytes
    EXPECT_TRUE(assigned.compare("yz", 2));

    MpBlob moved(std::move(a));
    EXPECT_TRUE(moved.compare("wxyz", 4));
    // Reading a moved-from blob is part of the contract here: it is empty, with size 0 and a null
    // pointer, not merely in some unspecified state.
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getData(), nullptr);

    MpBlob target(2, "ab");
    target = std::move(moved);
    EXPECT_TRUE(target.compare("wxyz", 4));
    EXPECT_EQ(moved.getSize(), 0);
    EXPECT_TRUE(target != moved);
}

} // namespace
