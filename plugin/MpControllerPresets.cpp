// The controller's presets: the list of factory and user presets, applying and writing the
// preset XML, banks, the state the host restores, and the preset commands.
#include "plugin/MpController.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>

#include <tinyxml2.h>

#include "foundation/BundleInfo.h"
#include "foundation/FileFinder.h"
#include "foundation/FilePaths.h"
#include "foundation/HostControls.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "os/FileSystem.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PatchListReader.h"
#include "parameters/PresetDocument.h"
#include "plugin/PresetNames.h"
#include "sdk/gui/mp_gui_api.h"

namespace {

constexpr const char* kFactoryFolder = "vst2FactoryPresets/";
constexpr const wchar_t* kXmlPresetExtension = L"xmlpreset";

// Commands of "PatchCommands".
enum PatchCommand : int32_t {
    kSavePresetOnly = 1, // the save dialog whose completion does nothing
    kLoadPreset = 2,
    kSavePreset = 3,
    kImportBank = 4,
    kExportBank = 5,
    kUndo = 17,
    kRedo = 18,
    kChooseA = 19,
    kChooseB = 20,
    kCopyAToB = 21,
};

int32_t int32Of(int32_t size, const void* data)
{
    int32_t v = 0;
    if (data != nullptr && size >= 4)
        std::memcpy(&v, data, 4);
    return v;
}

// Text for the user (a byte of a path that is not UTF-8 shows as U+FFFD); paths themselves
// go through PathToBytes.
std::string utf8(const std::wstring& wide) { return WStringToUtf8(wide); }

// A parsed preset document; white space inside values is kept.
struct ParsedXml {
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    bool ok = false;
    PresetStatus status = PresetStatus::ok; // why not, when not ok
    explicit ParsedXml(const std::string& xml)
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

// The value a "patch-list" leaves for its voice: every value of it goes to that one voice
// in turn, so the last one stays. The "s" elements (and the elements after the first)
// count, then, when they gave nothing, the items of the list's own text.
bool lastPatchListValue(const tinyxml2::XMLElement& list, std::string& value)
{
    bool found = false;
    for (const tinyxml2::XMLElement* s = list.FirstChildElement("s"); s != nullptr; s = s->NextSiblingElement()) {
        int32_t repeat = 1;
        s->QueryIntAttribute("repeat", &repeat);
        // Only whether it repeats at all matters: its value is the same each time.
        if (repeat > 0) {
            value = s->GetText() != nullptr ? s->GetText() : "";
            found = true;
        }
    }
    if (found)
        return true;
    for (const tinyxml2::XMLNode* node = list.FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (const tinyxml2::XMLText* text = node->ToText()) {
            XmlSplitStringEach(text->Value(), [&](std::string_view item) {
                value = std::string(item);
                found = true;
                return true;
            });
        }
    }
    return found;
}

// A value from a preset for this parameter: the name and category parameters take theirs
// cut as the document's own "name" and "category" are.
std::string presetValueFor(const MpParameter& parameter, const std::string& text)
{
    const int32_t hostControl = parameter.getHostControl();
    return hostControl == HC_PROGRAM_NAME || hostControl == HC_PROGRAM_CATEGORY ? PresetDocument::cappedName(text) : text;
}

bool startsWithDigits(const std::string& name)
{
    return name.size() >= 7 && std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
           name[4] == '_';
}

} // namespace

// ---- helpers ------------------------------------------------------------------------------

void MpController::reportPresetProblem(std::string text)
{
    if (printPresetMessages_)
        std::fprintf(stderr, "presets: %s\n", text.c_str());
    presetMessages_.push_back(std::move(text));
}

std::vector<MpParameter*> MpController::hostParameters(int32_t hostControl) const
{
    std::vector<MpParameter*> found;
    for (const auto& p : parameters_) {
        if (p->getHostControl() == hostControl)
            found.push_back(p.get());
    }
    return found;
}

MpParameter* MpController::existingHostParameter(int32_t hostControl) const
{
    for (const auto& p : parameters_) {
        if (p->getHostControl() == hostControl)
            return p.get();
    }
    return nullptr;
}

std::string MpController::textValue(MpParameter& parameter)
{
    const RawView raw = parameter.getValueRaw(FT_VALUE, 0);
    std::wstring text(static_cast<size_t>(raw.size) / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), raw.data, text.size() * sizeof(wchar_t));
    // "ProgramName" is made with a terminating zero unit.
    text.resize(std::min(text.size(), text.find(L'\0')));
    return utf8(text);
}

bool MpController::setTextValue(MpParameter& parameter, const std::string& text)
{
    const std::string raw = ToRaw4(Utf8ToWstring(text));
    return parameter.setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), 0);
}

void MpController::setModified(bool modified)
{
    if (MpParameter* p = getHostParameter(HC_PROGRAM_MODIFIED)) {
        const uint8_t byte = modified ? 1 : 0;
        p->setParameterRaw(FT_VALUE, 1, &byte, 0);
    }
}

std::string MpController::FileToString(const std::wstring& path)
{
    std::string bytes;
    if (kx::os::readWholeFile(PathToBytes(path), bytes, PresetDocument::kMaxBytes) != kx::os::ReadResult::ok)
        return {};
    return bytes;
}

std::string MpController::presetXmlOf(const presetInfo& entry)
{
    if (entry.isSession)
        return storedStatePresetXml_;
    if (GetExtension(entry.path) == kXmlPresetExtension)
        return FileToString(entry.path);
    return loadNativePreset(entry.path);
}

kxmp::MpPtr<kxmp_gui::IMpGraphicsHost> MpController::findGraphicsHost()
{
    const std::vector<kxmp::IMpParameterObserver*> snapshot = observers_;
    for (kxmp::IMpParameterObserver* observer : snapshot) {
        auto host = kxmp::MpPtr<kxmp_gui::IMpGraphicsHost>::query(observer, kxmp_gui::KX_IID_GRAPHICS_HOST);
        if (host)
            return host;
    }
    return {};
}

// ---- what the host format supplies ----------------------------------------------------------

std::string MpController::loadNativePreset(const std::wstring&) { return {}; }

bool MpController::saveNativePreset(const std::string& path, const std::string&, const std::string&)
{
    reportPresetProblem("cannot write " + path + ": no native preset format");
    return false;
}

std::vector<MpController::presetInfo> MpController::scanFactoryPresets()
{
    const std::wstring resources = bundle_.getImbeddedFileFolder();
    if (resources.empty())
        return {};
    return scanPresetFolder(combinePathAndFile(resources, Utf8ToWstring(kFactoryFolder)), kXmlPresetExtension);
}

void MpController::loadFactoryPreset(int32_t index, bool)
{
    if (index < 0 || static_cast<size_t>(index) >= presets_.size())
        return;
    const presetInfo entry = presets_[static_cast<size_t>(index)];
    if (GetExtension(entry.path) == kXmlPresetExtension)
        ImportPresetXml(entry.path, -1);
    else
        applyNativePresetFile(entry.path);
}

bool MpController::applyNativePresetFile(const std::wstring& path)
{
    const std::string xml = loadNativePreset(path);
    if (xml.empty()) {
        reportPresetProblem("no preset in " + PathToBytes(path));
        return false;
    }
    return setPreset(xml, true, 0, PathToBytes(path));
}

// ---- the list -------------------------------------------------------------------------------

std::vector<MpController::presetInfo> MpController::scanPresetFolder(const std::wstring& folder, const std::wstring& extension)
{
    std::vector<presetInfo> found;
    if (folder.empty())
        return found;
    const std::string search = PathToBytes(combinePathAndFile(folder, L"")) + "*." + PathToBytes(extension);
    for (FileFinder it(search); !it.done(); it.next()) {
        if (it->isFolder)
            continue;
        const std::wstring path = PathToWide(it->fullPath);
        const std::string xml = extension == kXmlPresetExtension ? FileToString(path) : loadNativePreset(path);
        presetInfo entry = parsePreset(path, xml);
        // A file that holds no preset is not listed: choosing it would load nothing.
        if (entry.path.empty()) {
            reportPresetProblem("not a preset: " + it->fullPath);
            continue;
        }
        found.push_back(std::move(entry));
    }
    return found;
}

std::vector<MpController::presetInfo> MpController::scanNativePresets()
{
    // An empty folder means the user has none (no home folder, or an unsafe name).
    const std::wstring folder = bundle_.getUserPresetFolder();
    std::vector<presetInfo> found = scanPresetFolder(folder, getNativePresetExtension());
    if (getNativePresetExtension() != kXmlPresetExtension) {
        // Presets saved as preset XML in the user folder are the user's too.
        std::vector<presetInfo> xml = scanPresetFolder(folder, kXmlPresetExtension);
        found.insert(found.end(), std::make_move_iterator(xml.begin()), std::make_move_iterator(xml.end()));
    }
    return found;
}

MpController::presetInfo MpController::parsePreset(const std::wstring& path, const std::string& xml) const
{
    ParsedXml parsed(xml);
    if (!parsed.ok)
        return {};
    presetInfo entry;
    std::wstring name, folder, extension;
    decompose_filename(path, name, folder, extension);
    entry.name = utf8(name);
    // "0007_Bass Lead" lists as "Bass Lead": the digits only order the files.
    if (startsWithDigits(entry.name))
        entry.name.erase(0, 5);
    const tinyxml2::XMLElement* holder = parsed.document.FirstChildElement("Preset");
    if (holder == nullptr)
        holder = parsed.document.FirstChildElement("Parameters");
    if (holder != nullptr && holder->Attribute("category") != nullptr)
        entry.category = PresetDocument::cappedName(holder->Attribute("category"));
    entry.index = -1;
    entry.path = path;
    entry.hash = std::hash<std::string>{}(xml);
    return entry;
}

void MpController::ScanPresets()
{
    presets_ = scanNativePresets();
    const size_t userCount = presets_.size();
    for (presetInfo& factory : scanFactoryPresets()) {
        const auto user = std::find_if(presets_.begin(), presets_.begin() + static_cast<std::ptrdiff_t>(userCount),
                                       [&](const presetInfo& p) { return p.name == factory.name; });
        if (user != presets_.begin() + static_cast<std::ptrdiff_t>(userCount)) {
            user->isFactory = true;
            continue;
        }
        factory.isFactory = true;
        presets_.push_back(std::move(factory));
    }
    std::stable_sort(presets_.begin(), presets_.end(), [](const presetInfo& a, const presetInfo& b) {
        if (a.category.empty() != b.category.empty())
            return !a.category.empty();
        if (a.category != b.category)
            return a.category < b.category;
        if (a.index != b.index)
            return a.index < b.index;
        return a.name < b.name;
    });
}

MpController::presetInfo MpController::getPresetInfo(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= presets_.size())
        return {};
    return presets_[static_cast<size_t>(index)];
}

// ---- applying presets -----------------------------------------------------------------------

void MpController::ImportPresetXml(const std::wstring& path, int32_t presetIndex)
{
    const std::string xml = FileToString(path);
    if (xml.empty()) {
        reportPresetProblem("cannot read " + PathToBytes(path));
        return;
    }
    setPreset(xml, true, presetIndex, PathToBytes(path));
}

bool MpController::setPreset(const std::string& xml, bool updateProcessor, int32_t presetIndex, const std::string& source)
{
    // Whatever is refused changes nothing, and says why.
    const auto refuse = [&](PresetStatus why) {
        reportPresetProblem((source.empty() ? std::string("preset") : source) + " not loaded: " + presetStatusText(why));
        return false;
    };
    ParsedXml parsed(xml);
    if (!parsed.ok)
        return refuse(parsed.status);
    const tinyxml2::XMLDocument& document = parsed.document;

    const tinyxml2::XMLElement* preset = nullptr;
    if (const tinyxml2::XMLElement* bank = document.FirstChildElement("Presets")) {
        preset = bank->FirstChildElement("Preset");
        for (int32_t i = 1; preset != nullptr && i <= presetIndex; ++i) {
            const tinyxml2::XMLElement* next = preset->NextSiblingElement("Preset");
            if (next == nullptr)
                break; // past the last: the last
            preset = next;
        }
    } else {
        preset = document.FirstChildElement("Parameters");
        if (preset == nullptr)
            preset = document.FirstChildElement("Preset");
    }

    const tinyxml2::XMLElement* legacy = nullptr;
    if (preset == nullptr) {
        const tinyxml2::XMLElement* controller = document.FirstChildElement("Controller");
        const tinyxml2::XMLElement* first = controller != nullptr ? controller->FirstChildElement() : nullptr;
        const tinyxml2::XMLElement* parameters = first != nullptr ? first->FirstChildElement("Parameters") : nullptr;
        if (parameters == nullptr)
            return refuse(PresetStatus::noPresetElement);
        if (parameters->FirstChildElement("Param") != nullptr)
            preset = parameters;
        else
            legacy = parameters;
    }

    ++applyingPreset_;
    if (updateProcessor)
        OnStartPresetChange();
    if (preset != nullptr)
        applyPresetElement(*preset, updateProcessor);
    else
        applyLegacyParameters(*legacy);
    if (updateProcessor)
        OnEndPresetChange();
    --applyingPreset_;
    return true;
}

void MpController::applyPresetElement(const tinyxml2::XMLElement& element, bool updateProcessor)
{
    const PresetDocument preset = PresetDocument::fromElement(element);
    // MIDI learn travels only with presets that say whose they are.
    const bool withMidi = preset.hasPluginId;

    if (MpParameter* category = existingHostParameter(HC_PROGRAM_CATEGORY)) {
        setTextValue(*category, preset.category);
        if (updateProcessor)
            category->updateProcessor(FT_VALUE, 0);
    }
    if (MpParameter* name = getHostParameter(HC_PROGRAM_NAME)) {
        setTextValue(*name, preset.name);
        if (updateProcessor)
            name->updateProcessor(FT_VALUE, 0);
    }

    for (const PresetParam& entry : preset.params) {
        MpParameter* p = findParameter(entry.handle);
        if (p == nullptr || !p->isPersistent() || (p->ignoresProgramChange() && isIgnoreProgramChangeMode()))
            continue;
        // Voice 0 from "val"; a polyphonic parameter's other voices from its "patch-list".
        std::vector<const std::string*> voices;
        if (entry.hasVal)
            voices.push_back(&entry.val);
        else if (!entry.voices.empty())
            voices.push_back(&entry.voices[0]);
        if (p->isPolyPhonic()) {
            const size_t count = std::min(entry.voices.size(), static_cast<size_t>(kMaxValuesPerParameter));
            for (size_t v = 1; v < count; ++v)
                voices.push_back(&entry.voices[v]);
        }
        for (size_t v = 0; v < voices.size(); ++v) {
            const std::string raw = controllerParseToRaw(p->datatype(), presetValueFor(*p, *voices[v]));
            const auto voice = static_cast<int32_t>(v);
            p->setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), voice);
            if (updateProcessor)
                p->updateProcessor(FT_VALUE, voice);
        }

        if (!withMidi)
            continue;
        // A mapping or none: a learn state (-2) in a file is no mapping.
        const int32_t automation = entry.hasMidi && entry.midi >= 0 ? entry.midi : -1;
        const std::wstring sysex = automation >= 0 ? Utf8ToWstring(entry.midiSysex) : std::wstring();
        // The controller keeps what it sends, so a preset saved next carries the mapping on.
        if (p->midiLearnId() != automation) {
            p->setMidiLearnId(automation);
            notifyObservers(p->handle(), FT_AUTOMATION, 0, RawView(&automation, sizeof automation));
        }
        if (p->sysexTemplate() != sysex) {
            p->setSysexTemplate(sysex);
            const std::string units = ToRaw4(sysex);
            notifyObservers(p->handle(), FT_AUTOMATION_SYSEX, 0, RawView(units));
        }
        if (updateProcessor) {
            if (IWriteableQue* queue = getQueueToDsp()) {
                ParameterMessages::sendAutomationId(*queue, p->handle(), automation);
                ParameterMessages::sendSysexTemplate(*queue, p->handle(), sysex);
            }
        }
    }
}

void MpController::applyLegacyParameters(const tinyxml2::XMLElement& parameters)
{
    for (const tinyxml2::XMLElement* e = parameters.FirstChildElement("Parameter"); e != nullptr;
         e = e->NextSiblingElement("Parameter")) {
        int32_t handle = -1;
        if (e->QueryIntAttribute("Handle", &handle) != tinyxml2::XML_SUCCESS)
            continue;
        MpParameter* p = findParameter(handle);
        if (p == nullptr)
            continue;
        const auto apply = [&](const std::string& text, int32_t voice) {
            const std::string raw = controllerParseToRaw(p->datatype(), presetValueFor(*p, text));
            if (p->setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), voice))
                p->updateProcessor(FT_VALUE, voice);
        };
        const tinyxml2::XMLElement* list = e->FirstChildElement("patch-list");
        if (list == nullptr) {
            if (const char* val = e->Attribute("val"))
                apply(val, 0);
            continue;
        }
        // The i-th list (counting the elements after the first one) is voice i.
        int32_t voice = 0;
        for (; list != nullptr && voice < kMaxValuesPerParameter; list = list->NextSiblingElement(), ++voice) {
            std::string value;
            if (lastPatchListValue(*list, value))
                apply(value, voice);
        }
    }
}

void MpController::setPresetFromDaw(const std::string& xml, bool updateProcessor, const std::string& source)
{
    if (!setPreset(xml, updateProcessor, 0, source))
        return;

    MpParameter* programName = getHostParameter(HC_PROGRAM_NAME);
    std::string name = programName != nullptr ? textValue(*programName) : std::string();
    if (name.empty())
        name = "Default";
    const size_t hash = std::hash<std::string>{}(xml);

    int32_t found = -1;
    bool byHash = false;
    for (size_t i = 0; i < presets_.size(); ++i) {
        if (presets_[i].hash == hash) {
            found = static_cast<int32_t>(i);
            byHash = true;
            break;
        }
        if (presets_[i].name == name && !presets_[i].isSession) {
            found = static_cast<int32_t>(i);
            break;
        }
    }

    if (found < 0) {
        presets_.erase(std::remove_if(presets_.begin(), presets_.end(), [](const presetInfo& p) { return p.isSession; }),
                       presets_.end());
        found = static_cast<int32_t>(presets_.size());
        presetInfo entry = parsePreset(L"", xml);
        entry.path.clear();
        entry.name = name;
        entry.isSession = true;
        entry.hash = hash;
        presets_.push_back(std::move(entry));
        storedStatePresetXml_ = xml;
        refreshPresetLists();
    } else if (!byHash) {
        // The named preset, changed: its file is where undo goes back to.
        undoManager_.initialFromXml(*this, presetXmlOf(presets_[static_cast<size_t>(found)]));
        undoManager_.snapshot(*this, "Load Session Preset");
        setModified(true);
    }

    if (MpParameter* program = getHostParameter(HC_PROGRAM)) {
        ignoreProgramSelection_ = true;
        program->setParameterRaw(FT_VALUE, sizeof found, &found, 0);
        ignoreProgramSelection_ = false;
    }
    if (programName != nullptr && setTextValue(*programName, presets_[static_cast<size_t>(found)].name) && updateProcessor)
        programName->updateProcessor(FT_VALUE, 0);
}

// ---- writing --------------------------------------------------------------------------------

std::string MpController::getPresetXml(const std::string& name, const std::string& category)
{
    PresetDocument document;
    document.hasPluginId = true;
    document.pluginId = PresetDocument::pluginIdText(bundle_.getPluginId());
    if (!name.empty())
        document.name = name;
    else if (MpParameter* programName = existingHostParameter(HC_PROGRAM_NAME))
        document.name = textValue(*programName);
    if (!category.empty())
        document.category = category;
    else if (MpParameter* categoryParameter = existingHostParameter(HC_PROGRAM_CATEGORY))
        document.category = textValue(*categoryParameter);

    std::vector<MpParameter*> written;
    for (const auto& p : parameters_) {
        const int32_t hostControl = p->getHostControl();
        if (p->isPersistent() && hostControl != HC_PROGRAM_NAME && hostControl != HC_PROGRAM_CATEGORY)
            written.push_back(p.get());
    }
    std::stable_sort(written.begin(), written.end(), [](MpParameter* a, MpParameter* b) {
        if (a->getNativeTag() != b->getNativeTag())
            return a->getNativeTag() < b->getNativeTag();
        return a->handle() < b->handle();
    });

    for (MpParameter* p : written) {
        PresetParam entry;
        entry.handle = p->handle();
        entry.hasVal = true;
        entry.val = controllerRawToText(p->datatype(), p->getValueRaw(FT_VALUE, 0));
        // A learn in progress (-2) is no mapping yet.
        entry.hasMidi = p->midiLearnId() >= 0;
        entry.midi = p->midiLearnId();
        entry.midiSysex = utf8(p->sysexTemplate());
        // Every voice of a polyphonic parameter, so its voices survive the round trip.
        if (p->isPolyPhonic() && p->getVoiceCount() > 1) {
            entry.hasPatchList = true;
            for (int32_t v = 0; v < p->getVoiceCount(); ++v)
                entry.voices.push_back(controllerRawToText(p->datatype(), p->getValueRaw(FT_VALUE, v)));
        }
        document.params.push_back(std::move(entry));
    }
    return document.write();
}

bool MpController::ExportPresetXml(const std::wstring& path, const std::string& name)
{
    std::string error;
    if (kx::os::writeFileAtomically(PathToBytes(path), getPresetXml(name), &error))
        return true;
    reportPresetProblem("cannot write " + PathToBytes(path) + ": " + error);
    return false;
}

bool MpController::ExportBankXml(const std::wstring& path)
{
    tinyxml2::XMLDocument bank;
    bank.InsertEndChild(bank.NewDeclaration());
    tinyxml2::XMLElement* root = bank.NewElement("Presets");
    bank.InsertEndChild(root);

    // Sorted, so a bank lists its presets the same way wherever it is made.
    std::vector<std::string> files;
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (!folder.empty()) {
        for (FileFinder it(PathToBytes(folder) + "*." + PathToBytes(getNativePresetExtension())); !it.done(); it.next()) {
            if (!it->isFolder)
                files.push_back(it->fullPath);
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        ParsedXml preset(loadNativePreset(PathToWide(file)));
        const tinyxml2::XMLElement* element = preset.ok ? preset.document.FirstChildElement("Preset") : nullptr;
        if (element == nullptr)
            continue;
        tinyxml2::XMLElement* copy = element->DeepClone(&bank)->ToElement();
        std::string name = file.substr(file.rfind('/') + 1);
        name.resize(std::min(name.size(), name.rfind('.')));
        copy->SetAttribute("name", name.c_str());
        root->InsertEndChild(copy);
    }

    std::string error;
    if (kx::os::writeFileAtomically(PathToBytes(path), printKeepingSpaces(bank), &error))
        return true;
    reportPresetProblem("cannot write " + PathToBytes(path) + ": " + error);
    return false;
}

void MpController::ImportBankXml(const std::wstring& path)
{
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (folder.empty() || !CreateFolderRecursive(folder)) {
        reportPresetProblem("no user preset folder to import " + PathToBytes(path) + " into");
        return;
    }
    std::vector<BankPreset> presets;
    std::vector<std::string> refused;
    if (!readBankXml(FileToString(path), presets, refused)) {
        reportPresetProblem("not a bank: " + PathToBytes(path));
        return;
    }
    for (std::string& message : refused)
        reportPresetProblem(std::move(message));
    for (BankPreset& preset : presets)
        bankImport_.push_back({PathToBytes(folder) + preset.name + "." + PathToBytes(getNativePresetExtension()), preset.name,
                               std::move(preset.xml)});
    continueBankImport();
}

bool MpController::readBankXml(const std::string& text, std::vector<BankPreset>& presets, std::vector<std::string>& refused)
{
    ParsedXml parsed(text);
    if (!parsed.ok)
        return false;
    const tinyxml2::XMLElement* bank = parsed.document.FirstChildElement("Presets");
    if (bank == nullptr)
        return true;
    for (const tinyxml2::XMLElement* e = bank->FirstChildElement("Preset"); e != nullptr; e = e->NextSiblingElement()) {
        const char* nameText = e->Attribute("name");
        if (nameText == nullptr)
            nameText = e->Attribute("Name");
        const std::string name = nameText != nullptr ? nameText : "";
        // The name becomes a file name in the preset folder: it must not lead out of it.
        if (const std::string problem = kx::presets::presetNameProblem(name); !problem.empty()) {
            refused.push_back("bank preset \"" + name + "\" not imported: " + problem);
            continue;
        }
        PresetDocument preset = PresetDocument::fromElement(*e);
        preset.name = name;
        presets.push_back({name, preset.write()});
    }
    return true;
}

void MpController::continueBankImport()
{
    // A modal question answers inside ShowAsync: the loop goes on from there, never from
    // inside the dialog's own completion.
    if (bankImportRunning_)
        return;
    bankImportRunning_ = true;
    while (!bankImport_.empty() && !bankImportWaiting_) {
        const BankImportItem& item = bankImport_.front();
        if (!kx::os::isRegularFile(item.target)) {
            saveNativePreset(item.target, item.name, item.text);
            bankImport_.pop_front();
            continue;
        }
        auto host = findGraphicsHost();
        if (!host) {
            // Nobody to ask: the user's file stays.
            reportPresetProblem("preset \"" + item.name + "\" exists; kept (no editor to ask)");
            bankImport_.pop_front();
            continue;
        }
        if (host->createOkCancelDialog(0, okCancelDialog_.put()) != kxmp::MP_OK || okCancelDialog_.isNull()) {
            bankImport_.clear();
            break;
        }
        okCancelDialog_.SetText("Overwrite preset '" + item.name + "'?");
        bankImportWaiting_ = true;
        okCancelDialog_.ShowAsync([this](int32_t result) {
            if (bankImport_.empty())
                return;
            const BankImportItem answered = std::move(bankImport_.front());
            bankImport_.pop_front();
            bankImportWaiting_ = false;
            if (result == kxmp::MP_OK)
                saveNativePreset(answered.target, answered.name, answered.text);
            continueBankImport();
        });
    }
    bankImportRunning_ = false;
    if (bankImport_.empty() && !bankImportWaiting_)
        finishBankImport();
}

void MpController::finishBankImport()
{
    ScanPresets();
    refreshPresetLists();
}

void MpController::SavePreset(int32_t index)
{
    const presetInfo entry = getPresetInfo(index);
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (index < 0 || static_cast<size_t>(index) >= presets_.size() || folder.empty())
        return;
    if (const std::string problem = kx::presets::presetNameProblem(entry.name); !problem.empty()) {
        reportPresetProblem("preset \"" + entry.name + "\" not saved: " + problem);
        return;
    }
    CreateFolderRecursive(folder);
    if (!ExportPresetXml(folder + PathToWide(entry.name) + L"." + kXmlPresetExtension))
        return;
    setModified(false);
    undoManager_.initial(*this);
    ScanPresets();
    refreshPresetLists();
}

void MpController::SavePresetAs(const std::string& name)
{
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (const std::string problem = kx::presets::presetNameProblem(name); !problem.empty() || folder.empty()) {
        reportPresetProblem("preset \"" + name + "\" not saved: " + (folder.empty() ? "no user preset folder" : problem));
        return;
    }
    CreateFolderRecursive(folder);
    if (!ExportPresetXml(folder + PathToWide(name) + L"." + kXmlPresetExtension, name))
        return;
    setModified(false);
    ScanPresets();
    const auto it = std::find_if(presets_.begin(), presets_.end(), [&](const presetInfo& p) { return p.name == name; });
    if (it != presets_.end()) {
        if (MpParameter* program = getHostParameter(HC_PROGRAM)) {
            const auto position = static_cast<int32_t>(it - presets_.begin());
            program->setParameterRaw(FT_VALUE, sizeof position, &position, 0);
        }
    }
    refreshPresetLists();
}

void MpController::DeletePreset(int32_t index)
{
    const presetInfo entry = getPresetInfo(index);
    if (entry.path.empty())
        return;
    // Only the user's own files: a factory preset lives in the bundle.
    const std::string folder = PathToBytes(bundle_.getUserPresetFolder());
    const std::string path = PathToBytes(entry.path);
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0 ||
        !kx::os::isPlainFileName(path.substr(folder.size()))) {
        reportPresetProblem("preset \"" + entry.name + "\" not deleted: not a user preset");
        return;
    }
    if (MpParameter* program = existingHostParameter(HC_PROGRAM); program != nullptr) {
        const RawView value = program->getValueRaw(FT_VALUE, 0);
        if (int32Of(value.size, value.data) == index) {
            const int32_t first = 0;
            program->setParameterRaw(FT_VALUE, sizeof first, &first, 0);
        }
    }
    if (std::remove(path.c_str()) != 0)
        reportPresetProblem("cannot delete " + path);
    ScanPresets();
    refreshPresetLists();
}

// ---- commands -------------------------------------------------------------------------------

void MpController::OnSetHostControl(int32_t hostControl, int32_t field, int32_t size, const void* data, int32_t voice)
{
    if (field != FT_VALUE)
        return;
    if (hostControl == HC_PROGRAM) {
        // The controller sets "Program" itself when it finds a restored state in the list,
        // and a preset being applied selects nothing.
        if (!ignoreProgramSelection_ && applyingPreset_ == 0)
            selectProgram(int32Of(size, data), voice);
        return;
    }
    if (hostControl != HC_PATCH_COMMANDS)
        return;
    switch (const int32_t command = int32Of(size, data)) {
    case kUndo:
        undoManager_.undo(*this);
        break;
    case kRedo:
        undoManager_.redo(*this);
        break;
    case kChooseA:
        undoManager_.getA(*this);
        break;
    case kChooseB:
        undoManager_.getB(*this);
        break;
    case kCopyAToB:
        undoManager_.copyAB(*this);
        break;
    case kSavePresetOnly:
    case kLoadPreset:
    case kSavePreset:
    case kImportBank:
    case kExportBank:
        openPresetDialog(command);
        break;
    default:
        break;
    }
}

void MpController::selectProgram(int32_t index, int32_t voice)
{
    if (index < 0 || static_cast<size_t>(index) >= presets_.size())
        return;
    const presetInfo entry = presets_[static_cast<size_t>(index)];
    if (MpParameter* name = existingHostParameter(HC_PROGRAM_NAME); name != nullptr && setTextValue(*name, entry.name))
        name->updateProcessor(FT_VALUE, voice);

    if (entry.isSession)
        setPreset(storedStatePresetXml_, true, 0);
    else if (entry.isFactory)
        loadFactoryPreset(index, false);
    else if (GetExtension(entry.path) == kXmlPresetExtension)
        ImportPresetXml(entry.path, 0);
    else
        applyNativePresetFile(entry.path);

    undoManager_.initial(*this);
    setModified(false);
}

void MpController::openPresetDialog(int32_t command)
{
    auto host = findGraphicsHost();
    if (!host)
        return;
    // The previous dialog goes (its completion, should it still come, finds no function).
    fileDialog_ = KxmpGui::FileDialog();
    const int32_t mode = command == kLoadPreset || command == kImportBank ? kxmp_gui::MP_FILE_DIALOG_TYPE_OPEN
                                                                           : kxmp_gui::MP_FILE_DIALOG_TYPE_SAVE;
    if (host->createFileDialog(mode, fileDialog_.put()) != kxmp::MP_OK || fileDialog_.isNull())
        return;

    if (command < kImportBank) {
        const std::wstring folder = bundle_.getUserPresetFolder();
        if (!folder.empty())
            CreateFolderRecursive(folder);
        const bool vst3 = getNativePresetExtension() == L"vstpreset";
        fileDialog_.AddExtension(vst3 ? "vstpreset" : "aupreset", vst3 ? "VST3 Preset" : "Audio Unit Preset");
        fileDialog_.AddExtension("xmlpreset", "XML Preset");
        fileDialog_.AddExtension(vst3 ? "aupreset" : "vstpreset", vst3 ? "Audio Unit Preset" : "VST3 Preset");
        fileDialog_.AddExtension("*", "All Files");
        fileDialog_.SetInitialFullPath(PathToBytes(folder));
    } else {
        fileDialog_.AddExtension("xmlbank", "XML Bank");
        fileDialog_.SetInitialFullPath(combinePathAndFile(PathToBytes(BundleInfo::getUserDocumentFolder()), "bank.xmlbank"));
    }

    fileDialogShowing_ = true;
    fileDialogDone_ = false;
    fileDialog_.ShowAsync([this, command](int32_t result) { OnFileDialogComplete(command, result); });
    fileDialogShowing_ = false;
    // A modal dialog has completed inside ShowAsync: it can go now that ShowAsync is done.
    if (fileDialogDone_)
        fileDialog_ = KxmpGui::FileDialog();
}

void MpController::OnFileDialogComplete(int32_t command, int32_t result)
{
    const std::string path = result == kxmp::MP_OK ? fileDialog_.GetSelectedFilename() : std::string();
    // Released once its completion is done (after ShowAsync, for a modal one).
    fileDialogDone_ = true;
    if (result != kxmp::MP_OK || path.empty()) {
        if (!fileDialogShowing_)
            fileDialog_ = KxmpGui::FileDialog();
        return;
    }
    const std::wstring widePath = PathToWide(path);
    const bool isXml = GetExtension(path) == "xmlpreset";

    switch (command) {
    case kLoadPreset:
        if (isXml) {
            ImportPresetXml(widePath, -1);
        } else if (const std::string xml = loadNativePreset(widePath); !xml.empty()) {
            // A native file is taken like a restored state: found in the list by its XML or name.
            setPresetFromDaw(xml, true, path);
        } else {
            reportPresetProblem("no preset in " + path);
        }
        break;
    case kSavePreset: {
        if (isXml) {
            ExportPresetXml(widePath);
            break;
        }
        std::wstring name, folder, extension;
        decompose_filename(widePath, name, folder, extension);
        const std::string presetName = utf8(name);
        // Named and filed under "User" in the file too (also where no "ProgramName" parameter
        // exists yet); the parameters follow only once it is written, so a failed save
        // renames nothing.
        const std::string category = hostParameters(HC_PROGRAM_CATEGORY).empty() ? "" : "User";
        if (!saveNativePreset(path, presetName, getPresetXml(presetName, category)))
            break;
        for (const int32_t hostControl : {HC_PROGRAM_NAME, HC_PROGRAM_CATEGORY}) {
            const std::string text = hostControl == HC_PROGRAM_NAME ? presetName : "User";
            for (MpParameter* p : hostParameters(hostControl)) {
                if (!setTextValue(*p, text)) {
                    const std::string units = ToRaw4(Utf8ToWstring(text));
                    notifyObservers(p->handle(), FT_VALUE, 0, RawView(units));
                }
                p->updateProcessor(FT_VALUE, 0);
            }
        }
        ScanPresets();
        refreshPresetLists();
        // The new entry: the saved file, else the first "User" preset of that name.
        auto it = std::find_if(presets_.begin(), presets_.end(), [&](const presetInfo& p) { return p.path == widePath; });
        if (it == presets_.end())
            it = std::find_if(presets_.begin(), presets_.end(),
                              [&](const presetInfo& p) { return p.name == presetName && p.category == "User"; });
        if (it == presets_.end())
            break;
        const auto position = static_cast<int32_t>(it - presets_.begin());
        for (MpParameter* p : hostParameters(HC_PROGRAM)) {
            if (!p->setParameterRaw(FT_VALUE, sizeof position, &position, 0))
                notifyObservers(p->handle(), FT_VALUE, 0, RawView(&position, sizeof position));
        }
        break;
    }
    case kImportBank:
        ImportBankXml(widePath);
        break;
    case kExportBank:
        ExportBankXml(widePath);
        break;
    default:
        break;
    }
    if (!fileDialogShowing_)
        fileDialog_ = KxmpGui::FileDialog();
}
