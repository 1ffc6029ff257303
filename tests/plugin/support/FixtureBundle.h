#pragma once
// The plug-in as hosts meet it, for tests: copies of the fixture bundle's library (the real
// plug-in plus the test instrument modules) in bundles of their own under a temporary
// folder, loaded through kestrix-host's loader.
//
// Each distinct factory file gets one loaded copy per test process (the identity is read
// once per loaded library); the patch (dsp.kx.xml) is read at every engine build, so tests
// write it before they create an instance.
#include <memory>
#include <string>
#include <vector>

#include "PluginHost.h"
#include "Render.h"

namespace fixture {

// The fixture instrument's factory file; `pluginAttributes` replaces the "Plugin"
// element's attributes after its name when given.
std::string factoryXml(bool stereoPairs = true, const std::string& pluginAttributes = "");
// A file of tests/plugin/data.
std::string readData(const std::string& name);
// The fixture instrument with `thru` as its MIDI-out module ("KX Test MIDI Thru" or
// "KX Test MIDI 1 Out").
std::string instrumentPatch(const std::string& thru = "KX Test MIDI Thru");

// The loaded bundle for this factory file; its patch is set to `patch`, its controller's
// parameter file to `parameters` and its editor layout to `gui` (none when empty). All are read
// by each new instance (the layout by each new editor).
kx::host::PluginModule& bundle(const std::string& factory, const std::string& patch, const std::string& parameters = "",
                               const std::string& gui = "");
inline kx::host::PluginModule& instrument() { return bundle(factoryXml(), instrumentPatch()); }

// The demo bundle as built (its own library and resources), loaded once; null (and a test
// failure) when it does not load.
kx::host::PluginModule* demo();
// A file of the built demo bundle's Resources folder.
std::string demoResource(const std::string& name);

// An instance set up and started at the rate and maximum block (realtime).
std::unique_ptr<kx::host::PluginInstance> running(kx::host::PluginModule& module, double rate = 48000.0,
                                                  int maxBlock = 512);

// Note events for an EventList.
Steinberg::Vst::Event noteOn(int offset, int key, float velocity = 0.8f, int channel = 0, int noteId = -1,
                             float tuning = 0.0f);
Steinberg::Vst::Event noteOff(int offset, int key, float velocity = 0.0f, int channel = 0, int noteId = -1);

// Renders `frames` of output channel `channel` in blocks of `block`, events given with
// absolute frames.
std::vector<float> renderChannel(kx::host::PluginInstance& p, int frames, int block,
                                 std::vector<kx::host::Scheduled> schedule = {}, int channel = 0);

// The index of the first sample whose magnitude exceeds `threshold`, or -1.
int firstAbove(const std::vector<float>& samples, float threshold);

} // namespace fixture
