// Version resource reading through the platform's replaceable provider.
#include "tlVersionInfo.h"

#include <mutex>

#include "tl_files.h"

namespace tl {

namespace {
// Both globals must stay declared above g_unit_start: objects in one source file are initialised
// in order of declaration, and its constructor fills them.
TVERSION_INFO g_module_version;
win32::OsVersionInfoEx g_os_version;

void ReadModuleVersion() {
  try {
    std::string name = win32::ModuleFileName();
    if (name.size() > 259) name.resize(259);
    ReadVersionInfo(name, g_module_version);
  } catch (...) {
    // Drops fields filled before a throw. Nothing may escape here, since an exception during
    // static initialisation ends the program.
    g_module_version = TVERSION_INFO{};
  }
}

void ReadOSVersion() {
  g_os_version = win32::OsVersionInfoEx{};
  g_os_version.os_version_info_size = win32::kOsVersionInfoExSize;
  if (!win32::GetVersionEx(g_os_version)) {
    // When the extended size is refused, the retry starts from a cleared structure and asks with
    // the basic size.
    g_os_version = win32::OsVersionInfoEx{};
    g_os_version.os_version_info_size = win32::kOsVersionInfoBasicSize;
    win32::GetVersionEx(g_os_version);
  }
}

// Unit start: runs during static initialisation of the program.
struct UnitStart {
  UnitStart() {
    ReadModuleVersion();
    ReadOSVersion();
  }
} g_unit_start;
}  // namespace

const TVERSION_INFO& ModuleVersion() {
  return g_module_version;
}
const win32::OsVersionInfoEx& OSVersionInfo() {
  return g_os_version;
}

bool ReadVersionInfo(const std::string& file_name, TVERSION_INFO& info) {
  // Cleared first, so a failed read leaves IsValid false and no values from an earlier call.
  info = TVERSION_INFO{};
  win32::VersionResource res;
  if (!win32::CurrentVersionProvider().Read(file_name, res)) return false;
  info.Major = res.major;
  info.Minor = res.minor;
  info.Release = res.release;
  info.Build = res.build;
  // A flag bit counts only if the mask marks it as defined.
  info.PrivateBuild = (res.file_flags_mask & win32::kVsFfPrivateBuild) &&
                      (res.file_flags & win32::kVsFfPrivateBuild);
  auto find = [&](const char* key) {
    auto it = res.strings.find(key);
    return it == res.strings.end() ? std::string() : it->second;
  };
  // Only this one language block is searched; a resource without it yields empty strings but still
  // counts as valid.
  info.Copyrights = find("\\StringFileInfo\\040904E4\\LegalCopyright");
  info.ProductName = find("\\StringFileInfo\\040904E4\\ProductName");
  info.VersionStr = std::to_string(info.Major) + "." + std::to_string(info.Minor);
  info.IsValid = true;
  return true;
}

std::string FormatVersion(const TVERSION_INFO& info) {
  std::string s = std::to_string(info.Major) + "." + std::to_string(info.Minor) + " build " +
                  std::to_string(info.Build);
  // The suffix follows the running program, not info. After a failed module read every number is
  // 0, so VersionString("v") gives "v0.0 build 0 beta".
  if (g_module_version.Release == 0) s += " beta";
  return s;
}

std::string VersionString(const std::string& prefix) {
  return prefix + FormatVersion(g_module_version);
}

void ReloadVersionInfoForTesting() {
  ReadModuleVersion();
  ReadOSVersion();
}

}  // namespace tl
