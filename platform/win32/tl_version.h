// Version information of program files and of the operating system. The
// default provider answers with the constants CMake generated for this build
// (what a version resource would hold); tests install their own provider.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace win32 {

constexpr uint32_t kVsFfPrivateBuild = 0x8;

struct VersionResource {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
  uint32_t file_flags_mask = 0;
  uint32_t file_flags = 0;
  // Keyed by query path, e.g. "\\StringFileInfo\\040904E4\\ProductName".
  std::map<std::string, std::string> strings;
};

class VersionProvider {
 public:
  virtual ~VersionProvider() = default;
  // False when the file has no version resource.
  virtual bool Read(const std::string& file_name, VersionResource& out) = 0;
};

// The provider in use; the built-in one unless replaced.
VersionProvider& CurrentVersionProvider();
// Installs a provider (not owned); null restores the built-in one.
void SetVersionProvider(VersionProvider* provider);
// What the built-in provider reports for an existing program file.
VersionResource BuildVersionResource();

// The extended OS version record.
struct OsVersionInfoEx {
  uint32_t os_version_info_size = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t build_number = 0;
  uint32_t platform_id = 0;
  char csd_version[128] = {};
  uint16_t service_pack_major = 0;
  uint16_t service_pack_minor = 0;
  uint16_t suite_mask = 0;
  uint8_t product_type = 0;
  uint8_t reserved = 0;
};
constexpr uint32_t kOsVersionInfoBasicSize = 4 * 5 + 128;
constexpr uint32_t kOsVersionInfoExSize = sizeof(OsVersionInfoEx);
constexpr uint32_t kVerPlatformWin32Nt = 2;
constexpr uint8_t kVerNtWorkstation = 1;

// Fills the record from the kernel release; the record size chooses the
// basic or extended form. False when the size is neither.
bool GetVersionEx(OsVersionInfoEx& info);

}  // namespace win32
