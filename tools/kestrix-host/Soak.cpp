/*
 * Stress-tests a plug-in bundle by acting as a host that picks random actions from a seed. One UI
 * thread creates and ends instances, opens editors, edits, automates and restores state, while
 * each instance is processed on an audio thread of its own; parameter changes cross over through a
 * locked list. A warm-up sets a baseline of memory, threads and descriptors, and at intervals all
 * instances end so that the level can be compared with it. The audio thread must be joined before
 * an instance is set up again or destroyed. The first failure recorded ends the run.
 */
#include "Soak.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include "EditorStandIn.h"
#include "PluginHost.h"
#include "foundation/HostControls.h"
#include "plugin/KxHeadlessEditor.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kx::host {
using namespace foundation;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Resident memory is compared with this much room: the allocator keeps freed memory. A
// sanitizer's allocator keeps far more beside its own caches: AddressSanitizer a quarantine
// of 256 MiB, ThreadSanitizer the shadow and history of the addresses used.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature. The test is nested because a compiler without that macro
// could not parse the call, even behind a defined() in the same condition.
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif
// In KiB like Level::rssKiB: 64 * 1024 is 65536 KiB, or 64 MiB, and 512 MiB under a sanitizer.
constexpr long kRssAllowanceKiB = (kSanitizerAllocator ? 512 : 64) * 1024;

// An empty bundle stands for unusable arguments. The seed given here is replaced by soakCommand,
// from the clock or from --seed.
struct Options {
    std::string bundle;
    double seconds = 60.0;
    int instances = 4;
    uint64_t seed = 0;
    bool x11 = false;
};

struct Level {
    long rssKiB = 0;
    int threads = 0;
    int fds = 0;
};

// Names starting with a dot are left out, which drops the "." and ".." entries. A folder that
// cannot be opened counts as 0.
int countEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

Level measure()
{
    // What the allocator holds free (in every thread's arena) goes back first: the level is
    // what is in use.
    ::malloc_trim(0);
    Level level;
    // The first two fields of statm are the total and the resident size in pages, not bytes. With
    // 4096-byte pages, 25600 resident pages give 25600 * 4 = 102400 KiB, or 100 MiB.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    level.rssKiB = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    level.threads = countEntries("/proc/self/task");
    level.fds = countEntries("/proc/self/fd") - 1; // the listing's own descriptor
    return level;
}

// A file that cannot be read gives an empty string, which the callers of picture take as "no
// picture" and do not compare.
std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The host's side of the display: a window per instance to embed its editor in, pictures of
// the editor windows, and pointer events sent to them.
class HostDisplay {
public:
    static constexpr int kColumns = 2;

    ~HostDisplay()
    {
        if (c_ != nullptr)
            xcb_disconnect(c_);
    }
    bool open(std::string& error)
    {
        // xcb_connect does not return null on failure but a connection in an error state, so the
        // state is asked for. The destructor disconnects that one as well.
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            error = "--x11: no X display can be reached (DISPLAY)";
            return false;
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        return true;
    }
    // A mapped top-level window for slot `slot`, side by side with the others.
    xcb_window_t hostWindow(int slot, int width, int height)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {screen_->black_pixel};
        // Slots fill rows of two with a gap of 8: slot 3 with windows of 800 by 600 lands at x =
        // 808, y = 608.
        const int x = (slot % kColumns) * (width + 8);
        const int y = (slot / kColumns) * (height + 8);
        // X positions are 16-bit signed, so they are capped at 30000; many rows of tall windows
        // would otherwise wrap to negative places.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, static_cast<int16_t>(std::min(x, 30000)),
                          static_cast<int16_t>(std::min(y, 30000)), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, w);
        // The server must know the window before its id goes to the plug-in, which may use a
        // connection of its own.
        sync();
        return w;
    }
    // Whether a window of that size at slot `slot` lies wholly on the screen.
    bool onScreen(int slot, int width, int height) const
    {
        // The gap counts as part of the size: slot 1 with a width of 800 needs 2 * 808 = 1616
        // pixels, which fits a screen 1920 wide but not one of 1280.
        return (slot % kColumns + 1) * (width + 8) <= screen_->width_in_pixels &&
               (slot / kColumns + 1) * (height + 8) <= screen_->height_in_pixels;
    }
    void destroy(xcb_window_t w)
    {
        xcb_destroy_window(c_, w);
        sync();
    }
    // The window the plug-in's editor made inside its host window. Anything but exactly one child
    // gives 0, since it would not be clear which one is the editor.
    xcb_window_t child(xcb_window_t parent)
    {
        xcb_window_t out = 0;
        if (xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr)) {
            if (xcb_query_tree_children_length(r) == 1)
                out = xcb_query_tree_children(r)[0];
            std::free(r);
        }
        return out;
    }
    // Returns the raw pixel bytes as the server packs them, good for comparing but not for storing
    // as an image. A refused request gives an empty string.
    std::string picture(xcb_window_t w, int width, int height)
    {
        std::string out;
        // The plane mask leaves out the top byte of each pixel, so unused or alpha bits cannot
        // make two equal pictures differ.
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<uint16_t>(width),
                              static_cast<uint16_t>(height), 0x00FFFFFF),
            nullptr);
        if (r != nullptr) {
            out.assign(reinterpret_cast<const char*>(xcb_get_image_data(r)),
                       static_cast<size_t>(xcb_get_image_data_length(r)));
            std::free(r);
        }
        return out;
    }
    // A button press (button 1), moves with it held, the release, then leaving the window, as
    // the X server would send them.
    void drag(xcb_window_t w, int16_t x0, int16_t y0, int16_t x1, int16_t y1, bool shift)
    {
        // The state of an X pointer event is what held just before it. The press therefore carries
        // only the modifiers, while the moves and the release carry button 1 as held.
        const uint16_t mods = shift ? XCB_MOD_MASK_SHIFT : 0;
        send<xcb_button_press_event_t>(w, XCB_BUTTON_PRESS, XCB_EVENT_MASK_BUTTON_PRESS, 1, mods, x0, y0);
        // Four even steps, the last one on the end point: from x 10 to 50 the moves go to 20, 30,
        // 40 and 50.
        for (int i = 1; i <= 4; ++i)
            send<xcb_motion_notify_event_t>(w, XCB_MOTION_NOTIFY, XCB_EVENT_MASK_POINTER_MOTION, 0,
                                            mods | XCB_BUTTON_MASK_1, static_cast<int16_t>(x0 + (x1 - x0) * i / 4),
                                            static_cast<int16_t>(y0 + (y1 - y0) * i / 4));
        send<xcb_button_release_event_t>(w, XCB_BUTTON_RELEASE, XCB_EVENT_MASK_BUTTON_RELEASE, 1,
                                         mods | XCB_BUTTON_MASK_1, x1, y1);
        send<xcb_leave_notify_event_t>(w, XCB_LEAVE_NOTIFY, XCB_EVENT_MASK_LEAVE_WINDOW, 0, 0, x1, y1);
        sync();
    }
    // A round trip: the server answers requests in order, so once this reply is in, all earlier
    // requests on this connection have been handled. The answer itself is thrown away.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    // Serves the button, motion and leave events, whose structs share the field names used here.
    // The request is only queued; drag sends it off with its sync.
    template <class Event>
    void send(xcb_window_t w, uint8_t type, uint32_t mask, uint8_t detail, uint16_t state, int16_t x, int16_t y)
    {
        // An X event is 32 bytes on the wire, and xcb_send_event reads that many whatever the
        // struct. Zeroing leaves the fields not set below at 0.
        char buffer[32] = {};
        auto* e = reinterpret_cast<Event*>(buffer);
        e->response_type = type;
        e->detail = detail;
        e->root = screen_->root;
        e->event = w;
        e->event_x = x;
        e->event_y = y;
        e->state = state;
        // The leave event has its own name for this field, so the choice must be made at compile
        // time.
        if constexpr (std::is_same_v<Event, xcb_leave_notify_event_t>)
            e->same_screen_focus = 1;
        else
            e->same_screen = 1;
        xcb_send_event(c_, 0, w, mask, buffer);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

struct Figures {
    uint64_t created = 0, reopens = 0, edits = 0, states = 0, programs = 0, rateChanges = 0, pictures = 0;
    int mostAlive = 0;
};

// One instance as a host keeps it: the plug-in, its audio thread, its editor.
struct Slot {
    // Its place in slotTaken_, held for the instance's whole life; it sets the window position and
    // the PNG name. It is not the position in slots_, which shifts when an earlier slot ends.
    int index = 0;
    std::unique_ptr<PluginInstance> instance;
    // True when the run loop is ours to advance and dispatch. Only then does pump do anything, and
    // only then are X11 pictures taken.
    bool manualLoop = false;
    // Rate and maxBlock are read by the audio thread without a lock, so they may change only while
    // that thread is joined.
    double rate = 48000.0;
    int32 maxBlock = 512;
    std::vector<ParamID> parameters;
    std::vector<ParamID> programs; // parameters flagged as program changes
    // The audio thread.
    std::thread audio;
    std::atomic<bool> stopAudio{false};
    // Guards pending, which the UI thread fills and the audio thread empties. It is not recursive,
    // so forwardEdits must not be called with it held.
    std::mutex pendingMutex;
    std::vector<std::pair<ParamID, double>> pending; // parameter changes for the next block
    // Counted by the audio thread and added to the totals by the UI thread after a join.
    std::atomic<uint64_t> blocks{0}, frames{0}, nonFinite{0};
    uint64_t audioSeed = 0;
    // The editor.
    IPlugView* view = nullptr;
    bool x11 = false;
    // Made at the first X11 editor and kept through closing and reopening; terminate destroys it.
    xcb_window_t hostWindow = 0;
    int width = 0, height = 0;
    std::string pngPath;
};

// The methods run on the thread that calls run. The watchdog reads only the atomics progress_ and
// doing_ and the seed, which does not change.
class Soak {
public:
    explicit Soak(const Options& options) : options_(options), random_(options.seed) {}
    int run();

private:
    // Keeps only the first failure, since later ones may just follow from it. The constant false
    // lets a caller record and return in one statement.
    bool fail(const std::string& what)
    {
        if (failure_.empty())
            failure_ = what;
        return false;
    }
    // A number from 0 to n - 1, and 0 when n is 0, where n - 1 would wrap to the largest value.
    uint64_t pick(uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(random_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p; }
    double randomValue();
    double randomRate();
    int32 randomMaxBlock();

    bool create(bool warmUp);
    void terminate(size_t index);
    void startAudio(Slot& s);
    void stopAudio(Slot& s);
    // kind: 0 headless, 1 X11, -1 either (X11 only with a display).
    bool openEditor(Slot& s, bool newView, int kind = -1);
    void closeEditor(Slot& s, bool releaseView);
    bool reopen(Slot& s);
    // The picture the open editor shows now (empty: none can be taken).
    std::string picture(Slot& s);
    void pump(Slot& s);
    void editThroughEditor(Slot& s);
    void automate(Slot& s);
    void stateRoundTrip(Slot& s);
    void changeProgram(Slot& s);
    void changeRate(Slot& s);
    void forwardEdits(Slot& s);
    void drain();
    bool checkLevel();
    void step();

    Options options_;
    std::mt19937_64 random_;
    std::unique_ptr<PluginModule> module_;
    std::unique_ptr<HostDisplay> display_;
    std::vector<std::unique_ptr<Slot>> slots_;
    // One flag for each allowed instance, so its size is also the limit that create relies on.
    std::vector<bool> slotTaken_;
    fs::path folder_;
    std::string failure_;
    std::string freshPicture_[2]; // the first picture of a fresh instance's editor: headless, X11
    Figures figures_;
    Level before_, baseline_, after_;
    long highestRssKiB_ = 0; // the most at any check with no instance alive
    // Totals of slots already ended or set up anew; what a living slot has counted is not in them
    // yet.
    uint64_t blocks_ = 0, nonFinite_ = 0;
    double audioSeconds_ = 0.0;
    std::atomic<int64_t> progress_{0};
    // Must point to string literals, because the watchdog may print it at any moment.
    std::atomic<const char*> doing_{"start"};
};

// About three in ten values are edge cases: the ends of the range, values outside it, infinities
// and NaN. The rest lie within 0 to 1.
double Soak::randomValue()
{
    static const double special[] = {0.0, 1.0, -0.25, 1.5, -1.0e9, 1.0e9, std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    if (chance(0.3))
        return special[pick(std::size(special))];
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

// Three in four rates are common ones; the others are any whole number of hertz between the same
// limits.
double Soak::randomRate()
{
    static const double common[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    if (chance(0.75))
        return common[pick(std::size(common))];
    return std::round(std::uniform_real_distribution<double>(22050.0, 192000.0)(random_));
}

int32 Soak::randomMaxBlock()
{
    static const int32 sizes[] = {1, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
    return sizes[pick(std::size(sizes))];
}

// The body of a slot's audio thread: take the waiting changes, perhaps add a note, process a block
// of random length, check the output, then sleep until that block would have been played. Its own
// generator keeps it from touching the UI thread's.
void audioLoop(Slot& s)
{
    std::mt19937_64 random(s.audioSeed);
    EventList events;
    ParameterChanges changes;
    std::vector<std::pair<ParamID, double>> taken;
    // Which keys are down, so that each event on a key is the opposite of the last one. It starts
    // empty whenever the audio restarts.
    bool held[128] = {};
    const Clock::time_point start = Clock::now();
    double seconds = 0.0;
    while (!s.stopAudio.load()) {
        {
            // Swapping keeps the lock short. taken was cleared at the end of the last round, so
            // pending gets an empty list back.
            std::lock_guard<std::mutex> guard(s.pendingMutex);
            taken.swap(s.pending);
        }
        // Hosts may send fewer frames than the maximum, so each block has its own length from 1 to
        // maxBlock.
        const auto frames = static_cast<int32>(std::uniform_int_distribution<int32>(1, s.maxBlock)(random));
        changes.clear();
        for (const auto& [id, value] : taken)
            changes.add(id, static_cast<int32>(random() % static_cast<uint64_t>(frames)), value);
        taken.clear();
        events.clear();
        // One block in 16 on average carries a note event, on a key from 36 to 83 and at an offset
        // inside the block.
        if (random() % 16 == 0) {
            const int key = 36 + static_cast<int>(random() % 48);
            Event e{};
            e.sampleOffset = static_cast<int32>(random() % static_cast<uint64_t>(frames));
            if (!held[key]) {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {0, static_cast<int16>(key), 0.0f, 0.2f + static_cast<float>(random() % 80) / 100.0f, 0, -1};
            } else {
                e.type = Event::kNoteOffEvent;
                e.noteOff = {0, static_cast<int16>(key), 0.5f, -1, 0.0f};
            }
            held[key] = !held[key];
            events.addEvent(e);
        }
        s.instance->process(frames, &events, &changes);
        // Infinities and NaN are only counted here; terminate turns a count above 0 into a
        // failure, on the UI thread.
        uint64_t bad = 0;
        for (int c = 0; c < s.instance->outputChannels(); ++c) {
            const float* out = s.instance->output(c);
            for (int32 i = 0; i < frames; ++i)
                bad += std::isfinite(out[i]) ? 0 : 1;
        }
        s.nonFinite += bad;
        s.blocks += 1;
        s.frames += static_cast<uint64_t>(frames);
        // Paced as a sound card would (a thread that falls behind runs on at once).
        seconds += frames / s.rate;
        // The wake time is counted from the start, not from the last wake, so small delays do not
        // add up. A block of 512 frames at 48000 adds 10.67 ms.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds)));
    }
}

// The flag is cleared and the instance started before the thread exists; otherwise the loop could
// end at once or process too early. The seed is drawn here because random_ belongs to the UI
// thread.
void Soak::startAudio(Slot& s)
{
    s.stopAudio = false;
    s.instance->start();
    s.audioSeed = random_();
    s.audio = std::thread([&s] { audioLoop(s); });
}

// The join comes before the instance's stop, so no process call can be running when it stops.
void Soak::stopAudio(Slot& s)
{
    s.stopAudio = true;
    if (s.audio.joinable())
        s.audio.join();
    s.instance->stop();
}

bool Soak::create(bool warmUp)
{
    doing_ = "create";
    // There is a free place: step creates only below the limit, or with no instance alive, and the
    // warm-up comes first. The later write through spare depends on that.
    const auto spare = std::find(slotTaken_.begin(), slotTaken_.end(), false);
    auto slot = std::make_unique<Slot>();
    slot->index = static_cast<int>(spare - slotTaken_.begin());
    // Most hosts give a run loop; validators and some hosts do not (the plug-in runs its own).
    slot->manualLoop = warmUp || chance(0.7);
    PluginInstance::Options o;
    o.manualRunLoop = slot->manualLoop;
    std::string error;
    slot->instance = PluginInstance::create(*module_, o, error);
    // At this point no flag is set and the slot is not in slots_, so a failure leaves nothing for
    // drain to end.
    if (!slot->instance || slot->instance->controller() == nullptr)
        return fail("create: " + (error.empty() ? std::string("no controller") : error));
    IEditController* controller = slot->instance->controller();
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk)
            continue;
        slot->parameters.push_back(info.id);
        if ((info.flags & ParameterInfo::kIsProgramChange) != 0)
            slot->programs.push_back(info.id);
    }
    slot->rate = randomRate();
    slot->maxBlock = randomMaxBlock();
    slot->instance->setup(slot->rate, slot->maxBlock);
    slot->pngPath = (folder_ / ("editor-" + std::to_string(slot->index) + ".png")).string();
    *spare = true;
    Slot& s = *slot;
    slots_.push_back(std::move(slot));
    ++figures_.created;
    figures_.mostAlive = std::max(figures_.mostAlive, static_cast<int>(slots_.size()));
    // Hosts often open the editor before playing; the picture of a fresh instance is a check
    // of its own.
    if (warmUp || chance(0.5)) {
        // The result is not needed here: a failure is kept in failure_, which the return value at
        // the end reflects.
        openEditor(s, true);
        const std::string shown = picture(s);
        // Headless and X11 pictures come from different sources, so each kind has its own
        // reference: the first picture that could be taken.
        std::string& first = freshPicture_[s.x11 ? 1 : 0];
        if (!shown.empty() && first.empty())
            first = shown;
        else if (!shown.empty() && shown != first)
            fail(std::string("instance ") + std::to_string(s.index) + ": a fresh " + (s.x11 ? "X11" : "headless") +
                 " editor drew another picture than the first one");
        figures_.pictures += shown.empty() ? 0 : 1;
    }
    // Started even after a failed picture check, since the slot is already in slots_ and ends
    // through terminate like the others.
    startAudio(s);
    return failure_.empty();
}

// The order matters: the audio thread is joined, the view released, then the instance destroyed,
// and the host window goes last because the editor sat inside it. The counters are final only
// after the join.
void Soak::terminate(size_t index)
{
    doing_ = "terminate";
    Slot& s = *slots_[index];
    stopAudio(s);
    closeEditor(s, true);
    blocks_ += s.blocks;
    audioSeconds_ += static_cast<double>(s.frames) / s.rate;
    nonFinite_ += s.nonFinite;
    if (s.nonFinite > 0)
        fail("instance " + std::to_string(s.index) + ": " + std::to_string(s.nonFinite) +
             " non-finite samples left the plug-in");
    s.instance.reset();
    if (s.hostWindow != 0 && display_)
        display_->destroy(s.hostWindow);
    std::error_code ignored;
    fs::remove(s.pngPath, ignored);
    // From here on the index and its window place can be given to a new instance. The erase below
    // destroys the slot, so s must not be used after it.
    slotTaken_[static_cast<size_t>(s.index)] = false;
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Soak::pump(Slot& s)
{
    if (!s.manualLoop)
        return;
    ManualHostRunLoop& loop = *s.instance->runLoop();
    // Events we sent have reached the server before the plug-in's loop looks for them.
    if (display_)
        display_->sync();
    // Ends after two idle rounds in a row, since handling one event may bring another. If the
    // rounds handle 3, 0, 1, 0 and 0 events, the fifth is the last.
    for (int idle = 0; idle < 2;)
        idle = loop.dispatchEvents(s.x11 ? 20 : 0) == 0 ? idle + 1 : 0;
}

std::string Soak::picture(Slot& s)
{
    if (s.view == nullptr)
        return {};
    if (!s.x11) {
        // The headless editor writes its picture to the slot's own PNG file, which is read back
        // whole; equal pictures mean equal file bytes.
        FUnknownPtr<plugin::IKxHeadlessEditor> headless(s.view);
        if (!headless || headless->writePng(s.pngPath.c_str()) != kResultOk)
            return {};
        return readBytes(s.pngPath);
    }
    // The window is read only where the run loop is ours (nothing draws behind our back) and
    // the window is wholly on the screen.
    if (!s.manualLoop || !display_->onScreen(s.index, s.width, s.height))
        return {};
    // Drawing still waiting in the run loop must be done before the window is read.
    pump(s);
    const xcb_window_t editor = display_->child(s.hostWindow);
    return editor != 0 ? display_->picture(editor, s.width, s.height) : std::string();
}

bool Soak::openEditor(Slot& s, bool newView, int kind)
{
    doing_ = "open the editor";
    // Making a new view overwrites the old pointer without releasing it, so a caller asking for
    // one must have closed the last with releaseView.
    if (newView || s.view == nullptr) {
        s.view = s.instance->controller()->createView(ViewType::kEditor);
        if (s.view == nullptr)
            return fail("the controller made no editor view");
        ViewRect size;
        s.view->getSize(&size);
        // At least 1 each way: X refuses a window with a zero side, and the random points of an
        // edit need a range.
        s.width = std::max(1, size.getWidth());
        s.height = std::max(1, size.getHeight());
    }
    // Without a display the editor is headless whatever kind says. With one, -1 gives X11 in three
    // of four cases.
    s.x11 = display_ != nullptr && (kind < 0 ? chance(0.75) : kind == 1);
    void* parent = nullptr;
    if (s.x11) {
        if (s.hostWindow == 0)
            s.hostWindow = display_->hostWindow(s.index, s.width, s.height);
        // The X11 platform type takes the window id itself in the pointer, not the address of a
        // variable holding it.
        parent = reinterpret_cast<void*>(static_cast<uintptr_t>(s.hostWindow));
    }
    const char* type = s.x11 ? kPlatformTypeX11EmbedWindowID : plugin::kHeadlessPlatformType;
    if (s.view->attached(parent, type) != kResultOk)
        return fail(std::string("the editor view could not be attached as ") + type);
    pump(s);
    return true;
}

void Soak::closeEditor(Slot& s, bool releaseView)
{
    if (s.view == nullptr)
        return;
    doing_ = "close the editor";
    // A view must be detached before it is released. With releaseView false it stays alive, for
    // reopen to attach again.
    s.view->removed();
    if (releaseView) {
        s.view->release();
        s.view = nullptr;
    }
    pump(s);
}

// Closes and opens the editor with nothing changed in between on the UI thread, so the pictures
// before and after must match. With no view it only opens one.
bool Soak::reopen(Slot& s)
{
    if (s.view == nullptr)
        return openEditor(s, true);
    const bool wasX11 = s.x11;
    const std::string before = picture(s);
    // Validators attach the same view again; hosts make a new one.
    const bool sameView = chance(0.3);
    closeEditor(s, !sameView);
    doing_ = "reopen the editor";
    // The same kind of window again, so the pictures compare.
    const bool x11 = wasX11;
    if (sameView) {
        const char* type = x11 ? kPlatformTypeX11EmbedWindowID : plugin::kHeadlessPlatformType;
        void* parent = x11 ? reinterpret_cast<void*>(static_cast<uintptr_t>(s.hostWindow)) : nullptr;
        if (s.view->attached(parent, type) != kResultOk)
            return fail("the same view could not be attached again");
        s.x11 = x11;
        pump(s);
    } else {
        s.view = s.instance->controller()->createView(ViewType::kEditor);
        if (s.view == nullptr)
            return fail("the controller made no editor view on a reopen");
        void* parent = x11 ? reinterpret_cast<void*>(static_cast<uintptr_t>(s.hostWindow)) : nullptr;
        if (s.view->attached(parent, x11 ? kPlatformTypeX11EmbedWindowID : plugin::kHeadlessPlatformType) !=
            kResultOk)
            return fail("a new editor view could not be attached");
        s.x11 = x11;
        pump(s);
    }
    ++figures_.reopens;
    const std::string after = picture(s);
    // A picture that could not be taken, as for an X11 window partly off the screen, skips the
    // comparison and is no failure.
    if (!before.empty() && !after.empty()) {
        ++figures_.pictures;
        if (after != before)
            return fail(std::string("instance ") + std::to_string(s.index) + ": the " + (x11 ? "X11" : "headless") +
                        " editor drew another picture after reopen " + std::to_string(figures_.reopens));
    }
    return true;
}

void Soak::editThroughEditor(Slot& s)
{
    if (s.view == nullptr)
        return;
    doing_ = "edit through the editor";
    // Both ends lie inside the view: a width of 800 gives x from 0 to 799.
    const auto x0 = static_cast<int16_t>(pick(static_cast<uint64_t>(s.width)));
    const auto y0 = static_cast<int16_t>(pick(static_cast<uint64_t>(s.height)));
    const auto x1 = static_cast<int16_t>(pick(static_cast<uint64_t>(s.width)));
    const auto y1 = static_cast<int16_t>(pick(static_cast<uint64_t>(s.height)));
    const bool shift = chance(0.2);
    if (s.x11) {
        display_->drag(display_->child(s.hostWindow), x0, y0, x1, y1, shift);
        pump(s);
    } else if (FUnknownPtr<plugin::IKxHeadlessEditor> headless(s.view); headless) {
        const int32 mods = shift ? plugin::IKxHeadlessEditor::kShift : 0;
        headless->pointer(plugin::IKxHeadlessEditor::kLeftDown, x0, y0, mods);
        // The same path as HostDisplay::drag but with fractions kept: from 0 to 10 the moves go to
        // 2.5, 5, 7.5 and 10.
        for (int i = 1; i <= 4; ++i)
            headless->pointer(plugin::IKxHeadlessEditor::kDrag, x0 + (x1 - x0) * i / 4.0f,
                              y0 + (y1 - y0) * i / 4.0f, mods);
        headless->pointer(plugin::IKxHeadlessEditor::kLeftUp, x1, y1, mods);
        headless->pointer(plugin::IKxHeadlessEditor::kExit, x1, y1, 0);
    }
    ++figures_.edits;
    forwardEdits(s);
}

// Edits the controller sent the host reach the processor, as a host forwards them.
void Soak::forwardEdits(Slot& s)
{
    std::lock_guard<std::mutex> guard(s.pendingMutex);
    // Only performEdit calls carry a value for the processor; the other kinds are taken from the
    // handler and passed over.
    for (const ComponentHandler::Call& call : s.instance->componentHandler().take())
        if (call.kind == ComponentHandler::Call::performEdit)
            s.pending.emplace_back(call.id, call.value);
}

void Soak::automate(Slot& s)
{
    doing_ = "automate parameters";
    if (s.parameters.empty())
        return;
    IEditController* controller = s.instance->controller();
    // One to eight changes; the same parameter may come up more than once.
    const int count = 1 + static_cast<int>(pick(8));
    for (int i = 0; i < count; ++i) {
        const ParamID id = s.parameters[pick(s.parameters.size())];
        const double value = randomValue();
        controller->setParamNormalized(id, value);
        controller->getParamNormalized(id);
        String128 text{};
        // The calls that read back are made only to exercise the controller. The text is asked for
        // with 0.5 when the value is not finite, while the raw value still goes to the controller
        // and the processor.
        controller->getParamStringByValue(id, std::isfinite(value) ? value : 0.5, text);
        // Held to the end of this round only, so it is free again when forwardEdits locks it.
        std::lock_guard<std::mutex> guard(s.pendingMutex);
        s.pending.emplace_back(id, value);
    }
    forwardEdits(s);
}

void Soak::stateRoundTrip(Slot& s)
{
    doing_ = "get and set state";
    std::string state;
    if (!s.instance->getState(state)) {
        fail("getState failed");
        return;
    }
    // Now and then another instance's state, or a damaged one, as a host restoring a project.
    if (slots_.size() > 1 && chance(0.3)) {
        Slot& other = *slots_[pick(slots_.size())];
        other.instance->getState(state);
    } else if (chance(0.15) && !state.empty()) {
        // The new length is 0 to size - 1, so at least one byte is always missing and the state
        // may be empty.
        state.resize(pick(state.size()));
    }
    // The result is not looked at, since a damaged state may rightly be refused.
    s.instance->setState(state);
    ++figures_.states;
}

void Soak::changeProgram(Slot& s)
{
    doing_ = "change the program";
    if (!s.programs.empty()) {
        // The host's program parameter.
        const ParamID id = s.programs[pick(s.programs.size())];
        // Mostly one of 16 even steps, such as 5 / 15 = 0.333; one time in five any value
        // randomValue can give, NaN included.
        const double value = chance(0.2) ? randomValue() : static_cast<double>(pick(16)) / 15.0;
        s.instance->controller()->setParamNormalized(id, value);
        std::lock_guard<std::mutex> guard(s.pendingMutex);
        s.pending.emplace_back(id, value);
    } else {
        // The editor's preset list: host control "Program", as its list control sets it.
        EditorStandIn list(s.instance->controller());
        list.offerDialogs(false);
        const int32_t handle = list.hostControlHandle(HC_PROGRAM);
        // Without such a control nothing was changed, so nothing is forwarded or counted.
        if (handle < 0)
            return;
        // Gives -1 to 8, so the value below the first entry is tried too.
        list.setInt(handle, static_cast<int32_t>(pick(10)) - 1);
    }
    forwardEdits(s);
    ++figures_.programs;
}

void Soak::changeRate(Slot& s)
{
    doing_ = "change the sample rate and block size";
    stopAudio(s);
    // Frames turn into seconds only at the rate they were played at: 96000 frames are 2 s at 48000
    // but would count as 1 s at 96000. nonFinite stays in the slot until terminate.
    blocks_ += s.blocks.exchange(0);
    audioSeconds_ += static_cast<double>(s.frames.exchange(0)) / s.rate;
    s.rate = randomRate();
    s.maxBlock = randomMaxBlock();
    s.instance->setup(s.rate, s.maxBlock);
    startAudio(s);
    ++figures_.rateChanges;
}

void Soak::drain()
{
    // Taken from the back, so no other slot has to move.
    while (!slots_.empty())
        terminate(slots_.size() - 1);
}

// Meaningful only with no instance alive, so drain comes first. Threads and descriptors may not
// exceed the baseline at all; memory may by the allowance, so a baseline of 200 MiB passes up to
// 264 without a sanitizer.
bool Soak::checkLevel()
{
    doing_ = "check the level";
    // Threads of the last instance may still be on their way out.
    Level now = measure();
    // Up to 50 waits of 20 ms, one second in all. Memory is not waited for.
    for (int i = 0; i < 50 && (now.threads > baseline_.threads || now.fds > baseline_.fds); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = measure();
    }
    after_ = now;
    highestRssKiB_ = std::max(highestRssKiB_, now.rssKiB);
    // Each check on a line of its own: a slow growth shows before it crosses the allowance.
    std::printf("soak: no instance alive: memory %ld MiB, threads %d, descriptors %d\n", now.rssKiB / 1024,
                now.threads, now.fds);
    std::fflush(stdout);
    if (now.threads > baseline_.threads)
        return fail("threads: " + std::to_string(now.threads) + " with no instance alive, " +
                    std::to_string(baseline_.threads) + " after the warm-up");
    if (now.fds > baseline_.fds)
        return fail("open descriptors: " + std::to_string(now.fds) + " with no instance alive, " +
                    std::to_string(baseline_.fds) + " after the warm-up");
    if (now.rssKiB > baseline_.rssKiB + kRssAllowanceKiB)
        return fail("resident memory: " + std::to_string(now.rssKiB / 1024) + " MiB with no instance alive, " +
                    std::to_string(baseline_.rssKiB / 1024) + " MiB after the warm-up");
    return true;
}

void Soak::step()
{
    // Time passes on the hosts' run loops (the controllers' timers, the editors' events).
    for (auto& s : slots_)
        if (s->manualLoop) {
            s->instance->runLoop()->advance(static_cast<int64_t>(5 + pick(60)));
            pump(*s);
        }
    const size_t alive = slots_.size();
    // One roll decides the action by ranges out of 100. Below 8 it creates, but at the limit it
    // falls through to terminate: with 4 of 4 alive, a 5 ends an instance.
    const uint64_t roll = pick(100);
    if (alive == 0 || (roll < 8 && alive < static_cast<size_t>(options_.instances))) {
        create(false);
        return;
    }
    const size_t index = pick(alive);
    Slot& s = *slots_[index];
    // After terminate s refers to a destroyed slot, so nothing may use it below this chain.
    if (roll < 14)
        terminate(index);
    else if (roll < 30)
        reopen(s);
    else if (roll < 36)
        s.view != nullptr ? closeEditor(s, true) : void(openEditor(s, true));
    else if (roll < 55)
        editThroughEditor(s);
    else if (roll < 75)
        automate(s);
    else if (roll < 85)
        stateRoundTrip(s);
    else if (roll < 93)
        changeProgram(s);
    else
        changeRate(s);
}

// Returns 0 when all went well, 1 for a failure found by the soak and 2 when the bundle or the
// display could not be opened.
int Soak::run()
{
    std::printf("soak: seed %llu\n", static_cast<unsigned long long>(options_.seed));
    std::fflush(stdout);
    std::string error;
    module_ = PluginModule::load(options_.bundle, error);
    if (!module_) {
        std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
        return 2;
    }
    if (options_.x11) {
        display_ = std::make_unique<HostDisplay>();
        if (!display_->open(error)) {
            std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
            return 2;
        }
    }
    // The process id keeps the pictures of soaks running side by side apart.
    folder_ = fs::temp_directory_path() / ("kestrix-soak-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    slotTaken_.assign(static_cast<size_t>(options_.instances), false);

    // A watchdog: a UI thread stuck in one action is a failure too.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        int64_t seen = -1;
        int still = 0;
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const int64_t now = progress_.load();
            // Only a change of progress_ counts. It stays 0 during the warm-up, so the whole
            // warm-up has to fit in the time allowed for one step.
            still = now == seen ? still + 1 : 0;
            seen = now;
            if (still >= 120) {
                std::fprintf(stderr, "soak: FAILED: the UI thread hung (%s) for 120 s (seed %llu)\n", doing_.load(),
                             static_cast<unsigned long long>(options_.seed));
                std::fflush(stderr);
                // Leaves without destructors or exit handlers, which could wait for the stuck
                // thread.
                std::_Exit(1);
            }
        }
    });

    before_ = measure();
    // The warm-up: one instance through every action, so what the libraries keep for the
    // process (fonts, caches, the display's resources) is there before the level is taken.
    if (create(true)) {
        Slot& s = *slots_.front();
        reopen(s);
        editThroughEditor(s);
        automate(s);
        stateRoundTrip(s);
        changeProgram(s);
        changeRate(s);
        // Both kinds of editor, each reopened.
        for (int kind = 0; kind < (display_ ? 2 : 1); ++kind) {
            // The view must be gone before openEditor is asked for a new one. Kind 0 is headless;
            // kind 1 comes only with a display.
            closeEditor(s, true);
            openEditor(s, true, kind);
            reopen(s);
        }
        drain();
    }
    // Taken after the drain, so it holds what stays loaded with no instance alive.
    baseline_ = measure();

    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Every few seconds all instances end, and the level is checked.
    const double drainEvery = std::clamp(options_.seconds / 6.0, 5.0, 60.0);
    // A sixth of the run, held between 5 and 60 s: 60 s gives a check every 10 s, 20 s one every
    // 5, and an hour one every minute.
    double nextDrain = drainEvery;
    while (failure_.empty() && elapsed() < options_.seconds) {
        step();
        ++progress_;
        if (elapsed() >= nextDrain) {
            drain();
            checkLevel();
            // Counted from the end of the check, so a slow drain does not bring the next one at
            // once.
            nextDrain = elapsed() + drainEvery;
        }
    }
    // Also after a failure, so that the threads are joined and the totals are complete.
    drain();
    if (failure_.empty())
        checkLevel();
    else
        after_ = measure();
    const double seconds = elapsed();
    // The watchdog looks at the flag once a second, so the join may take that long.
    finished = true;
    watchdog.join();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    // The module goes only now, with its instances gone, because their code lives in it.
    module_.reset();

    std::printf("soak: %s seed %llu, %.0f s, instances %llu (%d at once), reopens %llu (%llu pictures compared), "
                "blocks %llu (%.0f s of audio), edits %llu, states %llu, programs %llu, set-ups %llu, "
                "non-finite samples %llu, memory %ld MiB before, %ld after the warm-up, %ld after (%ld at most); threads %d/%d; "
                "descriptors %d/%d\n",
                failure_.empty() ? "ok," : "FAILED,", static_cast<unsigned long long>(options_.seed), seconds,
                static_cast<unsigned long long>(figures_.created), figures_.mostAlive,
                static_cast<unsigned long long>(figures_.reopens), static_cast<unsigned long long>(figures_.pictures),
                static_cast<unsigned long long>(blocks_), audioSeconds_, static_cast<unsigned long long>(figures_.edits),
                static_cast<unsigned long long>(figures_.states), static_cast<unsigned long long>(figures_.programs),
                static_cast<unsigned long long>(figures_.rateChanges), static_cast<unsigned long long>(nonFinite_),
                before_.rssKiB / 1024, baseline_.rssKiB / 1024, after_.rssKiB / 1024,
                std::max(highestRssKiB_, after_.rssKiB) / 1024, baseline_.threads,
                after_.threads, baseline_.fds, after_.fds);
    if (!failure_.empty()) {
        std::fprintf(stderr, "soak: FAILED: %s (seed %llu)\n", failure_.c_str(),
                     static_cast<unsigned long long>(options_.seed));
        return 1;
    }
    return 0;
}

// The whole text must be a finite number: "12x", "inf" and an empty text are refused. value is
// written even when the answer is false.
bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0 && std::isfinite(value);
}

} // namespace

int soakCommand(const std::vector<std::string>& args)
{
    Options options;
    // Differs from run to run and between processes; run prints it first, so the same choices can
    // be asked for again with --seed.
    options.seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^ static_cast<uint64_t>(::getpid());
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& k = args[i];
        double v = 0;
        if (k == "--x11") {
            options.x11 = true;
        } else if (k.rfind("--", 0) != 0 && options.bundle.empty()) {
            // The first argument without dashes is the bundle; a second one matches no branch and
            // ends in the usage text.
            options.bundle = k;
        } else if (i + 1 < args.size() && k == "--seed" && args[i + 1].find_first_not_of("0123456789") == std::string::npos &&
                   !args[i + 1].empty() && args[i + 1].size() <= 19) {
            // At most 19 digits, so the largest value, 9999999999999999999, still fits in 64 bits
            // and stoull cannot throw.
            options.seed = std::stoull(args[++i]);
        } else if (i + 1 < args.size() && number(args[i + 1], v) && k == "--seconds" && v > 0 && v <= 7 * 86400) {
            options.seconds = v;
            ++i;
        } else if (i + 1 < args.size() && number(args[i + 1], v) && k == "--instances" && v >= 1 && v <= 64 &&
                   v == std::floor(v)) {
            // A whole number from 1 to 64; 2.5 is refused instead of being cut to 2.
            options.instances = static_cast<int>(v);
            ++i;
        } else {
            // Clearing the bundle sends an unknown option or a bad value to the usage text, even
            // if a bundle was already read.
            options.bundle.clear();
            break;
        }
    }
    if (options.bundle.empty()) {
        std::fputs("usage: kestrix-host soak BUNDLE [--seconds S] [--instances N] [--seed K] [--x11]\n", stderr);
        return 2;
    }
    Soak soak(options);
    return soak.run();
}

} // namespace kx::host
