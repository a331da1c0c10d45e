// The Boreapack package header: the first 256 bytes of a package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tagloader {

inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kHeaderSize = 256;
inline constexpr int kLoadTypeOemTags = 11;  // LOAD_TYPE_OEM_TAGS
inline constexpr std::size_t kMaxProductNames = 14;
inline constexpr std::size_t kProductNameSize = 16;

enum class HeaderCheck { kAccepted, kWrongLoadType, kWrongProduct };

struct HeaderVerdict {
  HeaderCheck check = HeaderCheck::kWrongLoadType;
  int load_type = 0;  // the package's own load type
};

// Whether the first four bytes are the magic "BRPK".
bool has_magic(const std::uint8_t* first4);

// Checks a whole header against the product and load type asked for: a tag
// package (type 11) is taken whatever type was asked; the product must equal
// one of the first min(count, 14) names, each read as at most 15 characters.
HeaderVerdict check_header(const std::uint8_t* header, std::string_view product,
                           int wanted_load_type);

}  // namespace tagloader
