/*
 * Judges a package by its first bytes: the magic is compared separately, then the load type is
 * tested before the product, so a package wrong in both reports the load type. No lengths are
 * passed, so callers must supply 4 and 256 readable bytes.
 */
#include "package_header.h"

#include <cstring>

namespace tagloader {
namespace {
constexpr std::size_t kLoadTypeOffset = 12;
constexpr std::size_t kNameCountOffset = 30;
constexpr std::size_t kNamesOffset = 32;
}  // namespace

bool has_magic(const std::uint8_t* first4) {
  return std::memcmp(first4, "BRPK", 4) == 0;
}

HeaderVerdict check_header(const std::uint8_t* header, std::string_view product,
                           int wanted_load_type) {
  HeaderVerdict v;
  v.load_type = header[kLoadTypeOffset];
  if (v.load_type != kLoadTypeOemTags && v.load_type != wanted_load_type) {
    v.check = HeaderCheck::kWrongLoadType;
    return v;
  }
  std::size_t count = (std::size_t{header[kNameCountOffset]} << 8) | header[kNameCountOffset + 1];
  // The count is big-endian. The cap keeps reads inside the header: 32 + 14 * 16 = 256.
  if (count > kMaxProductNames) count = kMaxProductNames;
  v.check = HeaderCheck::kWrongProduct;
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(header + kNamesOffset + i * kProductNameSize);
    // The last byte of a name counts as its terminator, whatever it holds.
    const std::size_t len = ::strnlen(name, kProductNameSize - 1);
    if (product == std::string_view(name, len)) {
      v.check = HeaderCheck::kAccepted;
      break;
    }
  }
  return v;
}

}  // namespace tagloader
