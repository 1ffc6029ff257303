#pragma once
// A preset text parsed as XML, white space inside values kept, with the reason when it is
// none: larger than a preset document may be, nested too deeply, or not well-formed.
//
// Any thread.
#include <string>

#include <tinyxml2.h>

#include "parameters/PresetDocument.h"

namespace kx::plugin {

using parameters::PresetDocument;
using parameters::PresetStatus;

struct ParsedPresetXml {
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    bool ok = false;
    PresetStatus status = PresetStatus::ok; // why not, when not ok

    explicit ParsedPresetXml(const std::string& xml)
    {
        if (xml.size() > PresetDocument::kMaxBytes) {
            status = PresetStatus::tooLarge;
            return;
        }
        const tinyxml2::XMLError error = document.Parse(xml.data(), xml.size());
        if (error != tinyxml2::XML_SUCCESS)
            status = error == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED ? PresetStatus::tooDeep : PresetStatus::malformed;
        ok = status == PresetStatus::ok;
    }
};

} // namespace kx::plugin
