#pragma once
// "gui.kx.json": the editor layout, read from the bundle's resources. It is outside input, so
// it is read once into a checked copy and everything after that reads only the copy.
//
//   text ──parseLayout──> {"gui": {...}} holding only the keys the editor reads, each of the
//                         type the editor asks for; null for empty or malformed text
//
// What the check does, each with a line in `problems`:
//   - a member of the wrong JSON type is dropped (it reads as its default), so no later
//     lookup can throw;
//   - a module entry whose "type" is not text or whose "handle" is not a whole number from
//     0 to 2^31 - 1 is refused whole (negative handles belong to the hidden module views);
//   - a connection naming a negative or non-integer module or pin is refused;
//   - sizes and coordinates are clamped (editor size 0..kMaxEditorSize, rectangles within
//     +-kMaxCoordinate with right >= left and bottom >= top, "PinCount" 0..kMaxPinCount);
//   - containers nest at most kMaxContainerDepth deep; the file holds at most kMaxModules
//     module entries, kMaxConnections connections and kMaxPinEntries pin entries a module;
//     what lies beyond is dropped.
// Presence flags ("ignoremouse", "isRackModule", "isTarnwellView", "Idx", and the structure
// view's "GuiPin" and "partial") become true when present (not null, not an empty array or
// object) and are left out otherwise.
// The structure view's keys are kept the same way: "sl".."sb" as a rectangle, "title",
// "muted", pin entries' "Direction" (0, 1), "Datatype", "AutoCopy", "Name", and the wires
// (entries of type "Line"): "fMod", "tMod", "fPlg", "tPlg" (refused whole unless whole numbers
// of 0 or more), "highlightFlags", "lineType", at most kMaxLineNodes "nodes" {"x", "y"}.
//
// Any thread (pure functions).
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kx::gui::layout {

inline constexpr const char* kFileName = "gui.kx.json";

inline constexpr std::size_t kMaxFileBytes = 4u << 20;
inline constexpr int kMaxJsonDepth = 128;
inline constexpr int kMaxContainerDepth = 16;
inline constexpr int kMaxModules = 4096;
inline constexpr int kMaxConnections = 16384;
inline constexpr int kMaxPinEntries = 1024;
inline constexpr int kMaxPinId = 65535;
inline constexpr int kMaxPinCount = 1024;
inline constexpr int kMaxLineNodes = 256;
inline constexpr int kMaxDatatype = 255;
inline constexpr int kMaxEditorSize = 4096;
inline constexpr double kMaxCoordinate = 16000.0;
inline constexpr std::size_t kMaxTextBytes = 65536;

// The checked document, or null (empty text, not JSON, not an object, too large).
Json::Value parseLayout(const std::string& text, std::vector<std::string>& problems);

// Editor width and height of a checked document (0 x 0 for null).
struct EditorSize {
    int32_t width = 0;
    int32_t height = 0;
};
EditorSize editorSize(const Json::Value& document);
// Reads and checks the text, then the size.
EditorSize editorSizeOf(const std::string& text);

// Lookups that never throw, whatever the value holds: a missing member or one of another
// type gives the default.
const Json::Value& member(const Json::Value& object, const char* key);
int32_t intMember(const Json::Value& object, const char* key, int32_t fallback = 0);
float floatMember(const Json::Value& object, const char* key, float fallback = 0.0f);
bool boolMember(const Json::Value& object, const char* key, bool fallback = false);
std::string textMember(const Json::Value& object, const char* key);
// The member exists and is not null, not an empty array, not an empty object.
bool isPresent(const Json::Value& object, const char* key);
// The elements of an array member (empty for anything else).
const Json::Value& arrayMember(const Json::Value& object, const char* key);

// Calls visit(pinId, pinEntry) for the "Pins" entries of a module entry with their running pin
// id: an entry with "Idx" is passed over without taking an id, "Id" sets the id, and every
// other entry takes one.
template <class Visit>
void forEachPinEntry(const Json::Value& moduleEntry, Visit visit)
{
    int32_t pinId = 0;
    for (const Json::Value& pin : arrayMember(moduleEntry, "Pins")) {
        if (member(pin, "Idx").isBool())
            continue;
        if (member(pin, "Id").isInt())
            pinId = intMember(pin, "Id");
        visit(pinId, pin);
        ++pinId;
    }
}

} // namespace kx::gui::layout
