// ExtractToken.
#include "tlExtractToken.h"

#include <algorithm>

namespace tl {

std::string ExtractToken(std::string& source, const std::string& delimiter, int position) {
  if (position <= 0) {
    size_t p = delimiter.empty() ? std::string::npos : source.find(delimiter);
    position = p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  }
  if (position <= 0) {
    std::string all;
    all.swap(source);
    return all;
  }
  // A caller's position is trusted, but never read past the text.
  size_t cut = std::min(static_cast<size_t>(position - 1), source.size());
  std::string token = source.substr(0, cut);
  source.erase(0, std::min(source.size(), cut + delimiter.size()));
  return token;
}

}  // namespace tl
