/*
 * Builds the text that announces the panel over SLP: a properties document and the argument lists
 * for two slptool runs. A node name passes through xml_escape in both, and the slptool form then
 * adds slp_escape on top. The escapers work on raw bytes in one pass, so they can grow the text
 * but do not look at their own output again. No state is kept between calls.
 */
#include "slp_text.h"

#include <cstdio>

namespace panelhost {

namespace {

bool continuation(std::string_view text, size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence at i when it encodes a character XML 1.0 can
// carry unchanged, else 0. Carriage return is left out: a parser would read
// it back as a newline.
size_t xml_char_length(std::string_view text, size_t i) {
  const unsigned c0 = static_cast<unsigned char>(text[i]);
  if (c0 < 0x80) return c0 >= 0x20 || c0 == '\t' || c0 == '\n' ? 1 : 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms and 0xF5 upward lies beyond Unicode, so
  // these get length 0, as does a stray continuation byte.
  size_t n = c0 >= 0xC2 && c0 <= 0xDF   ? 2
             : c0 >= 0xE0 && c0 <= 0xEF ? 3
             : c0 >= 0xF0 && c0 <= 0xF4 ? 4
                                        : 0;
  if (n == 0) return 0;
  // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2, the mask is 0x1F and cp
  // starts at 3; the loop then makes it 3 << 6 | 0x29 = 0xE9.
  unsigned cp = c0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if (!continuation(text, i + k)) return 0;
    cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  // Indexed by n: the lowest code point that needs that many bytes. E0 80 80 decodes to 0, which
  // is below 0x800, so it is refused.
  static const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF) return 0;  // overlong or beyond Unicode
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
    return 0;  // not XML characters
  return n;
}

}  // namespace

std::string xml_escape(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char* entity = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : nullptr;
    if (entity) {
      if (backslash) out += '\\';
      out += entity;
      ++i;
      continue;
    }
    size_t n = xml_char_length(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // A byte XML cannot carry: "\HH", as the SLP attributes write it.
    char buf[4];
    // Only one byte is consumed here, so the rest of a broken sequence is judged afresh. The
    // buffer holds a backslash, two digits and the terminator.
    std::snprintf(buf, sizeof buf, "\\%02X", static_cast<unsigned char>(c));
    out += buf;
    ++i;
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  static const struct {
    std::string_view entity;
    char c;
  } table[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  // Decoded characters are not scanned again: "&amp;lt;" becomes "&lt;" and not "<". An "&" that
  // starts none of the three entities is copied as it is.
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& e : table) {
      if (text.substr(i, e.entity.size()) == e.entity) {
        out += e.c;
        i += e.entity.size();
        done = true;
        break;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string slp_escape(std::string_view text) {
  static const std::string_view reserved = "(),\\!=~";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the "< 0x20"
    // test; as unsigned char it is copied through.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || reserved.find(ch) != std::string_view::npos) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "\\%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string slp_service_url(std::string_view address, int port) {
  return "service:broadcast-equipment:slotbay://" + std::string(address) + ":" +
         std::to_string(port);
}

std::string slp_properties_xml(std::string_view address, int port, std::string_view id,
                               std::string_view name) {
  // Inserts the value as given, so text that may hold markup must be escaped by the caller, as is
  // done for id and name.
  auto entry = [](const char* key, std::string_view value) {
    return "   <entry key=\"" + std::string(key) + "\">" + std::string(value) + "</entry>\n";
  };
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE properties SYSTEM \"http://java.sun.com/dtd/properties.dtd\">\n"
      "   <properties>\n"
      "   <comment>Consolo Device Connection Settings</comment>\n";
  s += entry("serviceUrl", "service:broadcast-equipment");
  s += entry("equipmentType", "slotbay");
  s += entry("address", address);
  s += entry("port", std::to_string(port));
  s += entry("node-id", xml_escape(id));
  s += entry("node-name", xml_escape(name));
  s += entry("node-category", "panelhost");
  s += "   </properties>\n";
  return s;
}

board::Words slptool_deregister_words(std::string_view address, int port) {
  return {"slptool", "deregister", slp_service_url(address, port)};
}

board::Words slptool_register_words(std::string_view address, int port, std::string_view id,
                                    std::string_view name) {
  // XML escaping comes first, so the backslash it writes for a control byte is itself reserved for
  // slp_escape: byte 01 ends up as "\5C01".
  std::string attrs = "(node-id=" + slp_escape(id) +
                      "),(node-name=" + slp_escape(xml_escape(name)) +
                      "),(node-category=panelhost)";
  return {"slptool", "register", slp_service_url(address, port), attrs};
}

std::string slptool_log_line(const board::Words& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) s += ' ';
    // A deregister list has three words and so gets no quotes. The quotes exist only in the log
    // text, not in the word itself.
    bool quote = i == 3;  // the attribute list
    if (quote) s += '"';
    s += words[i];
    if (quote) s += '"';
  }
  return s;
}

}  // namespace panelhost
