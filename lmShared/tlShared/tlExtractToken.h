// The token splitter used by the socket's line reader and the XML path search.
#pragma once

#include <string>

namespace tl {

// Cuts the text before the delimiter off source and returns it; the delimiter
// goes too. position (1-based) names where the delimiter stands; 0 or less
// means "find the first one". Without a delimiter the whole source is the
// result and source becomes empty.
std::string ExtractToken(std::string& source, const std::string& delimiter, int position = 0);

}  // namespace tl
