/*
 * Turns the text of a layout file into a cleaned JSON tree and offers lookups on it. parseLayout
 * limits the size, parses, then hands the "gui" object to a Checker, which builds a new tree key
 * by key, so a key it doesn't name never reaches the result. The Checker recurses from level to
 * module and back to level for containers, sharing its counters and problem list across the whole
 * tree. The lookups below rest on member, which answers a missing key with a null value, so each
 * typed one needs just a type test before converting.
 */
#include "gui/LayoutJson.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

namespace kx::gui::layout {

namespace {

// Emptiness counts against arrays and objects alone: a plain false or 0 is present, so
// "ignoremouse": false still yields a true flag.
bool isPresentValue(const Json::Value& v)
{
    if (v.isNull())
        return false;
    if ((v.isArray() || v.isObject()) && v.empty())
        return false;
    return true;
}

// A whole number of the value (an integral JSON number, also when written as 4.0).
bool wholeNumber(const Json::Value& v, int64_t& out)
{
    // JsonCpp accepts a real here when it has no fraction and fits 64 bits: 4.0 gives 4, while 4.5
    // and 1e30 fail. Callers narrow the range afterwards.
    if (!v.isInt64())
        return false;
    out = v.asInt64();
    return true;
}

bool finiteNumber(const Json::Value& v, double& out)
{
    // isDouble is true for integer values too, so 7 and 7.5 both pass; booleans and text don't.
    if (!v.isDouble())
        return false;
    // The result is written before the finite test, so callers must not use it when this returns
    // false.
    out = v.asDouble();
    return std::isfinite(out);
}

// Meant for one document: the counters start at 0 and are not reset, which makes the module and
// connection limits hold for the whole tree rather than for one level. The problem list belongs to
// the caller and must outlive the object.
class Checker {
public:
    explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

    // The argument must already be an object, because the const [] of JsonCpp fails on other types
    // except null. The same holds for level, line and the copy helpers; parseLayout and module
    // test it first.
    Json::Value gui(const Json::Value& in)
    {
        Json::Value out(Json::objectValue);
        const char* where = "\"gui\"";
        copyClampedInt(in, out, where, "width", 0, kMaxEditorSize);
        copyClampedInt(in, out, where, "height", 0, kMaxEditorSize);
        copyText(in, out, where, "vst_about_text");
        copyText(in, out, where, "skin");
        copyInt(in, out, where, "handle", INT32_MIN, INT32_MAX);
        level(in, out, where, 0);
        return out;
    }

private:
    void problem(const std::string& where, const std::string& text) { problems_.push_back(where + ": " + text); }

    void copyText(const Json::Value& in, Json::Value& out, const std::string& where, const char* key)
    {
        // A missing key and an explicit null look the same here, and both are skipped without a
        // problem. The other copy helpers do likewise.
        const Json::Value& v = in[key];
        if (v.isNull())
            return;
        if (!v.isString()) {
            problem(where, std::string("\"") + key + "\" is not text; ignored");
            return;
        }
        std::string text = v.asString();
        if (text.size() > kMaxTextBytes) {
            problem(where, std::string("\"") + key + "\" is longer than " + std::to_string(kMaxTextBytes) +
                               " bytes; cut");
            text.resize(kMaxTextBytes);
        }
        out[key] = text;
    }

    // A whole number within [lo, hi]; anything else is dropped.
    void copyInt(const Json::Value& in, Json::Value& out, const std::string& where, const char* key, int64_t lo,
                 int64_t hi)
    {
        const Json::Value& v = in[key];
        if (v.isNull())
            return;
        int64_t n = 0;
        // Out of range means dropped, not clamped: an "Id" of 70000 is left out and later reads as
        // missing. wholeNumber has to come first, as it fills n for the two comparisons.
        if (!wholeNumber(v, n) || n < lo || n > hi) {
            problem(where, std::string("\"") + key + "\" is not a whole number from " + std::to_string(lo) +
                               " to " + std::to_string(hi) + "; ignored");
            return;
        }
        // The cast loses nothing as long as callers pass limits within 32 bits, which they do.
        out[key] = static_cast<Json::Int>(n);
    }

    // A number clamped to [lo, hi] (truncated to a whole one).
    void copyClampedInt(const Json::Value& in, Json::Value& out, const std::string& where, const char* key,
                        int32_t lo, int32_t hi)
    {
        const Json::Value& v = in[key];
        if (v.isNull())
            return;
        double d = 0.0;
        if (!finiteNumber(v, d)) {
            problem(where, std::string("\"") + key + "\" is not a number; ignored");
            return;
        }
        // Clamping happens on the double, before the cast, since converting a value such as 1e12
        // straight to int32_t would be undefined. With limits 0 and 4096, 5000 gives 4096 and -3
        // gives 0.
        const double clamped = std::clamp(std::trunc(d), static_cast<double>(lo), static_cast<double>(hi));
        // The comparison is with the untruncated number, so 800.7 is stored as 800 and reported
        // too, while 800.0 passes silently.
        if (clamped != d)
            problem(where, std::string("\"") + key + "\" is clamped to " + std::to_string(static_cast<int32_t>(clamped)));
        out[key] = static_cast<Json::Int>(clamped);
    }

    // Writes true or nothing at all, never false, so readers must take a missing flag as false.
    void copyPresence(const Json::Value& in, Json::Value& out, const char* key)
    {
        if (isPresentValue(in[key]))
            out[key] = true;
    }

    // The "modules" and "connections" of the top level or of a container entry.
    void level(const Json::Value& in, Json::Value& out, const std::string& where, int depth)
    {
        const Json::Value& modules = in["modules"];
        if (!modules.isNull()) {
            if (!modules.isArray()) {
                problem(where, "\"modules\" is not an array; ignored");
            } else {
                // Refused entries are not appended, so positions in this list can differ from
                // those in the file; the problem texts use the file's index.
                Json::Value list(Json::arrayValue);
                for (Json::ArrayIndex i = 0; i < modules.size(); ++i) {
                    const std::string at = where + " module " + std::to_string(i);
                    // The count is tested before each entry but raised inside module, so refused
                    // entries use up nothing. Once the limit is reached inside a container, the
                    // enclosing loops stop at their next entry as well.
                    if (moduleCount_ >= kMaxModules) {
                        problem(at, "more than " + std::to_string(kMaxModules) + " module entries; the rest is dropped");
                        break;
                    }
                    Json::Value entry;
                    if (module(modules[i], entry, at, depth))
                        list.append(std::move(entry));
                }
                out["modules"] = std::move(list);
            }
        }
        const Json::Value& connections = in["connections"];
        if (!connections.isNull()) {
            if (!connections.isArray()) {
                problem(where, "\"connections\" is not an array; ignored");
            } else {
                // Unlike modules, connections do not nest by themselves, but those of every
                // container add to the same counter.
                Json::Value list(Json::arrayValue);
                for (Json::ArrayIndex i = 0; i < connections.size(); ++i) {
                    const std::string at = where + " connection " + std::to_string(i);
                    if (connectionCount_ >= kMaxConnections) {
                        problem(at, "more than " + std::to_string(kMaxConnections) + " connections; the rest is dropped");
                        break;
                    }
                    Json::Value entry;
                    if (connection(connections[i], entry, at))
                        list.append(std::move(entry));
                }
                out["connections"] = std::move(list);
            }
        }
    }

    // On false the caller throws the entry away, so out may be left half filled. The tests that
    // refuse an entry for its "type" or "handle" run before anything is counted or written.
    bool module(const Json::Value& in, Json::Value& out, const std::string& where, int depth)
    {
        if (!in.isObject()) {
            problem(where, "not an object; refused");
            return false;
        }
        const Json::Value& type = in["type"];
        if (!type.isNull() && !type.isString()) {
            problem(where, "\"type\" is not text; refused");
            return false;
        }
        const Json::Value& handle = in["handle"];
        int64_t h = 0;
        // A missing handle is accepted and stays missing in the copy. An h that passes fits
        // Json::Int, which the cast further down relies on.
        if (!handle.isNull() && (!wholeNumber(handle, h) || h < 0 || h > INT32_MAX)) {
            problem(where, "\"handle\" is not a whole number from 0 to 2147483647 (negative handles are the "
                           "editor's own); refused");
            return false;
        }
        // Counted before the children are visited, so a container takes its place ahead of its own
        // modules: with one place left, the container is kept and its list stays empty.
        ++moduleCount_;
        out = Json::Value(Json::objectValue);
        if (type.isString())
            copyText(in, out, where, "type");
        if (!handle.isNull())
            out["handle"] = static_cast<Json::Int>(h);
        rectangle(in, out, where, kPanelRectangle);
        rectangle(in, out, where, kStructureRectangle);
        copyText(in, out, where, "title");
        copyBool(in, out, where, "muted");
        const Json::Value& selected = in["selected"];
        // Numbers are taken as booleans, as in copyBool: 0 is false, anything else true.
        if (selected.isBool() || selected.isDouble())
            out["selected"] = selected.isBool() ? selected.asBool() : selected.asDouble() != 0.0;
        else if (!selected.isNull())
            problem(where, "\"selected\" is not a boolean; ignored");
        copyPresence(in, out, "ignoremouse");
        copyPresence(in, out, "isRackModule");
        copyPresence(in, out, "isTarnwellView");
        copyInt(in, out, where, "VoiceContainer", INT32_MIN, INT32_MAX);
        const Json::Value& pinCount = in["PinCount"];
        if (!pinCount.isNull()) {
            // A count that is too high is lowered, a negative one left out: 5000 becomes 1024, -1
            // disappears. The minimum is taken in 64 bits so that the cast cannot overflow.
            int64_t n = 0;
            if (!wholeNumber(pinCount, n) || n < 0)
                problem(where, "\"PinCount\" is not a whole number of 0 or more; ignored");
            else
                out["PinCount"] = static_cast<Json::Int>(std::min<int64_t>(n, kMaxPinCount));
        }
        pins(in["Pins"], out, where);
        if (type.isString() && type.asString() == "Line" && !line(in, out, where)) {
            // Takes back the count made above. One step is enough, because a "Line" entry never
            // descends into level and so has counted no one but itself.
            --moduleCount_;
            return false;
        }
        if (type.isString() && type.asString() == "Container") {
            // The top level is depth 0, so its containers hold depth 1. With a limit of 16, a
            // container found at depth 16 stays as an entry but loses its "modules" and
            // "connections". This also bounds the recursion between module and level.
            if (depth + 1 > kMaxContainerDepth)
                problem(where, "containers nest more than " + std::to_string(kMaxContainerDepth) +
                                   " deep; its modules are dropped");
            else
                level(in, out, where, depth + 1);
        }
        return true;
    }

    // The structure view's wire: its ends must name modules and pins, its nodes are points.
    bool line(const Json::Value& in, Json::Value& out, const std::string& where)
    {
        // An end that is missing is left out of the copy, whereas connection fills it in as 0. One
        // bad end refuses the whole wire.
        for (const char* key : {"fMod", "tMod", "fPlg", "tPlg"}) {
            const Json::Value& v = in[key];
            int64_t n = 0;
            if (v.isNull())
                continue;
            if (!wholeNumber(v, n) || n < 0 || n > INT32_MAX) {
                problem(where, std::string("\"") + key + "\" is not a whole number from 0 to 2147483647; refused");
                return false;
            }
            out[key] = static_cast<Json::Int>(n);
        }
        copyInt(in, out, where, "highlightFlags", INT32_MIN, INT32_MAX);
        copyInt(in, out, where, "lineType", INT32_MIN, INT32_MAX);
        const Json::Value& nodes = in["nodes"];
        if (nodes.isNull())
            return true;
        // Bad nodes do not cost the wire: it is kept without a "nodes" list.
        if (!nodes.isArray()) {
            problem(where, "\"nodes\" is not an array; ignored");
            return true;
        }
        Json::Value list(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < nodes.size(); ++i) {
            const std::string at = where + " node " + std::to_string(i);
            // The limit goes by position in the file, so refused nodes count towards it. The size
            // limit on the file keeps i far below what an int can hold.
            if (static_cast<int>(i) >= kMaxLineNodes) {
                problem(at, "more than " + std::to_string(kMaxLineNodes) + " nodes; the rest is dropped");
                break;
            }
            const Json::Value& node = nodes[i];
            double x = 0.0;
            double y = 0.0;
            // The object test must stay first: reading "x" from a number or text would make
            // JsonCpp throw.
            if (!node.isObject() || !finiteNumber(node["x"], x) || !finiteNumber(node["y"], y)) {
                problem(at, "not a point {\"x\", \"y\"}; refused");
                continue;
            }
            Json::Value point(Json::objectValue);
            point["x"] = std::clamp(x, -kMaxCoordinate, kMaxCoordinate);
            point["y"] = std::clamp(y, -kMaxCoordinate, kMaxCoordinate);
            list.append(std::move(point));
        }
        out["nodes"] = std::move(list);
        return true;
    }

    void copyBool(const Json::Value& in, Json::Value& out, const std::string& where, const char* key)
    {
        const Json::Value& v = in[key];
        if (v.isBool() || v.isDouble())
            out[key] = v.isBool() ? v.asBool() : v.asDouble() != 0.0;
        else if (!v.isNull())
            problem(where, std::string("\"") + key + "\" is not a boolean; ignored");
    }

    // The rectangle of one view type: "pl".."pb" on the panel, "sl".."sb" in the structure view.
    using RectangleKeys = const char* const[4];
    // The order left, top, right, bottom matters: rectangle pairs index 0 with 2 and 1 with 3.
    static constexpr RectangleKeys kPanelRectangle = {"pl", "pt", "pr", "pb"};
    static constexpr RectangleKeys kStructureRectangle = {"sl", "st", "sr", "sb"};

    // Writes all four edges or none. One usable edge is enough to store the rectangle, with the
    // others at 0; with none, the keys stay absent and readers get their defaults.
    void rectangle(const Json::Value& in, Json::Value& out, const std::string& where, const RectangleKeys& kKeys)
    {
        double r[4] = {0.0, 0.0, 0.0, 0.0};
        bool any = false;
        for (int i = 0; i < 4; ++i) {
            const Json::Value& v = in[kKeys[i]];
            if (v.isNull())
                continue;
            double d = 0.0;
            if (!finiteNumber(v, d)) {
                problem(where, std::string("\"") + kKeys[i] + "\" is not a number; read as 0");
                continue;
            }
            // Edges are clamped before they are compared, so the adjusted right and bottom also
            // stay within the coordinate limit.
            r[i] = std::clamp(d, -kMaxCoordinate, kMaxCoordinate);
            any = true;
        }
        if (!any)
            return;
        // Missing edges take part as 0: a lone "pl" of 50 leaves right at 0, which is reported and
        // raised to 50, giving a width of 0.
        if (r[2] < r[0] || r[3] < r[1])
            problem(where, "the rectangle has a negative size; clamped to 0");
        r[2] = std::max(r[2], r[0]);
        r[3] = std::max(r[3], r[1]);
        for (int i = 0; i < 4; ++i)
            out[kKeys[i]] = r[i];
    }

    // Builds the list that forEachPinEntry walks. The entries {}, {"Idx": 1}, {"Id": 5}, {} give
    // the ids 0, none, 5 and 6, so their order has to be kept.
    void pins(const Json::Value& in, Json::Value& out, const std::string& where)
    {
        if (in.isNull())
            return;
        if (!in.isArray()) {
            problem(where, "\"Pins\" is not an array; ignored");
            return;
        }
        Json::Value list(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
            const std::string at = where + " pin entry " + std::to_string(i);
            if (static_cast<int>(i) >= kMaxPinEntries) {
                problem(at, "more than " + std::to_string(kMaxPinEntries) + " pin entries; the rest is dropped");
                break;
            }
            const Json::Value& pin = in[i];
            if (!pin.isObject()) {
                problem(at, "not an object; refused");
                continue;
            }
            Json::Value entry(Json::objectValue);
            // "Idx" counts when it is there at all, empty containers included.
            if (pin.isMember("Idx") && !pin["Idx"].isNull())
                entry["Idx"] = true;
            // An "Id" that is refused is left out, and the entry then takes the running id like
            // one that never had it.
            copyInt(pin, entry, at, "Id", 0, kMaxPinId);
            copyText(pin, entry, at, "default");
            // What the structure view shows of the pin.
            copyInt(pin, entry, at, "Direction", 0, 1);
            copyInt(pin, entry, at, "Datatype", 0, kMaxDatatype);
            copyInt(pin, entry, at, "AutoCopy", 0, kMaxPinId);
            copyText(pin, entry, at, "Name");
            copyPresence(pin, entry, "GuiPin");
            copyPresence(pin, entry, "partial");
            list.append(std::move(entry));
        }
        out["Pins"] = std::move(list);
    }

    // Checks the form of the four numbers only, not whether such a module or pin exists.
    bool connection(const Json::Value& in, Json::Value& out, const std::string& where)
    {
        if (!in.isObject()) {
            problem(where, "not an object; refused");
            return false;
        }
        out = Json::Value(Json::objectValue);
        for (const char* key : {"fMod", "fPin", "tMod", "tPin"}) {
            const Json::Value& v = in[key];
            int64_t n = 0;
            // Missing ends are written out as 0, so an accepted connection has all four keys.
            if (v.isNull()) {
                n = 0;
            } else if (!wholeNumber(v, n) || n < 0 || n > INT32_MAX) {
                problem(where, std::string("\"") + key + "\" is not a whole number from 0 to 2147483647; refused");
                return false;
            }
            out[key] = static_cast<Json::Int>(n);
        }
        // Reached by accepted connections alone, so refused ones don't use up the limit.
        ++connectionCount_;
        return true;
    }

    std::vector<std::string>& problems_;
    int moduleCount_ = 0;
    int connectionCount_ = 0;
};

} // namespace

// Null means the text gave no usable document, while an object without "gui" means it parsed but
// held no usable layout. Problems are appended; what the caller already had in the list stays.
Json::Value parseLayout(const std::string& text, std::vector<std::string>& problems)
{
    // Empty text counts as no layout, not as an error, so nothing is reported.
    if (text.empty())
        return Json::Value();
    if (text.size() > kMaxFileBytes) {
        problems.push_back(std::string(kFileName) + " is larger than " + std::to_string(kMaxFileBytes) +
                           " bytes; not read");
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // Comments in the file are accepted but not stored with the values, as nothing reads them.
    builder["collectComments"] = false;
    // JsonCpp throws when nesting passes this limit instead of returning false, so the catch below
    // is needed for malformed input too.
    builder["stackLimit"] = kMaxJsonDepth;
    Json::Value raw;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &raw, &errors)) {
            problems.push_back(std::string(kFileName) + " is not JSON: " + errors.substr(0, 200));
            return Json::Value();
        }
    } catch (const std::exception& e) {
        problems.push_back(std::string(kFileName) + " is not read: " + e.what());
        return Json::Value();
    }
    if (!raw.isObject()) {
        problems.push_back(std::string(kFileName) + " is not a JSON object; not read");
        return Json::Value();
    }
    Json::Value document(Json::objectValue);
    // raw is not const, so a missing "gui" is added to it as null, which the next test catches.
    // raw is local and gone on return.
    const Json::Value& gui = raw["gui"];
    if (gui.isNull())
        return document;
    if (!gui.isObject()) {
        problems.push_back("\"gui\" is not an object; ignored");
        return document;
    }
    try {
        // A new Checker for each call starts the counters at zero. Its result replaces "gui" only
        // once it is complete.
        document["gui"] = Checker(problems).gui(gui);
    } catch (const std::exception& e) {
        // Only allocation can fail here; the document is then as good as empty.
        problems.push_back(std::string(kFileName) + " is not read: " + e.what());
        return Json::Value();
    }
    return document;
}

// Works on null as well: member gives null for "gui", and both lookups then fall back to 0.
EditorSize editorSize(const Json::Value& document)
{
    const Json::Value& gui = member(document, "gui");
    return {intMember(gui, "width"), intMember(gui, "height")};
}

// Does the full parse and check each time and discards the problems, so a caller who also needs
// the layout does better to parse once and use editorSize.
EditorSize editorSizeOf(const std::string& text)
{
    std::vector<std::string> problems;
    return editorSize(parseLayout(text, problems));
}

// Returns a reference, either into the given object, valid while that object lives unchanged, or
// to a shared null that lasts as long as the program. Don't bind it to a member of a temporary
// document.
const Json::Value& member(const Json::Value& object, const char* key)
{
    static const Json::Value null;
    // find accepts just objects and null, so this test is what keeps arrays, text and numbers from
    // throwing. Unlike the non-const [], find adds nothing to the object.
    if (!object.isObject())
        return null;
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    return v != nullptr ? *v : null;
}

int32_t intMember(const Json::Value& object, const char* key, int32_t fallback)
{
    const Json::Value& v = member(object, key);
    // isInt also checks the range, so 3000000000 gives the fallback instead of making asInt throw.
    return v.isInt() ? v.asInt() : fallback;
}

float floatMember(const Json::Value& object, const char* key, float fallback)
{
    const Json::Value& v = member(object, key);
    if (!v.isDouble())
        return fallback;
    // Narrowing a double beyond the range of float is undefined, so 1e300 gives the fallback.
    const double d = v.asDouble();
    return std::isfinite(d) && std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())
               ? static_cast<float>(d)
               : fallback;
}

// Numbers are not converted here; on a checked document that has already happened in copyBool and
// module.
bool boolMember(const Json::Value& object, const char* key, bool fallback)
{
    const Json::Value& v = member(object, key);
    return v.isBool() ? v.asBool() : fallback;
}

std::string textMember(const Json::Value& object, const char* key)
{
    const Json::Value& v = member(object, key);
    // The type test does more than prevent a throw: asString would turn the number 5 into the text
    // "5".
    return v.isString() ? v.asString() : std::string();
}

bool isPresent(const Json::Value& object, const char* key)
{
    return isPresentValue(member(object, key));
}

const Json::Value& arrayMember(const Json::Value& object, const char* key)
{
    // Shared and permanent, so that callers can loop over the returned reference without a test of
    // their own.
    static const Json::Value empty(Json::arrayValue);
    const Json::Value& v = member(object, key);
    // An object must not slip through, because iterating it would visit its member values as if
    // they were elements.
    return v.isArray() ? v : empty;
}

} // namespace kx::gui::layout
