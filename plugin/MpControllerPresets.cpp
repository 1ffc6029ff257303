// The controller's presets: the list of factory and user presets, applying and writing the
// preset XML, preset files of every format (through the preset table), banks, the state the
// host restores, and choosing a preset through "Program".
#include "plugin/MpController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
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
#include "plugin/presets/ParsedPresetXml.h"
#include "plugin/presets/PresetNames.h"
#include "plugin/presets/XmlBank.h"
#include "plugin/presets/XmlPresetFile.h"
#include "sdk/gui/mp_gui_api.h"

namespace kx::plugin {
using namespace foundation;
using namespace parameters;

namespace {

// Relative to the bundle's embedded resources folder; scanFactoryPresets joins the two parts
// before scanning.
constexpr const char* kFactoryFolder = "vst2FactoryPresets/";

// Reads the first four bytes in the machine's own byte order, by memcpy because the data need not
// be aligned. Null or shorter data gives 0, which for "Program" means the first entry of the list.
int32_t int32Of(int32_t size, const void* data)
{
    int32_t v = 0;
    if (data != nullptr && size >= 4)
        std::memcpy(&v, data, 4);
    return v;
}

// The value a "patch-list" leaves for its voice: every value of it goes to that one voice
// in turn, so the last one stays. The "s" elements (and the elements after the first)
// count, then, when they gave nothing, the items of the list's own text.
bool lastPatchListValue(const tinyxml2::XMLElement& list, std::string& value)
{
    // The value is written together with this flag, so a caller that gets false back still has its
    // string as it was.
    bool found = false;
    for (const tinyxml2::XMLElement* s = list.FirstChildElement("s"); s != nullptr; s = s->NextSiblingElement()) {
        int32_t repeat = 1;
        // A missing or unreadable attribute leaves repeat at 1, so a plain element counts once.
        // With "5" followed by "7" at repeat 0, the result is "5".
        s->QueryIntAttribute("repeat", &repeat);
        // Only whether it repeats at all matters: its value is the same each time.
        if (repeat > 0) {
            // An element without text still counts: it yields an empty value and keeps the list's
            // own text from being looked at.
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
    // Both applyPresetElement and applyLegacyParameters pass their text through here before it
    // becomes raw bytes, so either kind of preset is cut alike.
    const int32_t hostControl = parameter.getHostControl();
    return hostControl == HC_PROGRAM_NAME || hostControl == HC_PROGRAM_CATEGORY ? PresetDocument::cappedName(text) : text;
}

// A file of the format in the folder.
std::wstring presetFile(const std::wstring& folder, const std::string& name, const PresetFileFormat& format)
{
    // No separator is put in, so the folder must already end with one.
    return folder + PathToWide(name) + L"." + PathToWide(format.extension);
}

} // namespace

// ---- helpers --------------------------------------------------------------------------------

void MpController::setModified(bool modified)
{
    // The flag is a single raw byte. It is set on the controller's side alone, with no
    // updateProcessor, and OnSetHostControl takes no action for this host control. Without such a
    // parameter nothing happens.
    if (MpParameter* p = getHostParameter(HC_PROGRAM_MODIFIED)) {
        const uint8_t byte = modified ? 1 : 0;
        p->setParameterRaw(FT_VALUE, 1, &byte, 0);
    }
}

std::string MpController::presetXmlOf(const presetInfo& entry)
{
    // A session entry has no file: setPresetFromDaw clears its path and keeps its XML in
    // storedStatePresetXml_, so reading by path would find nothing.
    return entry.isSession ? storedStatePresetXml_ : loadNativePreset(entry.path);
}

kxmp::MpPtr<kxmp_gui::IMpGraphicsHost> MpController::findGraphicsHost()
{
    // The loop runs over its own copy of the observer list, so a change to the list during a query
    // cannot upset it. The first observer that offers the interface wins, and an empty pointer
    // means none did.
    const std::vector<kxmp::IMpParameterObserver*> snapshot = observers_.all();
    for (kxmp::IMpParameterObserver* observer : snapshot) {
        auto host = kxmp::MpPtr<kxmp_gui::IMpGraphicsHost>::query(observer, kxmp_gui::KX_IID_GRAPHICS_HOST);
        if (host)
            return host;
    }
    return {};
}

// ---- preset files ---------------------------------------------------------------------------

std::string MpController::loadNativePreset(const std::wstring& path)
{
    const std::string file = PathToBytes(path);
    // The table picks the reader from the path. A path of no known format gives empty text, which
    // applyPresetFile treats as "no preset".
    const PresetFileFormat* format = presetFormats_.find(file);
    return format != nullptr ? format->read(file, presetIdentity_) : std::string();
}

bool MpController::saveNativePreset(const std::string& path, const std::string& name, const std::string& xml)
{
    // A path the table doesn't know is still written, in the native format, and keeps the path
    // exactly as given.
    const PresetFileFormat* format = presetFormats_.find(path);
    if (format == nullptr)
        format = &presetFormats_.ofRole(PresetRole::native);
    std::string error;
    if (format->write(path, name, xml, presetIdentity_, error))
        return true;
    reportPresetProblem("cannot write " + path + ": " + error);
    return false;
}

std::vector<MpController::presetInfo> MpController::scanFactoryPresets()
{
    // Without a resources folder there is nothing to join the factory folder to, so the factory
    // part of the list is empty.
    const std::wstring resources = bundle_.getImbeddedFileFolder();
    if (resources.empty())
        return {};
    return PresetList::scanFolder(combinePathAndFile(resources, Utf8ToWstring(kFactoryFolder)),
                                              presetFormats_.ofRole(PresetRole::document), presetIdentity_, presetLog_);
}

void MpController::loadFactoryPreset(int32_t index, bool)
{
    // A position outside the list is ignored. The second argument has no effect here.
    if (presets_.has(index))
        applyPresetFile(presets_.at(index).path);
}

void MpController::applyPresetFile(const std::wstring& path)
{
    // Document files go to ImportPresetXml, which reads the text itself and can report an
    // unreadable file. Files of the other formats are first turned into preset XML by their row of
    // the table. Both paths end in setPreset with index 0, so a file holding a bank gives its
    // first preset.
    const PresetFileFormat* format = presetFormats_.find(PathToBytes(path));
    if (format != nullptr && format->role == PresetRole::document) {
        ImportPresetXml(path, 0);
        return;
    }
    if (const std::string xml = loadNativePreset(path); !xml.empty())
        setPreset(xml, true, 0, PathToBytes(path));
    else
        reportPresetProblem("no preset in " + PathToBytes(path));
}

// ---- the list -------------------------------------------------------------------------------

std::vector<MpController::presetInfo> MpController::scanNativePresets()
{
    // An empty folder means the user has none (no home folder, or an unsafe name).
    const std::wstring folder = bundle_.getUserPresetFolder();
    std::vector<presetInfo> found;
    // Formats are scanned in the table's order, and a row not marked as listed adds no entries
    // even if its files lie in the folder.
    for (const PresetFileFormat& format : presetFormats_.rows()) {
        if (!format.listed)
            continue;
        std::vector<presetInfo> more = PresetList::scanFolder(folder, format, presetIdentity_, presetLog_);
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return found;
}

// User presets are handed over first and factory presets second. This replaces the list but tells
// no parameter, so the callers in this file that save or delete follow it with refreshPresetLists.
void MpController::ScanPresets() { presets_.assign(scanNativePresets(), scanFactoryPresets()); }

void MpController::refreshPresetLists()
{
    // The pointers are gathered before anything is set: setting a parameter runs observers, and
    // these should not run in the middle of a walk over parameters_. The pointers own nothing.
    std::vector<MpParameter*> all;
    for (const auto& p : parameters_.all())
        all.push_back(p.get());
    for (MpParameter* p : all) {
        // Five presets give the range 0 to 4, so a normalised 0.5 means entry 2. An empty list and
        // a single preset both give the range 0 to 0.
        const int32_t hostControl = p->getHostControl();
        // The program's range follows the list, so normalised values keep meaning entries.
        if (hostControl == HC_PROGRAM)
            p->setRange(0.0, presets_.size() == 0 ? 0.0 : static_cast<double>(presets_.size() - 1));
        if (hostControl != HC_PROGRAM_NAMES_LIST && hostControl != HC_PROGRAM_CATEGORIES_LIST)
            continue;
        const std::string list =
            ToRaw4(Utf8ToWstring(hostControl == HC_PROGRAM_CATEGORIES_LIST ? presets_.categoriesList() : presets_.namesList()));
        // setParameterRaw returns false when the text is the same as before, and then tells
        // nobody. The explicit notification makes observers hear of the refresh in that case too.
        if (!p->setParameterRaw(FT_VALUE, static_cast<int32_t>(list.size()), list.data(), 0))
            notifyObservers(p->handle(), FT_VALUE, 0, RawView(list));
    }
}

// ---- applying presets -----------------------------------------------------------------------

void MpController::ImportPresetXml(const std::wstring& path, int32_t presetIndex)
{
    // An empty file and one that cannot be read look the same here, and both are reported as
    // unreadable.
    const std::string xml = FileToString(PathToBytes(path));
    if (xml.empty()) {
        reportPresetProblem("cannot read " + PathToBytes(path));
        return;
    }
    setPreset(xml, true, presetIndex, PathToBytes(path));
}

// Parses the XML, finds the preset element in one of the accepted layouts, and touches parameters
// only after that, so a refusal leaves the controller as it was. Returns true once the element has
// been applied, even if it held no entry that matched a parameter.
bool MpController::setPreset(const std::string& xml, bool updateProcessor, int32_t presetIndex, const std::string& source)
{
    // Whatever is refused changes nothing, and says why.
    const auto refuse = [&](PresetStatus why) {
        reportPresetProblem((source.empty() ? std::string("preset") : source) + " not loaded: " + presetStatusText(why));
        return false;
    };
    // The elements found below point into this document, so it has to live until they have been
    // applied.
    const ParsedPresetXml parsed(xml);
    if (!parsed.ok)
        return refuse(parsed.status);
    const tinyxml2::XMLDocument& document = parsed.document;

    const tinyxml2::XMLElement* preset = nullptr;
    // In a bank presetIndex counts from 0. With three presets and index 5 the loop steps to the
    // second, then the third, finds no next one and stays on the third. A negative index gives the
    // first.
    if (const tinyxml2::XMLElement* bank = document.FirstChildElement("Presets")) {
        preset = bank->FirstChildElement("Preset");
        for (int32_t i = 1; preset != nullptr && i <= presetIndex; ++i) {
            const tinyxml2::XMLElement* next = preset->NextSiblingElement("Preset");
            if (next == nullptr)
                break; // past the last: the last
            preset = next;
        }
    } else {
        // A lone preset may have either root element, and presetIndex plays no part for it.
        preset = document.FirstChildElement("Parameters");
        if (preset == nullptr)
            preset = document.FirstChildElement("Preset");
    }

    // The last layout is a controller state: "Controller", its first child whatever its name, then
    // "Parameters". The children decide how it is read: "Param" marks the same form as a preset,
    // anything else goes to applyLegacyParameters. An empty "Parameters" therefore takes the
    // legacy path and applies nothing.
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

    // While this is above zero OnSetHostControl ignores "Program", so a preset that stores a value
    // for that parameter cannot start loading another preset in the middle of this one. It is a
    // count, so nested calls work, and no return may be placed between here and the decrement.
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

    // Category and name come from the preset's own fields, not from its parameter entries;
    // getPresetXml leaves both parameters out of the entries to match.
    if (MpParameter* category = parameters_.firstOf(HC_PROGRAM_CATEGORY)) {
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
        // Entries are skipped for an unknown handle, for a parameter that isn't persistent, and
        // for one that opts out of program changes while that mode is on. Parameters the preset
        // doesn't mention keep their values.
        MpParameter* p = findParameter(entry.handle);
        if (p == nullptr || !p->isPersistent() || (p->ignoresProgramChange() && isIgnoreProgramChangeMode()))
            continue;
        // Voice 0 from "val"; a polyphonic parameter's other voices from its "patch-list".
        std::vector<const std::string*> voices;
        // With a "val" of 9 and a list of 1, 2, 3, a polyphonic parameter gets 9, 2, 3: "val" wins
        // for voice 0. Without "val" it gets 1, 2, 3. The pointers refer to strings inside the
        // preset document, which outlives them.
        if (entry.hasVal)
            voices.push_back(&entry.val);
        else if (!entry.voices.empty())
            voices.push_back(&entry.voices[0]);
        if (p->isPolyPhonic()) {
            // setParameterRaw refuses voices from kMaxValuesPerParameter upwards, so longer lists
            // are cut here.
            const size_t count = std::min(entry.voices.size(), static_cast<size_t>(kMaxValuesPerParameter));
            for (size_t v = 1; v < count; ++v)
                voices.push_back(&entry.voices[v]);
        }
        for (size_t v = 0; v < voices.size(); ++v) {
            const std::string raw = controllerParseToRaw(p->datatype(), presetValueFor(*p, *voices[v]));
            const auto voice = static_cast<int32_t>(v);
            // The result is not looked at: the processor is sent the voice even when the
            // controller already held the same bytes, so it receives every value the preset
            // applies.
            p->setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), voice);
            if (updateProcessor)
                p->updateProcessor(FT_VALUE, voice);
        }

        if (!withMidi)
            continue;
        // A mapping or none: a learn state (-2) in a file is no mapping.
        const int32_t automation = entry.hasMidi && entry.midi >= 0 ? entry.midi : -1;
        // Without a mapping the template is emptied as well, so no old template stays behind.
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
        // The processor gets the mapping whether or not the controller's copy changed, including
        // -1 and an empty template when there is none. Without a queue the mapping stays on the
        // controller's side.
        if (updateProcessor) {
            if (IWriteableQue* queue = getQueueToDsp()) {
                ParameterMessages::sendAutomationId(*queue, p->handle(), automation);
                ParameterMessages::sendSysexTemplate(*queue, p->handle(), sysex);
            }
        }
    }
}

// Reads the older layout, in which each "Parameter" element names its target by a "Handle"
// attribute. An element whose handle is missing, not a number or unknown is skipped, and the rest
// still apply.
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
            // The processor is sent a voice only when its stored bytes really changed.
            if (p->setParameterRaw(FT_VALUE, static_cast<int32_t>(raw.size()), raw.data(), voice))
                p->updateProcessor(FT_VALUE, voice);
        };
        // A patch-list takes precedence: "val" is read only when the element has no list.
        const tinyxml2::XMLElement* list = e->FirstChildElement("patch-list");
        if (list == nullptr) {
            if (const char* val = e->Attribute("val"))
                apply(val, 0);
            continue;
        }
        // The i-th list (counting the elements after the first one) is voice i.
        int32_t voice = 0;
        // The voice number advances even when a list yields no value. If the second of three lists
        // is empty, voices 0 and 2 are set and voice 1 keeps what it had.
        for (; list != nullptr && voice < kMaxValuesPerParameter; list = list->NextSiblingElement(), ++voice) {
            std::string value;
            if (lastPatchListValue(*list, value))
                apply(value, voice);
        }
    }
}

// Applies the state first, then looks for the list entry it belongs to. There are three outcomes:
// identical text found, the name found but the text changed, or nothing found, which adds a
// session entry. "Program" and the program name are then brought in line with that entry.
void MpController::setPresetFromDaw(const std::string& xml, bool updateProcessor, const std::string& source)
{
    if (!setPreset(xml, updateProcessor, 0, source))
        return;

    // Read after setPreset, which has just written the state's own name into this parameter.
    MpParameter* programName = getHostParameter(HC_PROGRAM_NAME);
    std::string name = programName != nullptr ? textValue(*programName) : std::string();
    if (name.empty())
        name = "Default";
    // The hash covers the whole text, so any difference in it, even in spacing, leaves the name as
    // the way to find the entry.
    const size_t hash = std::hash<std::string>{}(xml);

    const PresetList::Match match = presets_.findRestored(hash, name);
    int32_t found = match.position;
    if (found < 0) {
        presetInfo entry = PresetList::parse(L"", xml);
        // The empty path marks an entry without a file; DeletePreset, for one, returns at once for
        // it.
        entry.path.clear();
        entry.name = name;
        entry.hash = hash;
        found = presets_.addRestored(std::move(entry));
        storedStatePresetXml_ = xml;
        // The list has grown, so the range of "Program" must take in the new position before that
        // position is set below.
        refreshPresetLists();
    } else if (!match.byHash) {
        // The named preset, changed: its file is where undo goes back to.
        undoManager_.initialFromXml(*this, presetXmlOf(presets_.at(found)));
        // Taken after the baseline, so the restored state becomes one step on top of the listed
        // preset and a single undo leads back to it.
        undoManager_.snapshot(*this, "Load Session Preset");
        setModified(true);
    }

    if (MpParameter* program = getHostParameter(HC_PROGRAM)) {
        // setParameterRaw calls OnSetHostControl before it returns. Without the flag a changed
        // position would run selectProgram, which would load the listed preset over the state just
        // restored.
        ignoreProgramSelection_ = true;
        program->setParameterRaw(FT_VALUE, sizeof found, &found, 0);
        ignoreProgramSelection_ = false;
    }
    // When the text matched by hash, the entry's name can differ from the one in the state; the
    // list's name is the one shown.
    if (programName != nullptr && setTextValue(*programName, presets_.at(found).name) && updateProcessor)
        programName->updateProcessor(FT_VALUE, 0);
}

// ---- writing --------------------------------------------------------------------------------

std::string MpController::getPresetXml(const std::string& name, const std::string& category)
{
    PresetDocument document;
    // A preset that names its plugin gets its MIDI mappings back in applyPresetElement, so this
    // flag is what makes the mappings written below count on loading.
    document.hasPluginId = true;
    document.pluginId = PresetDocument::pluginIdText(bundle_.getPluginId());
    if (!name.empty())
        document.name = name;
    else if (MpParameter* programName = parameters_.firstOf(HC_PROGRAM_NAME))
        document.name = textValue(*programName);
    if (!category.empty())
        document.category = category;
    else if (MpParameter* categoryParameter = parameters_.firstOf(HC_PROGRAM_CATEGORY))
        document.category = textValue(*categoryParameter);

    // Name and category are left out because the document carries them in fields of its own.
    std::vector<MpParameter*> written;
    for (const auto& p : parameters_.all()) {
        const int32_t hostControl = p->getHostControl();
        if (p->isPersistent() && hostControl != HC_PROGRAM_NAME && hostControl != HC_PROGRAM_CATEGORY)
            written.push_back(p.get());
    }
    // Ordering by tag, then by handle for equal tags, makes the text independent of the order in
    // which parameters_ holds them.
    std::stable_sort(written.begin(), written.end(), [](MpParameter* a, MpParameter* b) {
        if (a->getNativeTag() != b->getNativeTag())
            return a->getNativeTag() < b->getNativeTag();
        return a->handle() < b->handle();
    });

    for (MpParameter* p : written) {
        PresetParam entry;
        entry.handle = p->handle();
        entry.hasVal = true;
        // "val" holds voice 0 as text that controllerParseToRaw turns back into raw bytes; the two
        // functions must stay in step.
        entry.val = controllerRawToText(p->datatype(), p->getValueRaw(FT_VALUE, 0));
        // A learn in progress (-2) is no mapping yet.
        entry.hasMidi = p->midiLearnId() >= 0;
        entry.midi = p->midiLearnId();
        entry.midiSysex = WStringToUtf8(p->sysexTemplate());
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
    const PresetFileFormat& document = presetFormats_.ofRole(PresetRole::document);
    // With an empty name getPresetXml falls back to the current program name.
    if (document.write(PathToBytes(path), name, getPresetXml(name), presetIdentity_, error))
        return true;
    reportPresetProblem("cannot write " + PathToBytes(path) + ": " + error);
    return false;
}

bool MpController::ExportBankXml(const std::wstring& path)
{
    // Sorted, so a bank lists its presets the same way wherever it is made.
    const PresetFileFormat& native = presetFormats_.ofRole(PresetRole::native);
    std::vector<std::string> files;
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (!folder.empty()) {
        // Only files with the native extension go into the bank, not those of other listed
        // formats. The pattern is appended directly, so the folder must end with a separator.
        for (FileFinder it(PathToBytes(folder) + "*." + std::string(native.extension)); !it.done(); it.next()) {
            if (!it->isFolder)
                files.push_back(it->fullPath);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<BankPreset> presets;
    for (const std::string& file : files) {
        // "/p/Pad.2.ext" becomes "Pad.2": everything up to the last slash goes, then everything
        // from the last dot. If there is no dot, rfind gives the largest size and min keeps the
        // whole name.
        std::string name = file.substr(file.rfind('/') + 1);
        name.resize(std::min(name.size(), name.rfind('.')));
        presets.push_back({name, native.read(file, presetIdentity_)});
    }

    std::string error;
    if (os::writeFileAtomically(PathToBytes(path), bankXml(presets), &error))
        return true;
    reportPresetProblem("cannot write " + PathToBytes(path) + ": " + error);
    return false;
}

void MpController::ImportBankXml(const std::wstring& path)
{
    const std::wstring folder = bundle_.getUserPresetFolder();
    // Checked before the bank is read: without a folder there would be nowhere to put its presets.
    if (folder.empty() || !CreateFolderRecursive(folder)) {
        reportPresetProblem("no user preset folder to import " + PathToBytes(path) + " into");
        return;
    }
    std::vector<BankPreset> presets;
    std::vector<std::string> refused;
    if (!readBankXml(FileToString(PathToBytes(path)), presets, refused)) {
        reportPresetProblem("not a bank: " + PathToBytes(path));
        return;
    }
    // These messages concern single presets; the ones that were accepted are still imported.
    for (std::string& message : refused)
        reportPresetProblem(std::move(message));
    const std::string extension(presetFormats_.ofRole(PresetRole::native).extension);
    std::deque<PresetCommands::BankItem> items;
    // Each item carries its target path, its name and its XML. The XML is moved out of the bank,
    // so presets must not be read again after this loop.
    for (BankPreset& preset : presets)
        items.push_back({PathToBytes(folder) + preset.name + "." + extension, preset.name, std::move(preset.xml)});
    // No file is written in this method; the items are handed over as a queue for commands_ to
    // work through.
    commands_.importBank(std::move(items));
}

void MpController::SavePreset(int32_t index)
{
    const presetInfo entry = getPresetInfo(index);
    const std::wstring folder = bundle_.getUserPresetFolder();
    // An unknown position or a missing user folder ends the save without a message.
    if (!presets_.has(index) || folder.empty())
        return;
    if (const std::string problem = presets::presetNameProblem(entry.name); !problem.empty()) {
        reportPresetProblem("preset \"" + entry.name + "\" not saved: " + problem);
        return;
    }
    CreateFolderRecursive(folder);
    // The target is in the user folder whichever entry was chosen, so saving over a factory preset
    // creates a user file and leaves the bundle alone. The XML holds the current parameter values.
    if (!ExportPresetXml(presetFile(folder, entry.name, presetFormats_.ofRole(PresetRole::document))))
        return;
    setModified(false);
    // What was just saved becomes the state undo starts from.
    undoManager_.initial(*this);
    ScanPresets();
    refreshPresetLists();
}

void MpController::SavePresetAs(const std::string& name)
{
    const std::wstring folder = bundle_.getUserPresetFolder();
    if (const std::string problem = presets::presetNameProblem(name); !problem.empty() || folder.empty()) {
        reportPresetProblem("preset \"" + name + "\" not saved: " + (folder.empty() ? "no user preset folder" : problem));
        return;
    }
    CreateFolderRecursive(folder);
    // Here the new name goes into the XML as well as the file name; the scan afterwards has to
    // find the entry under it.
    if (!ExportPresetXml(presetFile(folder, name, presetFormats_.ofRole(PresetRole::document)), name))
        return;
    setModified(false);
    ScanPresets();
    // Positions may have shifted with the new file, so the entry is looked up again by name.
    // Setting "Program" to a different position goes through OnSetHostControl to selectProgram,
    // which loads the file just written and starts undo afresh.
    if (const int32_t position = presets_.find([&](const presetInfo& p) { return p.name == name; }); position >= 0) {
        if (MpParameter* program = getHostParameter(HC_PROGRAM))
            program->setParameterRaw(FT_VALUE, sizeof position, &position, 0);
    }
    refreshPresetLists();
}

void MpController::DeletePreset(int32_t index)
{
    const presetInfo entry = getPresetInfo(index);
    // Session entries have no file to delete.
    if (entry.path.empty())
        return;
    // Only the user's own files: a factory preset lives in the bundle.
    const std::string folder = PathToBytes(bundle_.getUserPresetFolder());
    const std::string path = PathToBytes(entry.path);
    // The path must begin with the user folder, and what remains must be a plain file name. With
    // the folder "/u/presets/", "/u/presets/a.ext" leaves "a.ext", while "/u/other/a.ext" already
    // fails the first test.
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0 ||
        !os::isPlainFileName(path.substr(folder.size()))) {
        reportPresetProblem("preset \"" + entry.name + "\" not deleted: not a user preset");
        return;
    }
    // Done before the file goes and the list is scanned again, while the index still means the
    // same entry. Moving "Program" to 0 selects the first preset.
    if (MpParameter* program = parameters_.firstOf(HC_PROGRAM); program != nullptr) {
        const RawView value = program->getValueRaw(FT_VALUE, 0);
        if (int32Of(value.size, value.data) == index) {
            const int32_t first = 0;
            program->setParameterRaw(FT_VALUE, sizeof first, &first, 0);
        }
    }
    if (std::remove(path.c_str()) != 0)
        reportPresetProblem("cannot delete " + path);
    // The list is rebuilt even when the removal failed, so it shows what is really in the folder.
    ScanPresets();
    refreshPresetLists();
}

// ---- choosing a preset ----------------------------------------------------------------------

void MpController::OnSetHostControl(int32_t hostControl, int32_t field, int32_t size, const void* data, int32_t voice)
{
    // Called by MpParameter_base::setParameterRaw after the new value is stored and observers have
    // been told. An unchanged value doesn't get this far, so setting "Program" to the position it
    // already has loads nothing.
    if (field != FT_VALUE)
        return;
    if (hostControl == HC_PROGRAM) {
        // The controller sets "Program" itself when it finds a restored state in the list,
        // and a preset being applied selects nothing.
        if (!ignoreProgramSelection_ && applyingPreset_ == 0)
            selectProgram(int32Of(size, data), voice);
    } else if (hostControl == HC_PATCH_COMMANDS) {
        commands_.run(int32Of(size, data));
    }
}

void MpController::selectProgram(int32_t index, int32_t voice)
{
    if (!presets_.has(index))
        return;
    // A copy, because loading runs observers and the entry must not depend on the list staying as
    // it is meanwhile.
    const presetInfo entry = presets_.at(index);
    // Shows the list's name at once; applying the preset then writes the name held in its XML.
    if (MpParameter* name = parameters_.firstOf(HC_PROGRAM_NAME); name != nullptr && setTextValue(*name, entry.name))
        name->updateProcessor(FT_VALUE, voice);

    if (entry.isSession)
        setPreset(storedStatePresetXml_, true, 0);
    else if (entry.isFactory)
        loadFactoryPreset(index, false);
    else
        applyPresetFile(entry.path);

    // These come after loading, since the loaded values are to be both undo's starting point and
    // the unmodified state.
    undoManager_.initial(*this);
    setModified(false);
}

} // namespace kx::plugin
