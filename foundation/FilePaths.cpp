/*
 * Joins and splits paths as text, and checks for files or creates folders on disk. The text work
 * is written once as templates and exposed for byte and wide strings; both '/' and '\' count as
 * separators when reading, while joins insert '/'. The functions that touch the disk take wide
 * paths and convert them to bytes for the os layer.
 */
#include "foundation/FilePaths.h"

#include "foundation/UnicodeConversions.h"
#include "os/FileSystem.h"

#include <algorithm>
#include <vector>

namespace kx::foundation {

namespace {

template <typename Char>
bool isSeparator(Char c)
{
    return c == Char('/') || c == Char('\\');
}

template <typename String>
String joinPath(const String& folder, const String& file, bool dropLeadingSeparator)
{
    using Char = typename String::value_type;
    // At most one leading separator is dropped: "a" and "/b" join to "a/b" with the flag and to
    // "a//b" without it.
    const size_t skip = dropLeadingSeparator && !file.empty() && isSeparator(file.front()) ? 1 : 0;
    String result = folder;
    if (!folder.empty() && !isSeparator(folder.back()))
        result += Char('/');
    // For a string argument the second parameter of append is a start position, not a length.
    result.append(file, skip);
    return result;
}

// Position of the extension's '.', or npos when the path has no extension.
template <typename String>
size_t extensionDot(const String& path)
{
    using Char = typename String::value_type;
    const size_t dot = path.rfind(Char('.'));
    // A dot at the very start, as in ".wav", does not begin an extension.
    if (dot == String::npos || dot == 0)
        return String::npos;
    const String separators{Char('/'), Char('\\')};
    const size_t sep = path.find_last_of(separators);
    // The last dot belongs to a folder name here: "a.b/c" has no extension.
    if (sep != String::npos && sep > dot)
        return String::npos;
    return dot;
}

template <typename String>
String extensionOf(const String& path)
{
    using Char = typename String::value_type;
    const size_t dot = extensionDot(path);
    if (dot == String::npos)
        return {};
    String ext = path.substr(dot + 1);
    // Lowers only ASCII letters, so the result does not depend on the locale: "Kit.WAV" gives
    // "wav".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](Char c) { return c >= Char('A') && c <= Char('Z') ? Char(c - 'A' + 'a') : c; });
    return ext;
}

} // namespace

std::string combinePathAndFile(const std::string& folder, const std::string& file)
{
    return joinPath(folder, file, true);
}

std::wstring combinePathAndFile(const std::wstring& folder, const std::wstring& file)
{
    return joinPath(folder, file, true);
}

std::string combine_path_and_file_imp(const std::string& folder, const std::string& file)
{
    return joinPath(folder, file, false);
}

std::wstring combine_path_and_file_imp(const std::wstring& folder, const std::wstring& file)
{
    return joinPath(folder, file, false);
}

std::string GetExtension(const std::string& path)
{
    return extensionOf(path);
}

std::wstring GetExtension(const std::wstring& path)
{
    return extensionOf(path);
}

void decompose_filename(const std::wstring& path, std::wstring& name, std::wstring& folder, std::wstring& extension)
{
    // Extension is lower-cased while name and folder keep their case, and folder keeps its final
    // separator: "/a/Kit.WAV" gives "/a/", "Kit" and "wav". It is written before path is read
    // again, so the two must be different strings.
    extension = GetExtension(path);
    const size_t dot = extensionDot(path);
    const std::wstring base = dot == std::wstring::npos ? path : path.substr(0, dot);
    const size_t sep = base.find_last_of(L"/\\");
    if (sep == std::wstring::npos) {
        name = base;
        folder.clear();
    } else {
        name = base.substr(sep + 1);
        folder = base.substr(0, sep + 1);
    }
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && os::isRegularFile(PathToBytes(path));
}

bool CreateFolderRecursive(std::wstring path)
{
    std::vector<std::wstring> folders;
    // Collects the path and its parents, longest first: "/tmp/kx/a" gives "/tmp/kx/a", "/tmp/kx"
    // and "/tmp", and then the empty rest ends the loop.
    for (std::wstring text = path; text.size() > 2;) {
        folders.push_back(text);
        const size_t sep = text.find_last_of(L"/\\");
        if (sep == std::wstring::npos)
            break;
        text.resize(sep);
    }
    // Shortest first; a step that fails (the folder exists already) is not an error.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        os::makeDirectory(PathToBytes(*it), 0775);
    // The results of the single steps are ignored, so this check alone decides; a folder that
    // existed beforehand also gives true.
    return os::isDirectory(PathToBytes(path));
}

} // namespace kx::foundation
