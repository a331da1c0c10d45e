// One line per element: depth, name, attributes as name="value" and, after
// " > ", the text; escaped as the document escapes, with line breaks and other
// control characters as numeric references so each element stays one line.
#pragma once

#include <string>

#include "tlXMLUnicode.h"

namespace tlxml {

std::string EscapeLine(std::u16string_view text);
std::string DumpTree(const tl::TXMLUnicode& doc);

}  // namespace tlxml
