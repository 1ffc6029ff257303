/*
 * Packs preset XML into a program file with fixed offsets and unpacks it again. Writing fills a
 * zeroed header and chunk head and appends the XML; reading checks the sizes and the id before it
 * cuts the XML out. An empty string stands for failure in both directions. The two table functions
 * at the end supply the program ids from the identity.
 */
#include "plugin/presets/Vst2PresetUtil.h"

#include <cstring>

#include "foundation/UnicodeConversions.h"
#include "os/FileSystem.h"
#include "plugin/KxLinkProtocol.h"
#include "plugin/presets/VstPresetUtil.h"

namespace kx::plugin::Vst2PresetUtil {
using namespace foundation;

namespace {

constexpr size_t kNameOffset = 56;
// The chunk head and the first bytes of an XML declaration.
constexpr size_t kSmallestChunk = kChunkHeadBytes + 3;
// The size of a file that holds the largest XML programFileBytes accepts.
constexpr size_t kLargestFile = kHeaderBytes + kChunkHeadBytes + static_cast<size_t>(link::kMaxStateBytes);

void putBe32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Lowest byte first: 1000 in four bytes is E8 03 00 00. The caller must have sized the string,
// since nothing is appended here.
void putLe(std::string& bytes, size_t at, uint64_t v, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t getLe(const std::string& bytes, size_t at, int count)
{
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

int32_t getBe32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

// Widening through int64_t repeats the sign bit: -1 becomes eight bytes of FF. The writer and the
// reader both use this, so negative ids compare equal.
uint64_t signExtended(int32_t id) { return static_cast<uint64_t>(static_cast<int64_t>(id)); }

} // namespace

std::string programFileBytes(int32_t programId, const std::string& programName, const std::string& presetXml)
{
    // The limit comes before the narrowing to uint32_t below. Past this point the result has at
    // least 116 bytes, so WritePreset can take an empty one as too large.
    if (presetXml.size() > static_cast<size_t>(link::kMaxStateBytes))
        return {};
    const auto xmlLen = static_cast<uint32_t>(presetXml.size());
    std::string bytes(kHeaderBytes + kChunkHeadBytes, '\0');
    std::memcpy(bytes.data(), "CcnK", 4);
    // For an XML of 1000 bytes the fields are 1100 here, 1020 at 88, 1004 at 96 and 1000 at 112,
    // in a file of 1116 bytes.
    putBe32(bytes, 8, xmlLen + 100);
    std::memcpy(bytes.data() + 16, "FPCh", 4);
    putBe32(bytes, 24, 1);
    putLe(bytes, 32, signExtended(programId), 8);
    putLe(bytes, 40, 1, 8);
    putLe(bytes, 48, 1, 8);
    // At most 27 of the 32 name bytes are filled, so the zeros from the start remain as its end.
    const std::string name = Utf8Prefix(programName, kMaxNameBytes);
    std::memcpy(bytes.data() + kNameOffset, name.data(), name.size());
    putBe32(bytes, 88, xmlLen + static_cast<uint32_t>(kChunkHeadBytes));
    putLe(bytes, 96, uint64_t{xmlLen} + 4, 8);
    putLe(bytes, 112, xmlLen, 4);
    bytes += presetXml;
    return bytes;
}

bool WritePreset(const std::string& path, int32_t programId, const std::string& programName, const std::string& presetXml,
                 std::string* error)
{
    const std::string bytes = programFileBytes(programId, programName, presetXml);
    if (bytes.empty()) {
        if (error != nullptr)
            *error = "the preset is too large";
        return false;
    }
    return os::writeFileAtomically(path, bytes, error);
}

std::string ReadPresetBytes(const std::string& bytes, int32_t id1, int32_t id2)
{
    // With the header known to be whole, the reads at 32 and 88 are in range and the subtraction
    // below cannot wrap.
    if (bytes.size() < kHeaderBytes)
        return {};
    const uint64_t id = getLe(bytes, 32, 8);
    if (id != signExtended(id1) && id != signExtended(id2))
        return {};
    const int32_t chunkSize = getBe32(bytes, 88);
    // A size of 0x80000000 or more turns negative and fails the first test, so the cast in the
    // second is sound. At least 23 bytes of chunk now exist, which covers the reads of the head
    // and of "<?x".
    if (chunkSize < static_cast<int32_t>(kSmallestChunk) || static_cast<size_t>(chunkSize) > bytes.size() - kHeaderBytes)
        return {};
    const size_t chunk = kHeaderBytes;
    if (getLe(bytes, chunk + 8, 8) != 0 || bytes.compare(chunk + kChunkHeadBytes, 3, "<?x") != 0)
        return {};
    // The XML must at least hold the "<?x" checked above.
    const auto xmlLen = static_cast<int32_t>(getLe(bytes, chunk + 16, 4));
    // A chunk of 1020 bytes allows an XML of up to 1000. A length that turned negative fails the
    // first test.
    if (xmlLen < 3 || static_cast<size_t>(xmlLen) > static_cast<size_t>(chunkSize) - kChunkHeadBytes)
        return {};
    return bytes.substr(chunk + kChunkHeadBytes, static_cast<size_t>(xmlLen));
}

std::string ReadPreset(const std::string& path, int32_t id1, int32_t id2)
{
    std::string bytes;
    if (os::readWholeFile(path, bytes, kLargestFile) != os::ReadResult::ok)
        return {};
    return ReadPresetBytes(bytes, id1, id2);
}

std::string readPresetFile(const std::string& path, const PresetFileIdentity& identity)
{
    // The order of the ids does not matter: a file with either one is accepted.
    std::string xml = ReadPreset(path, identity.otherProgramId, identity.programId);
    return xml.empty() ? VstPresetUtil::ReadPreset(path) : xml;
}

bool writePresetFile(const std::string& path, const std::string& name, const std::string& xml,
                     const PresetFileIdentity& identity, std::string& error)
{
    return WritePreset(path, identity.programId, name, xml, &error);
}

} // namespace kx::plugin::Vst2PresetUtil
