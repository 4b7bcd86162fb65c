#pragma once
// Path and folder helpers of the workspace, with the platform's rules for joining and splitting
// names (the directory separator is "/").

#include "platform/files/FileIO.h"

#include <string>
#include <vector>

namespace qn {

inline constexpr char PathDelim = '/';

std::string IncludeTrailingPathDelimiter(const std::string &path);
// The folder part of a name, with its trailing separator ("" when the name has none).
std::string ExtractFilePath(const std::string &fileName);
// The part after the last separator.
std::string ExtractFileName(const std::string &fileName);
// The extension with its dot ("" when the last name has none).
std::string ExtractFileExt(const std::string &fileName);
// The extension lowered and without its dot: the key by which files are told apart.
std::string LowerExtNoDot(const std::string &fileName);
std::string ChangeFileExt(const std::string &fileName, const std::string &ext);
// The platform's path join: an empty part yields the other, an absolute second part stands for
// itself, otherwise one separator joins them.
std::string PathCombine(const std::string &first, const std::string &second);

bool DirectoryExists(const std::string &path); // links followed
// Creates the folder with its missing parents; false when it could not.
bool ForceDirectories(const std::string &path);

// One level of a folder, full paths sorted by ordinal comparison; "." and ".." left out, hidden
// entries kept. A link to a folder is listed among the folders.
std::vector<std::string> ListDirectories(const std::string &folder);
std::vector<std::string> ListFiles(const std::string &folder);
// Both lists from one pass over the folder; a null list is not filled.
void ListFolder(const std::string &folder, std::vector<std::string> *directories, std::vector<std::string> *files);
bool IsSymbolicLink(const std::string &path);

// Removes every occurrence of `what` from `text` (a no-op for an empty `what`).
std::string RemoveAll(const std::string &text, const std::string &what);
// Replaces each occurrence in one left-to-right pass over non-overlapping occurrences.
std::string ReplaceEach(const std::string &text, const std::string &from, const std::string &to);

} // namespace qn
