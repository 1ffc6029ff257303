#pragma once
// A preset format of plain text, one "name=value" line each: "name", "category", and each
// parameter's handle with its value (voice 0). All a new format takes is a file like this
// one and a row of the preset table (preset_commands_test.cpp adds it).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "os/FileSystem.h"
#include "parameters/PresetDocument.h"
#include "plugin/presets/PresetFormats.h"

using namespace kx::parameters;

namespace textpreset {

inline std::string read(const std::string& path, const kx::plugin::PresetFileIdentity&)
{
    std::string text;
    if (kx::os::readWholeFile(path, text, PresetDocument::kMaxBytes) != kx::os::ReadResult::ok || text.empty())
        return {};
    PresetDocument document;
    for (size_t start = 0, end = 0; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return {};
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        PresetParam param;
        if (key == "name") {
            document.name = value;
        } else if (key == "category") {
            document.category = value;
        } else if (const auto number = std::from_chars(key.data(), key.data() + key.size(), param.handle);
                   number.ec == std::errc() && number.ptr == key.data() + key.size()) {
            param.hasVal = true;
            param.val = value;
            document.params.push_back(param);
        } else {
            return {};
        }
    }
    return document.write();
}

inline bool write(const std::string& path, const std::string&, const std::string& xml,
                  const kx::plugin::PresetFileIdentity&, std::string& error)
{
    PresetDocument document;
    if (PresetDocument::read(xml, document) != PresetStatus::ok) {
        error = "not a preset";
        return false;
    }
    std::string text = "name=" + document.name + "\ncategory=" + document.category + "\n";
    for (const PresetParam& param : document.params)
        text += std::to_string(param.handle) + "=" + param.val + "\n";
    return kx::os::writeFileAtomically(path, text, &error);
}

} // namespace textpreset
