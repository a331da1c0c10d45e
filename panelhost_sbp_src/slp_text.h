// Texts of the SLP announcement: the properties file and the slptool words.
#pragma once

#include <string>
#include <string_view>

#include "board_exec.h"

namespace panelhost {

// "<" ">" "&" as entities; with backslash set each entity gets a "\" before it.
// Bytes XML 1.0 cannot carry (control characters but tab and newline, carriage
// return, and whatever is not valid UTF-8 of an XML character) become "\HH".
std::string xml_escape(std::string_view text, bool backslash = false);
// The inverse for the same three entities.
std::string xml_unescape(std::string_view text);
// Escapes the characters that SLP reserves in attribute values
// ( ) , \ ! = ~ and control characters as "\HH" (two hex digits).
std::string slp_escape(std::string_view text);

// "service:broadcast-equipment:slotbay://ADDRESS:PORT".
std::string slp_service_url(std::string_view address, int port);
// The whole "/tmp/slp.xml" text; the name is XML-escaped here.
std::string slp_properties_xml(std::string_view address, int port, std::string_view id,
                               std::string_view name);
// The two slptool runs: each word reaches slptool as one argument.
board::Words slptool_deregister_words(std::string_view address, int port);
board::Words slptool_register_words(std::string_view address, int port, std::string_view id,
                                    std::string_view name);
// The logged form: words joined by blanks, the attribute list in double quotes.
std::string slptool_log_line(const board::Words& words);

}  // namespace panelhost
