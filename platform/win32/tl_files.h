// Folders and files as the plug-in sees them: the local application data
// folder, the path separator, folder creation and the listing with creation
// times that the log purge needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

constexpr char kPathDelim = '/';
constexpr const char* kPathDelimStr = "/";

// XDG_DATA_HOME, else $HOME/.local/share; empty when neither is known. The
// folder is not created.
std::string LocalAppDataFolder();

// Creates the folder and every missing parent; true when it exists after.
bool ForceDirectories(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Size in bytes, -1 when the file cannot be read.
int64_t FileSize(const std::string& path);
bool DeleteFile(const std::string& path);

struct FileEntry {
  std::string name;        // without folder
  uint64_t creation_time;  // nanoseconds since 1970: birth time, else modification time
};
// Regular files directly in folder whose names end in suffix.
std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& suffix);

// Full path of the running program file.
std::string ModuleFileName();

}  // namespace win32
