// Version of the running program and of the operating system, read once at
// start, and the version text that goes into every log file header.
#pragma once

#include <cstdint>
#include <string>

#include "tl_version.h"

namespace tl {

struct TVERSION_INFO {
  bool IsValid = false;
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool PrivateBuild = false;
  std::string Copyrights;
  std::string ProductName;
  std::string VersionStr;
};

// Filled once at process start (before main), read-only afterwards.
const TVERSION_INFO& ModuleVersion();
const win32::OsVersionInfoEx& OSVersionInfo();

bool ReadVersionInfo(const std::string& file_name, TVERSION_INFO& info);
// "Major.Minor build Build", plus " beta" when the running program's release
// number is 0.
std::string FormatVersion(const TVERSION_INFO& info);
std::string VersionString(const std::string& prefix);

// Reads both again (for tests that replaced the version provider).
void ReloadVersionInfoForTesting();

}  // namespace tl
