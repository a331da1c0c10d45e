// Resources linked into the program: named blocks of bytes that the build
// embeds (on Windows, the executable's resource section). Bitmap resources
// are PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace win32 {

// `data` must stay valid for the life of the process (embedded arrays).
// A second registration of a name replaces the first.
void RegisterResource(std::string_view name, const std::uint8_t* data, std::size_t size);
// The bytes of a resource; empty when none has that name (names compare
// without regard to case, as resource names do).
std::span<const std::uint8_t> FindResourceData(std::string_view name);

}  // namespace win32
