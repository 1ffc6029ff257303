/*
 * Turns the bytes of a Standard MIDI File into one list of messages in playing order, each with
 * its time in seconds. The header gives the time unit; then each track chunk is decoded by its own
 * bounded Reader into a shared list of TickEvents, with tempo changes stored among the messages.
 * Ticks become seconds only after the tracks are merged and sorted, because a tempo change in one
 * track also applies to the messages of the others. The caller's list is replaced only on success.
 */
#include "MidiFile.h"

#include "WavFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kx::host {

namespace {

constexpr size_t kLargestFile = 64u << 20;
constexpr size_t kMostMessages = 4000000;

// A cursor over s from at up to end. A read past the end gives 0 and clears ok, which nothing sets
// again, so a caller may make several reads and test ok once.
struct Reader {
    const std::string& s;
    size_t at;
    size_t end;
    bool ok = true;

    uint8_t byte()
    {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return static_cast<uint8_t>(s[at++]);
    }
    uint32_t big(int n)
    {
        // Most significant byte first: 07 A1 20 read with n = 3 gives 500000. Four bytes are the
        // most the result can hold.
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | byte();
        return v;
    }
    // A variable-length quantity: at most four bytes.
    uint32_t vlq()
    {
        // Seven bits a byte, the top bit meaning that more follow: 81 48 gives 1 * 128 + 72 = 200.
        // A fourth byte with that bit still set fails the read.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return v;
        }
        ok = false;
        return 0;
    }
};

struct TickEvent {
    uint64_t tick;
    // Position in reading order across the tracks; it settles the order of events on the same
    // tick.
    size_t order;
    uint32_t tempo;  // microseconds per quarter; 0 for a MIDI message
    std::vector<uint8_t> bytes;
};

int dataBytesOf(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    default:
        return 2;
    }
}

} // namespace

bool parseMidiFile(const std::string& bytes, std::vector<TimedMidi>& out, std::string& error)
{
    if (bytes.size() > kLargestFile) {
        error = "file too large";
        return false;
    }
    Reader r{bytes, 0, bytes.size()};
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) {
        error = "not a Standard MIDI File";
        return false;
    }
    r.at = 4;
    const uint32_t headerLength = r.big(4);
    // At least 14 bytes are known to be present, so the subtraction cannot wrap. A header longer
    // than 6 is accepted and its extra bytes are skipped.
    if (headerLength < 6 || headerLength > bytes.size() - 8) {
        error = "bad header";
        return false;
    }
    r.big(2);  // format: every track is read either way
    const uint32_t tracks = r.big(2);
    const uint32_t division = r.big(2);
    r.at = 8 + headerLength;
    // Ticks per second for SMPTE time; ticks per quarter otherwise.
    double ticksPerSecond = 0.0;
    uint32_t ticksPerQuarter = 0;
    if (division & 0x8000) {
        // The high byte is the frame rate as a negative two's complement number. For E7 28 the
        // rate is 256 - 231 = 25 and perFrame is 40, which makes 1000 ticks a second.
        const int fps = 256 - static_cast<int>(division >> 8);
        const int perFrame = static_cast<int>(division & 0xFF);
        if (fps <= 0 || perFrame <= 0) {
            error = "bad time division";
            return false;
        }
        ticksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
    } else {
        ticksPerQuarter = division;
        if (ticksPerQuarter == 0) {
            error = "bad time division";
            return false;
        }
    }

    std::vector<TickEvent> events;
    size_t order = 0;
    for (uint32_t t = 0; t < tracks && r.at < bytes.size(); ++t) {
        if (bytes.size() - r.at < 8) {
            error = "track header cut short";
            return false;
        }
        const std::string id = bytes.substr(r.at, 4);
        r.at += 4;
        const uint32_t length = r.big(4);
        if (length > bytes.size() - r.at) {
            error = "track runs past the end of the file";
            return false;
        }
        const size_t end = r.at + length;
        if (id != "MTrk") {
            r.at = end;
            continue;
        }
        // This Reader ends with the chunk, so a bad event cannot read into the next track.
        // Breaking out of the loop ends this track alone: its earlier events stay, and r goes on
        // after the chunk.
        Reader tr{bytes, r.at, end};
        uint64_t tick = 0;
        uint8_t running = 0;
        while (tr.ok && tr.at < end) {
            if (events.size() > kMostMessages) {
                error = "too many messages";
                return false;
            }
            tick += tr.vlq();
            uint8_t status = tr.byte();
            if (!tr.ok)
                break;
            if (status == 0xFF) {
                const uint8_t type = tr.byte();
                const uint32_t n = tr.vlq();
                if (!tr.ok || n > end - tr.at)
                    break;
                if (type == 0x51 && n == 3) {
                    const uint32_t tempo = tr.big(3);
                    // A tempo of 0 is dropped, since 0 marks a TickEvent as a message.
                    if (tempo > 0)
                        events.push_back({tick, order++, tempo, {}});
                } else if (type == 0x2F) {
                    tr.at = end;
                } else {
                    tr.at += n;
                }
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                const uint32_t n = tr.vlq();
                if (!tr.ok || n > end - tr.at)
                    break;
                std::vector<uint8_t> message;
                // The length follows F0 in the file and does not count it, so F0 is put back in
                // front. F7 packets are stepped over without making an event.
                if (status == 0xF0)
                    message.push_back(0xF0);
                message.insert(message.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tr.at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(tr.at + n));
                tr.at += n;
                if (status == 0xF0)
                    events.push_back({tick, order++, 0, std::move(message)});
                running = 0;
                continue;
            }
            uint8_t message[3];
            int n = 0;
            // Running status: the byte just read is already the first data byte. After 90 3C 40, a
            // later event of 3E 40 becomes 90 3E 40.
            if (status < 0x80) {
                if (!running)
                    break;  // data where a status belongs
                message[n++] = running;
                message[n++] = status & 0x7F;
            } else if (status >= 0xF0) {
                break;  // system common messages do not belong in a file
            } else {
                running = status;
                message[n++] = status;
                message[n++] = tr.byte() & 0x7F;
            }
            if (dataBytesOf(running) == 2)
                message[n++] = tr.byte() & 0x7F;
            if (!tr.ok)
                break;
            events.push_back({tick, order++, 0, std::vector<uint8_t>(message, message + n)});
        }
        r.at = end;
    }

    std::stable_sort(events.begin(), events.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    std::vector<TimedMidi> timed;
    double seconds = 0.0;
    uint64_t lastTick = 0;
    // Until a tempo event arrives, a quarter lasts half a second.
    double secondsPerTick = ticksPerQuarter ? 0.5 / ticksPerQuarter : 1.0 / ticksPerSecond;
    for (TickEvent& e : events) {
        // The stretch up to this event is timed at the tempo in force before it. With 480 ticks a
        // quarter, tick 960 falls at 1.0 s; a tempo of 250000 there puts tick 1440 at 1.25 s.
        seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.tempo) {
            // SMPTE ticks have a fixed length, so tempo events do not change them.
            if (ticksPerQuarter)
                secondsPerTick = e.tempo / 1.0e6 / ticksPerQuarter;
            continue;
        }
        timed.push_back({seconds, std::move(e.bytes)});
    }
    out = std::move(timed);
    return true;
}

bool readMidiFile(const std::string& path, std::vector<TimedMidi>& out, std::string& error)
{
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    return parseMidiFile(bytes, out, error);
}

} // namespace kx::host
