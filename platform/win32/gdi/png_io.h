// PNG reading and writing of surfaces (libpng). Snapshots are 8-bit RGB;
// reading accepts any PNG and drops the alpha channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "surface.h"

namespace win32 {

// False (with `error` set) when the file cannot be written.
bool WritePng(const Surface& surface, const std::string& path, std::string* error = nullptr);
// Decodes PNG bytes; false (with `error` set) on anything that is not a PNG.
bool ReadPng(const std::uint8_t* data, std::size_t size, Surface& out,
             std::string* error = nullptr);
bool ReadPngFile(const std::string& path, Surface& out, std::string* error = nullptr);

}  // namespace win32
