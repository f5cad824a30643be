// Small file-system helpers used by several programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
    std::string name;
    bool regular = false;  // a regular file (not a folder, link, device ...)
    std::uint64_t size = 0;
};

// Entries of a folder without "." and "..". Empty when it cannot be listed;
// `ok` tells the two apart.
std::vector<FolderEntry> ListFolder(const std::string& folder, bool* ok = nullptr);

// Renames `from` to `to` unless `to` exists (never replaces a file). errno
// is kept for the caller when it fails.
bool RenameNoReplace(const std::string& from, const std::string& to);

bool FileExists(const std::string& path);
std::optional<std::uint64_t> FileSize(const std::string& path);
bool RemoveFile(const std::string& path);
bool MakeFolders(const std::string& path);

// Whole-file read; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFile(const std::string& path);
// Writes `bytes` to a temporary name in the same folder, syncs it and renames
// it over `path`, so readers see either the old or the new file whole. The
// temporary name is `tmpPrefix` and six random characters. `sync` false
// leaves out the sync, for files that need not outlast a power loss.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644,
                     const std::string& tmpPrefix = ".tmp", bool sync = true);
// Makes an empty file (a marker), emptying one that is there already; true
// when it exists afterwards.
bool TouchFile(const std::string& path);

}  // namespace platform
