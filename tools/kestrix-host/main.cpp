// kestrix-host: loads a VST3 bundle the way a Linux host does and drives it without a
// window.
//
//   kestrix-host list BUNDLE
//   kestrix-host render [BUNDLE] --out FILE.wav [--midi FILE.mid | --notes SPEC]
//                       [--rate HZ] [--block N] [--seconds S] [--tail S] [--state FILE]
//                       [--param ID=VALUE[@SECONDS]]...
//   kestrix-host render [BUNDLE] --voices N --seconds S --out FILE.wav [--note K]
//   kestrix-host state save BUNDLE FILE [--notes SPEC]
//   kestrix-host state load BUNDLE FILE
//   kestrix-host state compare BUNDLE FILE
//   kestrix-host script BUNDLE FILE [--rate HZ] [--block N]
//   kestrix-host editor BUNDLE [--png FILE] [--script FILE] [--rate HZ] [--block N]
//                       [--view panel|structure]
//   kestrix-host soak BUNDLE [--seconds S] [--instances N] [--seed K] [--x11]   (Soak.h)
//
// A script ("-" reads standard input) drives the plug-in as a host does, one command a line
// ("#" starts a comment):
//   set ID VALUE    the host edits a parameter: the controller's setParamNormalized, and the
//                   change reaches the processor at the start of the next block
//   process FRAMES  renders FRAMES frames; edits the controller sent the host (performEdit)
//                   reach the processor as parameter changes, as a host forwards them
//   tick MS         advances the host's run loop (the controller's timers) by MS ms
//   sleep MS        waits MS ms of real time (for messages on their way from the processor)
//   params          the parameter table with values and text
//   get ID          one parameter: id, normalised value, text
//   edits           what the controller asked of the host since the last "edits"
//   timers          how many timers the plug-in keeps on the host's run loop
//   state           the preset text of the processor's state (what the host stores)
//   hostpreset save|load FILE
//                   the host saves the processor's state as a VST 3 preset file, or loads one
//                   (processor's setState, controller's setComponentState), as hosts do
// The controller as the editor sees it (a stand-in for the editor's controls):
//   control H VALUE sets host control H (a number: 0 "PatchCommands", 3 "Program", ...) to
//                   VALUE as the editor's controls do
//   show H          host control H's value (a list of names, a number, a flag)
//   value HANDLE TYPE  every voice of parameter HANDLE as TYPE (float, int, bool, string,
//                   double, int64, enum) and its MIDI learn id
//   edit HANDLE TYPE VALUE [VOICE]  sets a voice of parameter HANDLE
// The editor's dialogs answer from the script, and every dialog a line shows completes before
// the next line:
//   editor open|close  script: whether an editor is there to show dialogs (one is at the
//                   start); editor: attaches a new editor view / removes and releases it
//   answer file PATH | answer cancel | answer ok | answer no | answer menu ID | answer menu none
//                   the next file dialog chooses PATH or is cancelled; the next OK/Cancel
//                   question is answered; the next menu chooses the item ID or is dismissed
//   dialogs         what the editor's dialogs and menus showed so far
//
// The editor subcommand opens the plug-in's editor without a window (the controller's
// "editor" view attached as "KestrixHeadless") in place of the stand-in's dialogs, runs the
// script with these commands too, then draws the editor into the --png file:
//   move|drag|down|up|rdown|rup X Y [shift] [command] [option]
//                   a pointer event at X, Y (down/up: first button, rdown/rup: second
//                   button; drag: moved with a button held)
//   wheel X Y DELTA a wheel turn (120 a notch) with the pointer at X, Y
//   exit            the pointer leaves the view
//   tip X Y         the tool tip of what lies at X, Y
//   png FILE        draws the editor into FILE
//   view panel|structure  builds the editor again as the panel (as it opens) or as the
//                   structure view: the layout's modules as blocks with their pins and wires
//                   (--view structure does this before the script)
//
// Without a BUNDLE, render takes $KESTRIX_BUNDLE, else the Kestrix.vst3 built beside this
// program, else ~/.vst3/Kestrix.vst3. After the file, render says how many output samples the
// plug-in found not finite and gave out as 0.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "EditorStandIn.h"
#include "PluginHost.h"
#include "Render.h"
#include "Soak.h"
#include "SystemLibraryRaces.h"
#include "foundation/HostControls.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "plugin/KxHeadlessEditor.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vstspeaker.h"

DEF_CLASS_IID(kx::plugin::IKxHeadlessEditor)

namespace kx::host {
using namespace foundation;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

int usage()
{
    std::fputs("usage:\n"
               "  kestrix-host list BUNDLE\n"
               "  kestrix-host render [BUNDLE] --out FILE.wav [--midi FILE.mid | --notes KEY:START:LENGTH[:VEL[:CH]],...]\n"
               "                      [--rate HZ] [--block N] [--seconds S] [--tail S] [--state FILE] [--param ID=V[@S]]\n"
               "  kestrix-host render [BUNDLE] --voices N --seconds S --out FILE.wav [--note K]\n"
               "  kestrix-host state save|load|compare BUNDLE FILE [--notes SPEC]\n"
               "  kestrix-host script BUNDLE FILE [--rate HZ] [--block N]\n"
               "  kestrix-host editor BUNDLE [--png FILE] [--script FILE] [--rate HZ] [--block N]\n"
               "                      [--view panel|structure]\n"
               "  kestrix-host soak BUNDLE [--seconds S] [--instances N] [--seed K] [--x11]\n",
               stderr);
    return 2;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string defaultBundle()
{
    if (const char* env = std::getenv("KESTRIX_BUNDLE"))
        return env;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        for (int up = 0; up < 3 && dir.find('/') != std::string::npos; ++up) {
            dir.resize(dir.find_last_of('/'));
            if (exists(dir + "/Kestrix.vst3"))
                return dir + "/Kestrix.vst3";
        }
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.vst3/Kestrix.vst3";
}

std::string hexId(const TUID id)
{
    char text[64];
    FUID::fromTUID(id).toRegistryString(text);
    return text;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A loaded bundle and one instance of its processor (the instance goes first).
struct Opened {
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<PluginInstance> instance;

    bool open(const std::string& bundle, const PluginInstance::Options& options = {})
    {
        std::string error;
        module = PluginModule::load(bundle, error);
        if (module)
            instance = PluginInstance::create(*module, options, error);
        if (!instance)
            std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
        return instance != nullptr;
    }
};

std::string text128(const String128 text)
{
    std::u16string utf16(reinterpret_cast<const char16_t*>(text));
    utf16.resize(std::char_traits<char16_t>::length(utf16.c_str()));
    return QdUnicodeConversions::Utf16ToUtf8(utf16);
}

// One parameter: id, title, steps, default, flags, then its value and the value's text.
void printParameter(IEditController& controller, const ParameterInfo& info)
{
    const ParamValue value = controller.getParamNormalized(info.id);
    String128 text{};
    controller.getParamStringByValue(info.id, value, text);
    std::printf("  %u \"%s\" steps %d default %g flags %d value %g text \"%s\"\n", info.id, text128(info.title).c_str(),
                info.stepCount, info.defaultNormalizedValue, info.flags, value, text128(text).c_str());
}

void printParameters(IEditController& controller)
{
    const int32 n = controller.getParameterCount();
    std::printf("parameters: %d\n", n);
    for (int32 i = 0; i < n; ++i) {
        ParameterInfo info{};
        if (controller.getParameterInfo(i, info) == kResultOk)
            printParameter(controller, info);
    }
}

std::string speakerText(int32 channels) { return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels"; }

int list(const std::string& bundle)
{
    std::string error;
    auto module = PluginModule::load(bundle, error);
    if (!module) {
        std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
        return 1;
    }
    const PFactoryInfo f = module->factoryInfo();
    std::printf("factory\n  vendor: %s\n  url: %s\n  email: %s\n  flags: %d\n", f.vendor, f.url, f.email, f.flags);
    for (const ClassEntry& c : module->classes()) {
        std::printf("class %s\n  category: %s\n  name: %s\n  cardinality: %d\n  flags: %u\n  subcategories: %s\n"
                    "  vendor: %s\n  version: %s\n  sdk: %s\n",
                    hexId(c.cid).c_str(), c.category.c_str(), c.name.c_str(), c.cardinality, c.classFlags,
                    c.subCategories.c_str(), c.vendor.c_str(), c.version.c_str(), c.sdkVersion.c_str());
    }
    auto instance = PluginInstance::create(*module, error);
    if (!instance) {
        std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
        return 1;
    }
    const char* kinds[2][2] = {{"audio input", "audio output"}, {"event input", "event output"}};
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput})
            for (const BusLayout& b : instance->busses(type, dir))
                std::printf("bus %s \"%s\": %s%s\n", kinds[type][dir], b.name.c_str(),
                            type == kAudio ? speakerText(b.channels).c_str() : (std::to_string(b.channels) + " channels").c_str(),
                            b.type == kMain ? ", main" : ", aux");
    if (IEditController* controller = instance->controller()) {
        printParameters(*controller);
    } else {
        std::printf("parameters: no controller\n");
    }
    return 0;
}

struct RenderArgs {
    std::string bundle, out, midi, notes, state;
    double rate = 0.0;
    int block = 0;
    double seconds = -1.0, tail = 1.0;
    int voices = -1;
    int note = 0;
    std::vector<std::string> params;
};

bool numberArg(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(out);
}

int renderCommand(const RenderArgs& a)
{
    if (a.out.empty())
        return usage();
    const bool benchmark = a.voices >= 0;
    RenderSettings settings;
    settings.sampleRate = a.rate > 0 ? a.rate : benchmark ? 48000.0 : 44100.0;
    settings.block = a.block > 0 ? a.block : benchmark ? 64 : 512;
    if (settings.sampleRate < 1000.0 || settings.sampleRate > 768000.0 || settings.block > 1 << 16) {
        std::fputs("kestrix-host: rate must be 1000..768000 Hz and the block at most 65536\n", stderr);
        return 2;
    }

    std::string error;
    Opened opened;
    if (!opened.open(a.bundle.empty() ? defaultBundle() : a.bundle))
        return 1;
    PluginInstance* instance = opened.instance.get();
    if (!a.state.empty()) {
        std::string blob;
        if (!readFileBytes(a.state, blob) || instance->setState(blob) != kResultOk) {
            std::fprintf(stderr, "kestrix-host: the plug-in refused the state in %s\n", a.state.c_str());
            return 1;
        }
    }
    if (instance->setup(settings.sampleRate, settings.block, kOffline) != kResultOk) {
        std::fputs("kestrix-host: the plug-in refused the set-up\n", stderr);
        return 1;
    }

    std::vector<Scheduled> schedule;
    std::vector<TimedMidi> midi;  // outlives the render: SysEx events point into it
    double lastEvent = 0.0;
    if (benchmark) {
        if (a.seconds <= 0) {
            std::fputs("kestrix-host: --voices needs --seconds\n", stderr);
            return 2;
        }
        scheduleVoiceBenchmark(a.voices, std::llround(a.seconds * settings.sampleRate), a.note, schedule);
    } else if (!a.midi.empty()) {
        if (!readMidiFile(a.midi, midi, error)) {
            std::fprintf(stderr, "kestrix-host: %s: %s\n", a.midi.c_str(), error.c_str());
            return 1;
        }
        FUnknownPtr<IMidiMapping> mapping(instance->controller());
        scheduleMidi(midi, settings.sampleRate, mapping, schedule);
        for (const TimedMidi& m : midi)
            lastEvent = std::max(lastEvent, m.seconds);
    } else if (!a.notes.empty()) {
        std::vector<NoteSpec> notes;
        if (!parseNotes(a.notes, notes, error)) {
            std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
            return 2;
        }
        scheduleNotes(notes, settings.sampleRate, schedule);
        for (const NoteSpec& n : notes)
            lastEvent = std::max(lastEvent, n.start + n.length);
    }
    for (const std::string& p : a.params) {
        const size_t eq = p.find('='), at = p.find('@');
        double id = 0, value = 0, when = 0;
        if (eq == std::string::npos || !numberArg(p.substr(0, eq).c_str(), id) ||
            !numberArg(p.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1).c_str(), value) ||
            (at != std::string::npos && !numberArg(p.substr(at + 1).c_str(), when)) || id < 0 || id > 0xFFFFFFFF || when < 0) {
            std::fprintf(stderr, "kestrix-host: a parameter is ID=VALUE[@SECONDS], not \"%s\"\n", p.c_str());
            return 2;
        }
        Scheduled s;
        s.frame = std::llround(when * settings.sampleRate);
        s.isParameter = true;
        s.id = static_cast<ParamID>(id);
        s.value = value;
        schedule.push_back(s);
        lastEvent = std::max(lastEvent, when);
    }
    const double seconds = a.seconds > 0 ? a.seconds : lastEvent + a.tail;
    settings.frames = std::llround(seconds * settings.sampleRate);

    if (instance->start() != kResultOk) {
        std::fputs("kestrix-host: the plug-in refused to start\n", stderr);
        return 1;
    }
    const bool terminal = ::isatty(STDERR_FILENO);
    int shown = -1;
    WavWriter wav;
    const int rate = static_cast<int>(settings.sampleRate);
    bool ok = wav.open(a.out, settings.channels, rate, static_cast<uint64_t>(settings.frames), error);
    ok = ok && render(*instance, std::move(schedule), settings,
                      [&](const float* frames, int32_t count) { return wav.write(frames, static_cast<size_t>(count)); },
                      [&](double fraction) {
                          const int percent = static_cast<int>(fraction * 100.0);
                          if (terminal && percent != shown) {
                              shown = percent;
                              std::fprintf(stderr, "\rrendering %3d%%", percent);
                          }
                      },
                      error);
    if (terminal && shown >= 0)
        std::fputs("\n", stderr);
    instance->stop();
    if (!ok || !wav.finish(error)) {
        std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
        return 1;
    }
    const float peak = wav.peak();
    std::printf("wrote %s: %.2f s, %d Hz, %d channels, peak %s\n", a.out.c_str(), seconds, rate, settings.channels,
                peak > 0.0f ? (std::to_string(20.0 * std::log10(peak)).substr(0, 6) + " dBFS").c_str() : "silent");
    if (const int64_t replaced = instance->nonFiniteOutputSamples(); replaced >= 0)
        std::printf("non-finite samples output as 0: %lld\n", static_cast<long long>(replaced));
    return 0;
}

int stateCommand(const std::string& what, const std::string& bundle, const std::string& file, const std::string& notes)
{
    std::string error;
    Opened opened;
    if (!opened.open(bundle))
        return 1;
    PluginInstance* instance = opened.instance.get();
    if (what == "save") {
        if (!notes.empty()) {
            std::vector<NoteSpec> specs;
            if (!parseNotes(notes, specs, error)) {
                std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
                return 2;
            }
            std::vector<Scheduled> schedule;
            scheduleNotes(specs, 44100.0, schedule);
            instance->setup(44100.0, 512);
            instance->start();
            WavData ignored;
            RenderSettings settings;
            settings.sampleRate = 44100.0;
            settings.frames = 44100;
            render(*instance, schedule, settings, ignored, nullptr, error);
        }
        std::string blob;
        if (!instance->getState(blob)) {
            std::fputs("kestrix-host: the plug-in gave no state\n", stderr);
            return 1;
        }
        instance->stop();
        if (!writeFile(file, blob)) {
            std::fprintf(stderr, "kestrix-host: cannot write %s\n", file.c_str());
            return 1;
        }
        std::printf("saved %zu bytes to %s\n", blob.size(), file.c_str());
        return 0;
    }
    std::string blob;
    if (!readFileBytes(file, blob)) {
        std::fprintf(stderr, "kestrix-host: cannot read %s\n", file.c_str());
        return 1;
    }
    tresult controllerResult = kResultOk;
    const tresult result = instance->setState(blob, &controllerResult);
    if (what == "load") {
        std::printf("processor setState: %s\ncontroller setComponentState: %s\n", result == kResultOk ? "ok" : "refused",
                    controllerResult == kResultOk ? "ok" : "refused");
        return result == kResultOk && controllerResult == kResultOk ? 0 : 1;
    }
    if (what == "compare") {
        std::string again;
        if (result != kResultOk || !instance->getState(again)) {
            std::puts("refused");
            return 1;
        }
        if (again == blob) {
            std::puts("identical");
            return 0;
        }
        size_t i = 0;
        while (i < again.size() && i < blob.size() && again[i] == blob[i])
            ++i;
        std::printf("differs at byte %zu\n", i);
        return 1;
    }
    return usage();
}

// A value's raw bytes from its text, in the controller's raw forms (enum as 4 bytes).
std::string rawOf(int32_t datatype, const std::string& text)
{
    if (datatype == DT_ENUM) {
        const int32_t v = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        return std::string(reinterpret_cast<const char*>(&v), 4);
    }
    if (datatype == DT_INT64) {
        const int64_t v = std::strtoll(text.c_str(), nullptr, 10);
        return std::string(reinterpret_cast<const char*>(&v), 8);
    }
    return ParseToRaw(datatype, text);
}

std::string textOf(int32_t datatype, const std::string& raw)
{
    if (datatype == DT_ENUM && raw.size() == 4) {
        int32_t v = 0;
        std::memcpy(&v, raw.data(), 4);
        return std::to_string(v);
    }
    if (datatype == DT_INT64 && raw.size() == 8) {
        int64_t v = 0;
        std::memcpy(&v, raw.data(), 8);
        return std::to_string(v);
    }
    if (datatype == DT_TEXT) {
        // Up to a terminating zero unit, if any.
        std::wstring text(raw.size() / 4, L'\0');
        std::memcpy(text.data(), raw.data(), text.size() * 4);
        return WStringToUtf8(text.substr(0, text.find(L'\0')));
    }
    return RawToUtf8B(datatype, raw.data(), raw.size());
}

// The preset text of a state blob (int32 count, then the text).
std::string stateText(const std::string& blob)
{
    int32_t n = 0;
    if (blob.size() < 4)
        return {};
    std::memcpy(&n, blob.data(), 4);
    return n >= 0 && static_cast<size_t>(n) <= blob.size() - 4 ? blob.substr(4, static_cast<size_t>(n)) : std::string();
}

// The host's own preset files: the processor's state in a VST 3 preset file, as hosts
// save and load them (the SDK's PresetFile).
bool hostPreset(PluginInstance& instance, const std::string& what, const std::string& path, std::string& error)
{
    if (what == "save") {
        std::string blob;
        instance.stop();
        const bool got = instance.getState(blob);
        instance.start();
        if (!got) {
            error = "the plug-in gave no state";
            return false;
        }
        MemoryStream state(blob.data(), static_cast<TSize>(blob.size()));
        IBStream* file = FileStream::open(path.c_str(), "wb");
        if (!file) {
            error = "cannot write " + path;
            return false;
        }
        const bool ok = PresetFile::savePreset(file, FUID::fromTUID(instance.processorClassId()), &state);
        file->release();
        if (!ok)
            error = "cannot write " + path;
        return ok;
    }
    IBStream* file = FileStream::open(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    PresetFile preset(file);
    file->release();
    const PresetFile::Entry* entry = preset.readChunkList() ? preset.getEntry(kComponentState) : nullptr;
    if (!entry || entry->size < 0 || entry->size > (int64)256 * 1024 * 1024 || !preset.seekToComponentState()) {
        error = "not a preset file: " + path;
        return false;
    }
    std::string blob(static_cast<size_t>(entry->size), '\0');
    int32 got = 0;
    preset.getStream()->read(blob.data(), static_cast<int32>(blob.size()), &got);
    blob.resize(static_cast<size_t>(std::max(got, 0)));
    tresult controllerResult = kResultOk;
    if (instance.setState(blob, &controllerResult) != kResultOk || controllerResult != kResultOk) {
        error = "the plug-in refused the preset in " + path;
        return false;
    }
    return true;
}

// The editor's view types (IKxHeadlessEditor::showView).
const std::map<std::string, int32> viewTypes = {{"panel", 128}, {"structure", 256}};

// The editor of a script: the controller's "editor" view, attached without a window.
class EditorSession {
public:
    explicit EditorSession(IEditController* controller) : controller_(controller) {}
    ~EditorSession() { close(); }
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    bool open(std::string& error)
    {
        if (view_) {
            error = "the editor is open already";
            return false;
        }
        view_ = controller_->createView(ViewType::kEditor);
        if (!view_) {
            error = "the plug-in has no editor";
            return false;
        }
        if (view_->isPlatformTypeSupported(plugin::kHeadlessPlatformType) != kResultTrue ||
            view_->attached(nullptr, plugin::kHeadlessPlatformType) != kResultOk) {
            view_->release();
            view_ = nullptr;
            error = "the editor cannot be opened without a window";
            return false;
        }
        editor_ = FUnknownPtr<plugin::IKxHeadlessEditor>(view_);
        if (!editor_) {
            close();
            error = "the editor has no headless interface";
            return false;
        }
        return true;
    }
    void close()
    {
        if (!view_)
            return;
        editor_ = nullptr;
        view_->removed();
        view_->release();
        view_ = nullptr;
    }
    bool isOpen() const { return view_ != nullptr; }
    plugin::IKxHeadlessEditor* operator->() { return editor_.getInterface(); }
    IPlugView* view() const { return view_; }

private:
    IEditController* controller_;
    IPlugView* view_ = nullptr;
    FUnknownPtr<plugin::IKxHeadlessEditor> editor_;
};

// Runs a script of host actions (see the top of this file); editor commands need an editor
// session.
int runScript(PluginInstance& instance, const std::string& text, const std::string& file, int block,
              EditorSession* editor)
{
    IEditController* controller = instance.controller();
    // The controls' stand-in; its dialogs serve only where no editor view is (script).
    EditorStandIn standIn(controller);
    standIn.offerDialogs(editor == nullptr);
    const auto viewOpen = [&] { return editor != nullptr && editor->isOpen(); };
    ParameterChanges pending;
    std::vector<ComponentHandler::Call> log;
    // Edits the controller sent the host so far: logged, and their values queued for the
    // processor, as a host forwards them.
    const auto collectEdits = [&] {
        for (const ComponentHandler::Call& call : instance.componentHandler().take()) {
            if (call.kind == ComponentHandler::Call::performEdit)
                pending.add(call.id, 0, call.value);
            log.push_back(call);
        }
    };
    static const std::map<std::string, int32> pointerKinds = {
        {"move", plugin::IKxHeadlessEditor::kMove},          {"drag", plugin::IKxHeadlessEditor::kDrag},
        {"down", plugin::IKxHeadlessEditor::kLeftDown},      {"up", plugin::IKxHeadlessEditor::kLeftUp},
        {"rdown", plugin::IKxHeadlessEditor::kRightDown},    {"rup", plugin::IKxHeadlessEditor::kRightUp},
    };
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command[0] == '#')
            continue;
        double a = 0, b = 0;
        const auto bad = [&] {
            std::fprintf(stderr, "kestrix-host: %s:%d: cannot read \"%s\"\n", file.c_str(), number, line.c_str());
            return 2;
        };
        const auto noEditor = [&] {
            std::fprintf(stderr, "kestrix-host: %s:%d: no editor is open\n", file.c_str(), number);
            return 2;
        };
        // Modifier words after a pointer command: shift, command, option.
        const auto modifiers = [&] {
            int32 bits = 0;
            for (std::string word; words >> word;)
                bits |= word == "shift" ? plugin::IKxHeadlessEditor::kShift
                        : word == "command" ? plugin::IKxHeadlessEditor::kCommand
                        : word == "option" ? plugin::IKxHeadlessEditor::kOption
                                           : -1;
            return bits;
        };
        if (command == "set") {
            if (!(words >> a >> b) || a < 0 || a > 0xFFFFFFFF)
                return bad();
            controller->setParamNormalized(static_cast<ParamID>(a), b);
            pending.add(static_cast<ParamID>(a), 0, b);
        } else if (command == "process") {
            if (!(words >> a) || a < 0 || a > 1e9)
                return bad();
            for (auto left = static_cast<int64_t>(a); left > 0;) {
                collectEdits();
                const auto n = static_cast<int32>(std::min<int64_t>(left, block));
                if (instance.process(n, nullptr, &pending) != kResultOk) {
                    std::fprintf(stderr, "kestrix-host: %s:%d: process failed\n", file.c_str(), number);
                    return 1;
                }
                pending.clear();
                left -= n;
            }
        } else if (command == "tick") {
            if (!(words >> a) || a < 0 || a > 1e9)
                return bad();
            instance.runLoop()->advance(static_cast<int64_t>(a));
        } else if (command == "sleep") {
            if (!(words >> a) || a < 0 || a > 60000)
                return bad();
            ::usleep(static_cast<useconds_t>(a * 1000));
        } else if (command == "params") {
            printParameters(*controller);
        } else if (command == "get") {
            ParameterInfo info{};
            if (!(words >> a))
                return bad();
            bool found = false;
            for (int32 i = 0; i < controller->getParameterCount() && !found; ++i)
                found = controller->getParameterInfo(i, info) == kResultOk && info.id == static_cast<ParamID>(a);
            if (!found) {
                std::printf("  %u: no such parameter\n", static_cast<ParamID>(a));
                continue;
            }
            printParameter(*controller, info);
        } else if (command == "edits") {
            collectEdits();
            for (const ComponentHandler::Call& call : log)
                std::printf("  %s\n", ComponentHandler::describe(call).c_str());
            log.clear();
        } else if (command == "timers") {
            std::printf("  timers %zu\n", instance.runLoop()->timerCount());
        } else if (command == "state") {
            // As a host saves a project: with processing stopped, the state is read at once.
            std::string blob;
            instance.stop();
            const bool got = instance.getState(blob);
            instance.start();
            if (!got)
                return bad();
            std::printf("%s", stateText(blob).c_str());
        } else if (command == "hostpreset") {
            std::string what, path, error;
            if (!(words >> what >> path) || (what != "save" && what != "load"))
                return bad();
            if (!hostPreset(instance, what, path, error)) {
                std::fprintf(stderr, "kestrix-host: %s:%d: %s\n", file.c_str(), number, error.c_str());
                return 1;
            }
        } else if (command == "control" || command == "show") {
            if (!standIn.controller()) {
                std::fprintf(stderr, "kestrix-host: %s:%d: the controller offers no editor access\n", file.c_str(), number);
                return 1;
            }
            int32_t value = 0;
            if (!(words >> a) || a < 0 || a > 56 || (command == "control" && !(words >> value)))
                return bad();
            const auto hostControl = static_cast<int32_t>(a);
            const int32_t handle = standIn.hostControlHandle(hostControl);
            if (command == "control")
                standIn.setInt(handle, value);
            else
                std::printf("  %s: %s\n", WStringToUtf8(GetHostControlName(hostControl)).c_str(),
                            textOf(GetHostControlDatatype(hostControl), standIn.value(handle)).c_str());
        } else if (command == "value" || command == "edit") {
            std::string type, text;
            int32_t datatype = 0;
            double voice = 0;
            if (!(words >> a >> type) || !XmlStringToDatatype(type, datatype) ||
                (command == "edit" && !(words >> text)) || (command == "edit" && (words >> voice, voice < 0)))
                return bad();
            const auto handle = static_cast<int32_t>(a);
            if (command == "edit") {
                standIn.setRaw(handle, rawOf(datatype, text), static_cast<int32_t>(voice));
            } else {
                std::printf("  %d:", handle);
                for (const std::string& raw : standIn.voices(handle))
                    std::printf(" \"%s\"", textOf(datatype, raw).c_str());
                int32_t midi = -1;
                const std::string learnt = standIn.value(handle, FT_AUTOMATION);
                if (learnt.size() == 4)
                    std::memcpy(&midi, learnt.data(), 4);
                std::printf(" midi %d\n", midi);
            }
        } else if (command == "editor") {
            std::string what, error;
            if (!(words >> what) || (what != "open" && what != "close"))
                return bad();
            if (editor == nullptr)
                standIn.offerDialogs(what == "open");
            else if (what == "close")
                editor->close();
            else if (!editor->open(error)) {
                std::fprintf(stderr, "kestrix-host: %s:%d: %s\n", file.c_str(), number, error.c_str());
                return 1;
            }
        } else if (command == "answer") {
            // To the open editor view's dialogs, else (script) to the stand-in's.
            std::string what, path;
            int32 result = 0;
            int32 menu = 0;
            if (!(words >> what))
                return bad();
            if (what == "file") {
                std::getline(words >> std::ws, path);
                if (path.empty())
                    return bad();
            } else if (what == "cancel") {
                result = -1;
            } else if (what == "ok" || what == "no") {
                result = what == "ok" ? 0 : -3;
            } else if (what == "menu") {
                std::string id;
                if (!(words >> id))
                    return bad();
                if (id == "none")
                    menu = -1;
                else if (!numberArg(id.c_str(), a) || a < 0 || a > 0x7FFFFFFF)
                    return bad();
                else
                    menu = static_cast<int32>(a);
            } else {
                return bad();
            }
            if (editor != nullptr && !viewOpen())
                return noEditor();
            if (viewOpen()) {
                if (what == "file" || what == "cancel")
                    (*editor)->answerFile(result, path.c_str());
                else if (what == "menu")
                    (*editor)->answerMenu(menu);
                else
                    (*editor)->answerOkCancel(result);
            } else if (what == "file" || what == "cancel") {
                standIn.dialogs().answerFile(result, path);
            } else if (what == "menu") {
                if (menu < 0)
                    standIn.dialogs().dismissMenu();
                else
                    standIn.dialogs().answerMenu(menu);
            } else {
                standIn.dialogs().answerOkCancel(result);
            }
        } else if (command == "dialogs") {
            std::vector<std::string> shown;
            if (viewOpen()) {
                std::string all(65536, '\0');
                (*editor)->shownDialogs(all.data(), static_cast<int32>(all.size()));
                all.resize(std::strlen(all.c_str()));
                std::istringstream each(all);
                for (std::string one; std::getline(each, one);)
                    shown.push_back(one);
            } else {
                shown = standIn.dialogs().shown();
            }
            for (const std::string& one : shown)
                std::printf("  shown %s\n", one.c_str());
        } else if (editor == nullptr) {
            return bad();
        } else if (!editor->isOpen()) {
            return noEditor();
        } else if (pointerKinds.count(command) != 0) {
            if (!(words >> a >> b))
                return bad();
            const int32 bits = modifiers();
            if (bits < 0)
                return bad();
            (*editor)->pointer(pointerKinds.at(command), static_cast<float>(a), static_cast<float>(b), bits);
        } else if (command == "exit") {
            (*editor)->pointer(plugin::IKxHeadlessEditor::kExit, 0.0f, 0.0f, 0);
        } else if (command == "wheel") {
            double delta = 0;
            if (!(words >> a >> b >> delta) || std::fabs(delta) > 1e6)
                return bad();
            const int32 bits = modifiers();
            if (bits < 0)
                return bad();
            (*editor)->wheel(static_cast<float>(a), static_cast<float>(b), static_cast<int32>(delta), bits);
        } else if (command == "tip") {
            if (!(words >> a >> b))
                return bad();
            char tip[512] = {};
            (*editor)->toolTipAt(static_cast<float>(a), static_cast<float>(b), tip, sizeof tip);
            std::printf("  tip \"%s\"\n", tip);
        } else if (command == "view") {
            std::string kind;
            if (!(words >> kind) || viewTypes.count(kind) == 0)
                return bad();
            if ((*editor)->showView(viewTypes.at(kind)) != kResultOk) {
                std::fprintf(stderr, "kestrix-host: %s:%d: the editor cannot show the %s view\n", file.c_str(), number,
                             kind.c_str());
                return 1;
            }
        } else if (command == "png") {
            std::string path;
            if (!(words >> path))
                return bad();
            if ((*editor)->writePng(path.c_str()) != kResultOk) {
                std::fprintf(stderr, "kestrix-host: %s:%d: cannot draw the editor into %s\n", file.c_str(), number,
                             path.c_str());
                return 1;
            }
        } else {
            return bad();
        }
        // What the line showed completes now, as the user would answer it.
        if (viewOpen()) {
            (*editor)->deliverDialogs();
        } else {
            const size_t known = standIn.dialogs().problems().size();
            standIn.deliverDialogs();
            for (size_t i = known; i < standIn.dialogs().problems().size(); ++i)
                std::fprintf(stderr, "kestrix-host: %s:%d: dialog: %s\n", file.c_str(), number,
                             standIn.dialogs().problems()[i].c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

bool readScript(const std::string& file, std::string& text)
{
    if (file == "-") {
        std::stringstream in;
        in << std::cin.rdbuf();
        text = in.str();
        return true;
    }
    if (readFileBytes(file, text))
        return true;
    std::fprintf(stderr, "kestrix-host: cannot read %s\n", file.c_str());
    return false;
}

// An instance with the host's run loop, a controller, and processing started.
bool openForScript(Opened& opened, const std::string& bundle, double rate, int block)
{
    PluginInstance::Options options;
    options.manualRunLoop = true;
    if (!opened.open(bundle, options))
        return false;
    if (!opened.instance->controller()) {
        std::fputs("kestrix-host: the plug-in has no controller\n", stderr);
        return false;
    }
    if (opened.instance->setup(rate, block) != kResultOk || opened.instance->start() != kResultOk) {
        std::fputs("kestrix-host: the plug-in refused the processing set-up\n", stderr);
        return false;
    }
    return true;
}

int scriptCommand(const std::string& bundle, const std::string& file, double rate, int block)
{
    std::string text;
    Opened opened;
    if (!readScript(file, text) || !openForScript(opened, bundle, rate, block))
        return 1;
    return runScript(*opened.instance, text, file, block, nullptr);
}

// Opens the editor without a window, runs the script (its editor commands included), draws
// the editor into the PNG file, and closes it.
int editorCommand(const std::string& bundle, const std::string& png, const std::string& file, double rate, int block,
                  int32 viewType)
{
    std::string text;
    if (!file.empty() && !readScript(file, text))
        return 1;
    Opened opened;
    if (!openForScript(opened, bundle, rate, block))
        return 1;
    int result = 0;
    {
        EditorSession editor(opened.instance->controller());
        std::string error;
        if (!editor.open(error)) {
            std::fprintf(stderr, "kestrix-host: %s\n", error.c_str());
            return 1;
        }
        if (viewType != viewTypes.at("panel") && editor->showView(viewType) != kResultOk) {
            std::fputs("kestrix-host: the editor cannot show that view\n", stderr);
            return 1;
        }
        result = runScript(*opened.instance, text, file, block, &editor);
        if (result == 0 && !png.empty()) {
            if (!editor.isOpen()) {
                std::fputs("kestrix-host: the script closed the editor; no picture\n", stderr);
                result = 1;
            } else if (editor->writePng(png.c_str()) != kResultOk) {
                std::fprintf(stderr, "kestrix-host: cannot draw the editor into %s\n", png.c_str());
                result = 1;
            } else {
                ViewRect size;
                editor.view()->getSize(&size);
                std::printf("wrote %s: %d x %d\n", png.c_str(), size.getWidth(), size.getHeight());
            }
        }
    }
    opened.instance->stop();
    return result;
}

// The drawing libraries a plug-in's editor loads keep caches for the life of the process
// (GLib's type system, Pango's and fontconfig's font caches); they cannot be unloaded with the
// plug-in, so the host keeps them, as a desktop host does. fontconfig also leaks part of the
// system configuration it parses (its own defect); loaded, its frames can be named and that
// leak is left out of LeakSanitizer's report.
void keepDrawingLibrariesLoaded()
{
    for (const char* library : {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libfontconfig.so.1", "libfreetype.so.6",
                                "libharfbuzz.so.0", "libpixman-1.so.0", "libcairo.so.2", "libpango-1.0.so.0",
                                "libpangoft2-1.0.so.0", "libpangocairo-1.0.so.0"})
        ::dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

// The command line's commands; main() hands over at once.
int run(int argc, char** argv)
{
    keepDrawingLibrariesLoaded();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string command = args[0];
    if (command == "list")
        return args.size() == 2 ? list(args[1]) : usage();
    if (command == "state") {
        if (args.size() < 4)
            return usage();
        std::string notes;
        for (size_t i = 4; i + 1 < args.size(); i += 2)
            if (args[i] == "--notes")
                notes = args[i + 1];
            else
                return usage();
        return stateCommand(args[1], args[2], args[3], notes);
    }
    if (command == "script") {
        if (args.size() < 3)
            return usage();
        double rate = 48000.0, block = 64.0;
        for (size_t i = 3; i < args.size(); i += 2) {
            double v = 0;
            if (i + 1 >= args.size() || !numberArg(args[i + 1].c_str(), v))
                return usage();
            if (args[i] == "--rate" && v >= 1000 && v <= 768000)
                rate = v;
            else if (args[i] == "--block" && v >= 1 && v <= 65536)
                block = v;
            else
                return usage();
        }
        return scriptCommand(args[1], args[2], rate, static_cast<int>(block));
    }
    if (command == "editor") {
        if (args.size() < 2)
            return usage();
        std::string png, script;
        double rate = 48000.0, block = 64.0;
        int32 viewType = viewTypes.at("panel");
        for (size_t i = 2; i < args.size(); i += 2) {
            double v = 0;
            if (i + 1 >= args.size())
                return usage();
            if (args[i] == "--png")
                png = args[i + 1];
            else if (args[i] == "--view" && viewTypes.count(args[i + 1]) != 0)
                viewType = viewTypes.at(args[i + 1]);
            else if (args[i] == "--script")
                script = args[i + 1];
            else if (args[i] == "--rate" && numberArg(args[i + 1].c_str(), v) && v >= 1000 && v <= 768000)
                rate = v;
            else if (args[i] == "--block" && numberArg(args[i + 1].c_str(), v) && v >= 1 && v <= 65536)
                block = v;
            else
                return usage();
        }
        return editorCommand(args[1], png, script, rate, static_cast<int>(block), viewType);
    }
    if (command == "soak")
        return soakCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "render") {
        RenderArgs a;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& k = args[i];
            const bool hasValue = i + 1 < args.size();
            double v = 0;
            if (k.rfind("--", 0) != 0) {
                if (!a.bundle.empty())
                    return usage();
                a.bundle = k;
            } else if (!hasValue) {
                return usage();
            } else if (k == "--out") {
                a.out = args[++i];
            } else if (k == "--bundle") {
                a.bundle = args[++i];
            } else if (k == "--midi") {
                a.midi = args[++i];
            } else if (k == "--notes") {
                a.notes = args[++i];
            } else if (k == "--state") {
                a.state = args[++i];
            } else if (k == "--param") {
                a.params.push_back(args[++i]);
            } else if (numberArg(args[i + 1].c_str(), v)) {
                ++i;
                if (k == "--rate" && v > 0)
                    a.rate = v;
                else if (k == "--block" && v >= 1)
                    a.block = static_cast<int>(v);
                else if (k == "--seconds" && v > 0 && v <= 86400)
                    a.seconds = v;
                else if (k == "--tail" && v >= 0 && v <= 3600)
                    a.tail = v;
                else if (k == "--voices" && v >= 0 && v <= 4096)
                    a.voices = static_cast<int>(v);
                else if (k == "--note" && v >= 0 && v <= 127)
                    a.note = static_cast<int>(v);
                else
                    return usage();
            } else {
                return usage();
            }
        }
        return renderCommand(a);
    }
    return usage();
}

} // namespace
} // namespace kx::host

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Under ThreadSanitizer (the soak in scripts/test.sh), besides the races the tests leave to
// the system libraries: xcb waits on condition variables of its own and Cairo hands its
// mutexes between threads, so what those libraries and the text stack do with locks and
// memory through intercepted calls is left out too. Editors of several instances draw and
// talk to the X server on threads of their own at once. What our own code does is still
// checked, each access and each lock.
extern "C" const char* __tsan_default_suppressions()
{
    return KX_SYSTEM_LIBRARY_RACES
        "called_from_lib:libxcb.so\n"
        "called_from_lib:libcairo.so\n"
        "called_from_lib:libfontconfig.so\n"
        "called_from_lib:libglib-2.0.so\n"
        "called_from_lib:libgobject-2.0.so\n"
        "called_from_lib:libpango-1.0.so\n"
        "called_from_lib:libpangocairo-1.0.so\n"
        "called_from_lib:libpangoft2-1.0.so\n"
        "called_from_lib:libharfbuzz.so\n";
}

int main(int argc, char** argv)
{
    return kx::host::run(argc, argv);
}
