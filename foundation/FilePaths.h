#pragma once
// Path helpers. Paths are wide (PathToWide, UnicodeConversions.h) or narrow bytes;
// file-system calls take the bytes. '/' is the separator written; '/' and '\' are both
// recognised when a path is taken apart.
#include <string>

namespace kx::foundation {

// folder + "/" + file; no "/" added when the folder is empty or ends in a
// separator, and one leading separator of the file part is dropped.
std::string combinePathAndFile(const std::string& folder, const std::string& file);
std::wstring combinePathAndFile(const std::wstring& folder, const std::wstring& file);

// The same join, but the file part is taken unchanged ("a" + "/b" = "a//b").
std::string combine_path_and_file_imp(const std::string& folder, const std::string& file);
std::wstring combine_path_and_file_imp(const std::wstring& folder, const std::wstring& file);

// Lower-case (ASCII) text after the last '.', when that '.' lies after the last
// separator and is not the first character of the path; else empty.
std::string GetExtension(const std::string& path);
std::wstring GetExtension(const std::wstring& path);

// name: the file name without extension; folder: what precedes it, keeping its
// trailing separator; extension: GetExtension(path).
void decompose_filename(const std::wstring& path, std::wstring& name, std::wstring& folder, std::wstring& extension);

// True only for a regular file (or a link to one); false for an empty path,
// folders, devices and pipes.
bool FileExists(const std::wstring& path);

// Creates the folder and every missing parent with permissions 0775. True when
// the folder exists afterwards.
bool CreateFolderRecursive(std::wstring path);

} // namespace kx::foundation
