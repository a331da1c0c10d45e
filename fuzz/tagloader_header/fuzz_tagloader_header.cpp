// Package headers from the outside: any 256 bytes, any product and load type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The byte after the header is read below, so one more is required; the product may still be
  // empty.
  if (size < tagloader::kHeaderSize + 1) return 0;
  // Sign-extended, so byte 0xFF asks for load type -1 and negative requests are tried too.
  const int wanted = static_cast<std::int8_t>(data[tagloader::kHeaderSize]);
  const std::string_view product(reinterpret_cast<const char*>(data) + tagloader::kHeaderSize + 1,
                                 size - tagloader::kHeaderSize - 1);
  (void)tagloader::has_magic(data);
  const tagloader::HeaderVerdict v = tagloader::check_header(data, product, wanted);
  // The reported load type must fit an unsigned byte, whatever the verdict.
  if (v.load_type < 0 || v.load_type > 255) __builtin_trap();
  if (v.check == tagloader::HeaderCheck::kAccepted && product.size() > 15) __builtin_trap();
  return 0;
}
