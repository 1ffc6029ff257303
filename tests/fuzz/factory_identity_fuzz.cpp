// "factory.kx.xml", the bundle's identity file, read both ways the plug-in reads it: by the
// class factory (names, class ids, program id, output names by index) and by BundleInfo from
// a bundle on disk (plug-in id, counts, output names). Whatever the text, each gives an
// identity or none, and the output labels are UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <utf8.h>

#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/it_enum_list.h"
#include "plugin/MyVstPluginFactory.h"

using namespace kx::foundation;

namespace {

// A bundle in a private folder: <tmp>/Synth.vst3/Contents/{x86_64-linux,Resources}, removed at exit.
struct TempBundle {
    TempBundle()
    {
        char pattern[] = "/tmp/kx-fuzz-factory-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        folder = made;
        bundle = folder / "Synth.vst3";
        std::filesystem::create_directories(bundle / "Contents/Resources");
        std::filesystem::create_directories(bundle / "Contents/x86_64-linux");
    }
    ~TempBundle()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder, bundle;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const kx::plugin::FactoryIdentity identity = kx::plugin::FactoryIdentity::parse(xml);
    if (!identity.readable && (identity.vst2Id != -1 || !identity.pluginName.empty() || !identity.problems.empty()))
        std::abort();
    // Each problem quotes a short piece of the file at most.
    for (const std::string& problem : identity.problems)
        if (problem.size() > 300)
            std::abort();
    // The factory names outputs by index from the list.
    it_enum_list names(Utf8ToWstring(identity.outputNames));
    for (int32_t index : {0, 1, 7, 1000, INT32_MAX})
        if (names.FindIndex(index) && !utf8::is_valid(WStringToUtf8(names.CurrentItem().text)))
            std::abort();

    static const TempBundle temp;
    const std::filesystem::path& bundle = temp.bundle;
    {
        std::ofstream out(bundle / "Contents/Resources/factory.kx.xml", std::ios::binary | std::ios::trunc);
        out << xml;
    }
    const BundleInfo info((bundle / "Contents/x86_64-linux/Synth.so").string());
    const BundleInfo::pluginInformation& read = info.getPluginInfo();
    if (read.latencyCompensation < 0 || read.latencyCompensation > 2)
        std::abort();
    for (const std::string& label : read.outputNames)
        if (!utf8::is_valid(label.begin(), label.end()))
            std::abort();
    if (info.getResource("factory.kx.xml") != xml || !info.getResource("../x86_64-linux/Synth.so").empty())
        std::abort();
    return 0;
}
