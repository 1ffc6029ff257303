/*
 * Stores preset XML in a VST 3 preset file and takes it out again, using the SDK for the
 * container. The XML is the component state, a four-byte little-endian length followed by the
 * text, and a second chunk holds descriptive XML with the plug-in's name, vendor and optional
 * musical category. Writing builds the whole file in memory before it touches the disk. Reading
 * checks the chunk list against the real file size before it uses an offset. Failure is an empty
 * string from the byte and read functions.
 */
#include "plugin/presets/VstPresetUtil.h"

#include <cstdint>
#include <cstring>

#include <tinyxml2.h>

#include "foundation/XmlLimits.h"
#include "os/FileSystem.h"
#include "plugin/KxLinkProtocol.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

namespace kx::plugin::VstPresetUtil {

using namespace Steinberg;

namespace {

// The document owns the elements made from it, so nothing is freed by hand. Printing escapes the
// attribute values, so a vendor such as "A & B" still gives well-formed XML.
std::string metaInformation(const std::string& musicalCategory, const std::string& vendor, const std::string& pluginName)
{
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration());
    tinyxml2::XMLElement* root = document.NewElement("MetaInfo");
    document.InsertEndChild(root);
    const auto add = [&](const char* id, const std::string& value, const char* flags) {
        tinyxml2::XMLElement* attribute = document.NewElement("Attribute");
        attribute->SetAttribute("id", id);
        attribute->SetAttribute("value", value.c_str());
        attribute->SetAttribute("type", "string");
        attribute->SetAttribute("flags", flags);
        root->InsertEndChild(attribute);
    };
    add("MediaType", "VstPreset", "writeProtected");
    add("PlugInCategory", "Instrument|Synth", "writeProtected");
    add("PlugInName", pluginName, "writeProtected");
    add("PlugInVendor", vendor, "writeProtected");
    if (!musicalCategory.empty())
        add("MusicalCategory", musicalCategory, "");
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // The text belongs to the printer; the returned string copies it before the printer is
    // destroyed.
    return printer.CStr();
}

// The cast to unsigned char stops a high byte from spreading its sign. A value of 0x80000000 or
// more comes back negative, which the caller refuses.
int32_t readLe32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<int32_t>(v);
}

// A chunk that lies whole within the file.
bool withinFile(const Vst::PresetFile::Entry& entry, size_t fileSize)
{
    // The size is compared with what is left after the offset, as a sum of the two could overflow.
    // In a file of 1048 bytes, offset 48 with size 1000 passes and size 1001 fails. The tests for
    // negative values must come before the casts.
    return entry.offset >= 0 && entry.size >= 0 && static_cast<uint64_t>(entry.offset) <= fileSize &&
           static_cast<uint64_t>(entry.size) <= fileSize - static_cast<uint64_t>(entry.offset);
}

// Leaves category as it was when the text is too large, does not parse or names no musical
// category, so the caller's starting value serves as the default. The first match ends the search.
void readCategory(const std::string& meta, std::string& category)
{
    tinyxml2::XMLDocument document;
    if (meta.size() > kx::foundation::kMaxXmlBytes || document.Parse(meta.data(), meta.size()) != tinyxml2::XML_SUCCESS)
        return;
    const tinyxml2::XMLElement* root = document.FirstChildElement("MetaInfo");
    if (root == nullptr)
        return;
    for (const tinyxml2::XMLElement* a = root->FirstChildElement("Attribute"); a != nullptr;
         a = a->NextSiblingElement("Attribute")) {
        const char* id = a->Attribute("id");
        const char* value = a->Attribute("value");
        if (id != nullptr && value != nullptr && std::strcmp(id, "MusicalCategory") == 0) {
            category = value;
            return;
        }
    }
}

} // namespace

std::string presetFileBytes(const std::string& musicalCategory, const std::string& vendor, const std::string& pluginName,
                            const TUID classId, const std::string& presetXml)
{
    if (presetXml.size() > static_cast<size_t>(link::kMaxStateBytes))
        return {};
    // The length goes in front of the XML: 1000 bytes of text start with E8 03 00 00 and make a
    // chunk of 1004.
    std::string component(4, '\0');
    const auto n = static_cast<uint32_t>(presetXml.size());
    for (int i = 0; i < 4; ++i)
        component[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    component += presetXml;
    // This stream uses component's memory without owning it, so component must stay alive and
    // unchanged until savePreset returns.
    MemoryStream componentStream(component.data(), static_cast<TSize>(component.size()));

    const std::string meta = metaInformation(musicalCategory, vendor, pluginName);
    MemoryStream file;
    // The null stream means that no controller state is stored; the XML alone carries the preset.
    if (!Vst::PresetFile::savePreset(&file, FUID::fromTUID(classId), &componentStream, nullptr, meta.data(),
                                     static_cast<int32>(meta.size())))
        return {};
    // The stream frees its own buffer when it goes out of scope, so the bytes are copied out here.
    return std::string(file.getData(), static_cast<size_t>(file.getSize()));
}

bool WritePreset(const std::string& path, const std::string& musicalCategory, const std::string& vendor,
                 const std::string& pluginName, const TUID classId, const std::string& presetXml, std::string* error)
{
    const std::string bytes = presetFileBytes(musicalCategory, vendor, pluginName, classId, presetXml);
    // Returning before the write leaves a file already at the path untouched.
    if (bytes.empty()) {
        if (error != nullptr)
            *error = "the preset is too large";
        return false;
    }
    return os::writeFileAtomically(path, bytes, error);
}

std::string ReadPresetBytes(const std::string& bytes, std::string* category)
{
    if (bytes.size() > kMaxFileBytes)
        return {};
    // The stream only reads; it borrows the bytes.
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
    Vst::PresetFile file(&stream);
    if (!file.readChunkList())
        return {};
    // The SDK takes the list as written: a chunk that claims bytes the file does not
    // have makes the file unreadable as a whole.
    for (int32 i = 0; i < file.getEntryCount(); ++i) {
        if (!withinFile(file.at(i), bytes.size()))
            return {};
    }

    std::string text;
    if (const Vst::PresetFile::Entry* state = file.getEntry(Vst::kComponentState)) {
        const auto offset = static_cast<size_t>(state->offset);
        const auto size = static_cast<size_t>(state->size);
        // The length field must be present before it is read, and size - 4 must not wrap.
        if (size < 4)
            return {};
        const int32_t n = readLe32(bytes.data() + offset);
        // The length may be less than the rest of the chunk, and bytes after the text are then
        // ignored. A chunk of 1004 bytes allows up to 1000.
        if (n < 0 || static_cast<size_t>(n) > size - 4)
            return {};
        text.assign(bytes.data() + offset + 4, static_cast<size_t>(n));
    }
    // The category is read even when there was no component state and text is empty. A bad
    // component state has returned earlier, with category unchanged.
    if (const Vst::PresetFile::Entry* info = file.getEntry(Vst::kMetaInfo); info != nullptr && category != nullptr)
        readCategory(bytes.substr(static_cast<size_t>(info->offset), static_cast<size_t>(info->size)), *category);
    return text;
}

std::string ReadPreset(const std::string& path, std::string* category)
{
    std::string bytes;
    if (os::readWholeFile(path, bytes, kMaxFileBytes) != os::ReadResult::ok)
        return {};
    return ReadPresetBytes(bytes, category);
}

std::string readPresetFile(const std::string& path, const PresetFileIdentity&) { return ReadPreset(path); }

// The preset's name is not stored in the file. The identity supplies the vendor, the plug-in name
// and the 16-byte class id, which data() passes as a TUID.
bool writePresetFile(const std::string& path, const std::string&, const std::string& xml,
                     const PresetFileIdentity& identity, std::string& error)
{
    return WritePreset(path, "", identity.vendor, identity.pluginName, identity.classId.data(), xml, &error);
}

} // namespace kx::plugin::VstPresetUtil
