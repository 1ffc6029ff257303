/*
 * Reads and writes preset XML as plain files, with a size cap on reading and an atomic write; the
 * preset table's two functions adapt this to the common signature and leave the identity unused.
 */
#include "plugin/presets/XmlPresetFile.h"

#include "os/FileSystem.h"
#include "parameters/PresetDocument.h"

namespace kx::plugin {

using namespace parameters;

std::string FileToString(const std::string& path)
{
    std::string bytes;
    if (os::readWholeFile(path, bytes, PresetDocument::kMaxBytes) != os::ReadResult::ok)
        return {};
    return bytes;
}

std::string readXmlPresetFile(const std::string& path, const PresetFileIdentity&) { return FileToString(path); }

bool writeXmlPresetFile(const std::string& path, const std::string&, const std::string& xml, const PresetFileIdentity&,
                        std::string& error)
{
    return os::writeFileAtomically(path, xml, &error);
}

} // namespace kx::plugin
