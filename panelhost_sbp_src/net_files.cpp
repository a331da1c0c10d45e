/*
 * Reads and writes KEY=value settings files for two record types and formats a third, one-line
 * text. Reading loads the file, for_each_setting splits it into lines, and a parser copies
 * recognised keys into a record; writing formats the whole record and hands it to write_text.
 * Addresses stay in network byte order throughout, which is what inet_addr returns and inet_ntop
 * expects.
 */
#include "net_files.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "board_files.h"
#include "int_parse.h"

namespace panelhost {
namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxFile = 64 * 1024;  // larger settings files are not read

// Calls fn(key_and_value_line, value) for every line that has a key: lines
// without "=" or starting with "=" are skipped; lines are cut at 255 bytes.
template <class Fn>
void for_each_setting(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Advances before any continue, so a skipped line cannot stall the loop; a last line without a
    // newline leaves text empty.
    text = (nl == std::string_view::npos) ? std::string_view{} : text.substr(nl + 1);
    // The cut comes before the search for "=", so a line whose first "=" lies beyond 255 bytes is
    // skipped.
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The view has no terminator, and the C parsers need one. For "ENABLE_IF=1", eq is 9 and the
    // value starts at index 10; the pointer dies with l after the call.
    std::string l(line);
    fn(l, l.c_str() + eq + 1);
  }
}

bool starts_with(const std::string& s, const char* key) {
  return s.compare(0, std::strlen(key), key) == 0;
}

// inet_addr as the board reads it: an unparsable text gives INADDR_NONE.
uint32_t address_of(const char* v) {
  return ::inet_addr(v);
}

bool write_text(const std::string& host_path, const std::string& text) {
  if (!board::write_file_atomic(host_path, text)) {
    std::perror("fopen for writing");
    return false;
  }
  return true;
}

template <class Record>
std::optional<Record> read_and_parse(const std::string& host_path,
                                     Record (*parse)(std::string_view)) {
  auto text = board::read_file(host_path, kMaxFile);
  // A file that yields no text gives no record; one without known keys still gives a record of
  // initial values.
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace

std::string dotted(uint32_t a) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = a;
  ::inet_ntop(AF_INET, &in, buf, sizeof buf);
  return buf;
}

EthConf parse_eth_conf(std::string_view text) {
  // Keys that do not occur leave the field as EthConf initialises it, and a repeated key takes its
  // last value.
  EthConf r;
  for_each_setting(text, [&](const std::string& line, const char* v) {
    if (starts_with(line, "ENABLE_IF"))
      r.enable = atoi32(v);
    else if (starts_with(line, "STATIC_MODE"))
      r.static_mode = atoi32(v);
    else if (starts_with(line, "IP_ADDRESS"))
      r.address = address_of(v);
    else if (starts_with(line, "SUBNET_MASK"))
      r.netmask = address_of(v);
    else if (starts_with(line, "GATEWAY"))
      r.gateway = address_of(v);
  });
  return r;
}

TessanetCfg parse_tessanet_cfg(std::string_view text) {
  TessanetCfg r;
  for_each_setting(text, [&](const std::string& line, const char* v) {
    if (starts_with(line, "TESSARITE_IP")) r.address = address_of(v);
    if (starts_with(line, "TESSARITE_FTP_PORT")) r.ftp_port = static_cast<int16_t>(atoi32(v));
    if (starts_with(line, "TESSARITE_SEND_LOGS")) r.send_logs = static_cast<int16_t>(atoi32(v));
    if (starts_with(line, "TESSARITE_SLOT")) r.slot = atoi32(v);
  });
  return r;
}

// Apart from NET_ID, which parse_eth_conf does not look for, the keys here must stay the same as
// the ones it tests, or written values are lost on reading.
std::string format_eth_conf(const EthConf& r) {
  std::string s;
  s += "NET_ID=" + r.name + "\n";
  s += "ENABLE_IF=" + std::to_string(r.enable) + "\n";
  s += "STATIC_MODE=" + std::to_string(r.static_mode) + "\n";
  s += "IP_ADDRESS=" + dotted(r.address) + "\n";
  s += "SUBNET_MASK=" + dotted(r.netmask) + "\n";
  s += "GATEWAY=" + dotted(r.gateway) + "\n";
  return s;
}

std::string format_tessanet_cfg(const TessanetCfg& r) {
  std::string s;
  s += "TESSARITE_IP=" + dotted(r.address) + "\n";
  s += "TESSARITE_FTP_PORT=" + std::to_string(r.ftp_port) + "\n";
  s += "TESSARITE_SEND_LOGS=" + std::to_string(r.send_logs) + "\n";
  s += "TESSARITE_SLOT=" + std::to_string(r.slot) + "\n";
  return s;
}

std::string format_syslog_conf(uint32_t a) {
  return "REMOTE_IP=" + dotted(a) + "\n";
}

std::optional<EthConf> read_eth_conf(const std::string& host_path) {
  return read_and_parse(host_path, parse_eth_conf);
}

bool write_eth_conf(const std::string& host_path, const EthConf& rec) {
  return write_text(host_path, format_eth_conf(rec));
}

std::optional<TessanetCfg> read_tessanet_cfg(const std::string& host_path) {
  return read_and_parse(host_path, parse_tessanet_cfg);
}

bool write_tessanet_cfg(const std::string& host_path, const TessanetCfg& rec) {
  return write_text(host_path, format_tessanet_cfg(rec));
}

}  // namespace panelhost
