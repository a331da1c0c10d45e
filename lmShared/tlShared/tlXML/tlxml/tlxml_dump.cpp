/*
 * Turns a loaded document into UTF-8 text by walking the tree from its root and adding one line
 * per element to a single string. Names, attribute values and texts all pass through EscapeLine,
 * which builds UTF-16 and converts it once at the end. A document without a root gives an empty
 * string.
 */
#include "tlxml_dump.h"

#include <vector>

#include "tl_codepage.h"

namespace tlxml {

std::string EscapeLine(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&apos;";
        break;
      default:
        // A line feed becomes "&#10;" and a tab "&#9;".
        if (c < 0x20) {
          std::string n = "&#" + std::to_string(static_cast<int>(c)) + ";";
          out.append(n.begin(), n.end());
        } else {
          out.push_back(c);
        }
    }
  }
  return win32::Utf16ToUtf8(out);
}

std::string DumpTree(const tl::TXMLUnicode& doc) {
  std::string out;
  if (!doc.Root()) return out;
  // Iterative, so that deep documents cannot exhaust the stack.
  std::vector<std::pair<const tl::TXMLElement*, int>> stack{{doc.Root(), 0}};
  while (!stack.empty()) {
    // Taken by value, since pop_back destroys the entry.
    auto [e, depth] = stack.back();
    stack.pop_back();
    out += std::to_string(depth) + " " + EscapeLine(e->Name());
    for (const tl::TXMLAttribute* a : e->Attributes()) {
      out += " " + EscapeLine(a->Name()) + "=\"" + EscapeLine(a->Value()) + "\"";
    }
    if (!e->Text().Value().empty()) out += " > " + EscapeLine(e->Text().Value());
    out += "\n";
    // Pushed last to first, so the first child is popped next and lines follow document order.
    for (auto it = e->Elements().rbegin(); it != e->Elements().rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

}  // namespace tlxml
