// Built-in version provider and the OS version from uname.
#include "tl_version.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "tl_files.h"
#include "tl_version_constants.h"

namespace win32 {

namespace {
// File version queries go to a replaceable provider; the built-in one checks that the file exists
// and then answers with this build's constants, without reading the file. The operating system
// query is independent of the provider and takes its numbers from uname.
class BuildVersionProvider : public VersionProvider {
 public:
  bool Read(const std::string& file_name, VersionResource& out) override {
    if (!FileExists(file_name)) return false;
    out = BuildVersionResource();
    return true;
  }
};

BuildVersionProvider g_builtin;
std::atomic<VersionProvider*> g_provider{nullptr};
}  // namespace

VersionResource BuildVersionResource() {
  VersionResource r;
  r.major = TL_VERSION_MAJOR;
  r.minor = TL_VERSION_MINOR;
  r.release = TL_VERSION_RELEASE;
  r.build = TL_VERSION_BUILD;
  r.file_flags_mask = 0x3F;
  r.file_flags = TL_VERSION_FLAGS;
  r.strings["\\StringFileInfo\\040904E4\\ProductName"] = TL_VERSION_PRODUCT_NAME;
  r.strings["\\StringFileInfo\\040904E4\\LegalCopyright"] = TL_VERSION_COPYRIGHT;
  return r;
}

VersionProvider& CurrentVersionProvider() {
  // Null selects the built-in provider. Only the address is kept, so an installed provider must
  // outlive its use.
  VersionProvider* p = g_provider.load();
  return p ? *p : g_builtin;
}

void SetVersionProvider(VersionProvider* provider) {
  g_provider.store(provider);
}

bool GetVersionEx(OsVersionInfoEx& info) {
  if (info.os_version_info_size != kOsVersionInfoExSize &&
      info.os_version_info_size != kOsVersionInfoBasicSize)
    return false;
  const bool extended = info.os_version_info_size == kOsVersionInfoExSize;
  utsname u{};
  if (uname(&u) != 0) return false;
  unsigned major = 0, minor = 0, build = 0;
  // Parsing stops at the first mismatch and the remaining numbers stay 0: "5.15.0-91-generic"
  // gives 5, 15, 0 and "6.1" gives 6, 1, 0.
  std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  info.major_version = major;
  info.minor_version = minor;
  info.build_number = build;
  info.platform_id = kVerPlatformWin32Nt;
  std::memset(info.csd_version, 0, sizeof info.csd_version);
  // product_type lies beyond the 148 bytes (4 * 5 + 128) of the basic form, so writing it for a
  // basic caller could overrun a smaller buffer.
  if (extended) info.product_type = kVerNtWorkstation;
  return true;
}

}  // namespace win32
