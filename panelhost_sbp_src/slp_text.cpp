#include "slp_text.h"

#include <cstdio>

namespace panelhost {

std::string xml_escape(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const char* entity = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : nullptr;
    if (!entity) { out += c; continue; }
    if (backslash) out += '\\';
    out += entity;
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  static const struct { std::string_view entity; char c; } table[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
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
  return "service:broadcast-equipment:slotbay://" + std::string(address) + ":" + std::to_string(port);
}

std::string slp_properties_xml(std::string_view address, int port, std::string_view id, std::string_view name) {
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

board::Words slptool_register_words(std::string_view address, int port, std::string_view id, std::string_view name) {
  std::string attrs = "(node-id=" + slp_escape(id) + "),(node-name=" + slp_escape(xml_escape(name)) +
                      "),(node-category=panelhost)";
  return {"slptool", "register", slp_service_url(address, port), attrs};
}

std::string slptool_log_line(const board::Words& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) s += ' ';
    bool quote = i == 3;  // the attribute list
    if (quote) s += '"';
    s += words[i];
    if (quote) s += '"';
  }
  return s;
}

}  // namespace panelhost
