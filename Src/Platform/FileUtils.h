// Small file-system helpers of the media layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qm {

// The one owner of a C stream: closes it unless it was released for a checked fclose.
struct TFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

// Folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// True when anything goes by that name, also a dangling link.
bool PathExists(const std::string& path);

// True when path names an existing regular file (or a link to one).
bool IsRegularFile(const std::string& path);
// True when path names an existing folder (or a link to one).
bool IsFolder(const std::string& path);
// Size in bytes, or -1 when the file cannot be examined.
int64_t FileSize(const std::string& path);
// The bytes of every regular file under folder (links not followed); 0 when it cannot be read.
int64_t FolderBytes(const std::string& folder);
// Appends '/' unless the text is empty or already ends with one.
std::string IncludeTrailingSlash(const std::string& folder);
// The folder without the slashes at its end ("/" stays "/").
std::string ExcludeTrailingSlash(const std::string& folder);
// The text as one literal /bin/sh word, whatever characters it holds.
std::string ShellQuote(const std::string& text);
// Renames from to to unless something is there already, also when it appears between a
// check and the rename; false with errno (EEXIST when taken).
bool MoveNoReplace(const std::string& from, const std::string& to);
// The mode a new file gets under the process's umask (0666 less its bits): a file written
// under a private temporary name (mkstemp's 0600) takes it before it is kept.
unsigned NewFileMode();

} // namespace qm
