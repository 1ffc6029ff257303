/*
 * Builds the input of controller tests and carries their traffic both ways. The string helpers
 * make binary frames and XML documents, and FixtureBundle writes the XML into a temporary bundle
 * that a controller is then made over. receive() plays the processor's side, while takeToDsp()
 * drains what the controller staged and has splitFrames() cut it back into frames.
 */
#include "support/controller_fixture.h"

#include "foundation/IdToLong.h"

using namespace kx::foundation;

namespace ctltest {

std::string frame(int32_t handle, int32_t id, const std::string& payload)
{
    return le32(handle) + le32(id) + le32(static_cast<int32_t>(payload.size())) + payload;
}

std::vector<Frame> splitFrames(const std::string& bytes)
{
    std::vector<Frame> frames;
    size_t at = 0;
    while (at < bytes.size()) {
        Frame f;
        int32_t length = 0;
        // Fewer than 12 bytes cannot hold the three header fields, so nothing is decoded from them
        // and the loop ends here.
        if (bytes.size() - at < 12) {
            f.payload = bytes.substr(at);
            frames.push_back(f);
            break;
        }
        std::memcpy(&f.handle, bytes.data() + at, 4);
        std::memcpy(&f.id, bytes.data() + at + 4, 4);
        std::memcpy(&length, bytes.data() + at + 8, 4);
        at += 12;
        // A negative length counts as 0, and substr stops at the end of the input. A length of 20
        // with 8 bytes left yields 8 bytes, so the position moves by what was taken.
        f.payload = bytes.substr(at, static_cast<size_t>(std::max(length, 0)));
        at += f.payload.size();
        frames.push_back(f);
    }
    return frames;
}

std::string parameterFile(const std::string& parameterElements, const std::string& childControllers)
{
    return "<?xml version=\"1.0\"?>\n<Controller><Patch><Parameters>" + parameterElements + "</Parameters></Patch>" +
           (childControllers.empty() ? std::string() : "<ChildControllers>" + childControllers + "</ChildControllers>") +
           "</Controller>";
}

std::string factoryFile(const std::string& pluginAttributes)
{
    return "<?xml version=\"1.0\"?>\n<Factory><Vendor Name=\"Acme\"/><Plugins><Plugin Name=\"Synth\" " + pluginAttributes +
           "/></Plugins></Factory>";
}

FixtureBundle::FixtureBundle(const std::optional<std::string>& parametersXml, const std::string& factoryXml)
{
    tmp.makeFolder("Synth.vst3/Contents/x86_64-linux");
    tmp.write("Synth.vst3/Contents/Resources/factory.kx.xml", factoryXml);
    if (parametersXml)
        tmp.write("Synth.vst3/Contents/Resources/parameters.kx.xml", *parametersXml);
    // Only the path is formed; no library file is written there.
    library = tmp / "Synth.vst3/Contents/x86_64-linux/Synth.so";
    info = std::make_unique<BundleInfo>(library);
}

std::vector<ObserverCall> RecordingObserver::of(int32_t field) const
{
    std::vector<ObserverCall> out;
    for (const auto& c : calls) {
        if (c.field == field)
            out.push_back(c);
    }
    return out;
}

TestController::TestController(const BundleInfo& bundle, CModuleFactory& registry) : MpController(bundle, registry)
{
    timerManager().setRunLoop(&loop);
}

// The loop is a member of this class and is destroyed before the MpController base, so the timer
// manager must let go of it first.
TestController::~TestController() { timerManager().setRunLoop(nullptr); }

void TestController::receive(const std::string& bytes)
{
    fromDsp.pushString(static_cast<int32_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()));
    fromDsp.Send();
}

std::vector<Frame> TestController::takeToDsp()
{
    toDsp.Send();
    // Copied out before Reset() empties the buffer.
    const std::string bytes(reinterpret_cast<const char*>(toDsp.data()), static_cast<size_t>(toDsp.size()));
    toDsp.Reset();
    return splitFrames(bytes);
}

} // namespace ctltest
