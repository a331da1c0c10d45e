/*
 * Reads an interface's live addressing by piping ifconfig or route through awk and keeping one
 * line of text. The query builders only compose argument lists; read_command_output runs them and
 * trims the output, and the getters turn a failed start into an empty string. The MAC text is kept
 * in a static cache, while addresses, netmasks and the gateway are queried afresh on each call.
 */
#include "net_queries.h"

#include <cassert>
#include <cerrno>
#include <cstdio>

namespace panelhost {
namespace {

constexpr int kInterfaces = 2;

std::string eth(int index) {
  return "eth" + std::to_string(index);
}

// Prints field n of the "inet " line with everything up to its last colon
// removed ("addr:1.2.3.4" and "1.2.3.4" both give 1.2.3.4).
std::string inet_field_program(int field) {
  return "/inet / { f = $" + std::to_string(field) + "; sub(/.*:/, \"\", f); print f }";
}

std::string text_of(const std::vector<board::Words>& q) {
  return read_command_output(q).value_or("");
}

}  // namespace

std::vector<board::Words> mac_query(int index) {
  return {{"ifconfig", eth(index)}, {"awk", "/HWaddr / {print $5}"}};
}

std::vector<board::Words> ip_query(int index) {
  return {{"/sbin/ifconfig", eth(index)}, {"awk", inet_field_program(2)}};
}

std::vector<board::Words> netmask_query(int index) {
  return {{"/sbin/ifconfig", eth(index)}, {"awk", inet_field_program(4)}};
}

std::vector<board::Words> gateway_query() {
  return {{"/sbin/route", "-n"}, {"awk", "$1 == \"0.0.0.0\" {print $2}"}};
}

std::optional<std::string> read_command_output(const std::vector<board::Words>& pipeline) {
  auto out = board::read_pipeline(pipeline, 127);
  if (!out) {
    if (errno == 0) errno = ECHILD;
    std::perror("popen");
    return std::nullopt;
  }
  size_t nl = out->find('\n');
  if (nl != std::string::npos) out->resize(nl);
  size_t nul = out->find('\0');
  if (nul != std::string::npos) out->resize(nul);
  return out;
}

std::string get_eth_ip_addr(int index) {
  assert(index >= 0 && index < kInterfaces);
  return text_of(ip_query(index));
}

std::string get_eth_netmask(int index) {
  assert(index >= 0 && index < kInterfaces);
  return text_of(netmask_query(index));
}

std::string get_default_gateway() {
  return text_of(gateway_query());
}

std::string get_eth_mac_addr(int index) {
  assert(index >= 0 && index < kInterfaces);
  static std::string cache[kInterfaces];
  // An empty result is not kept, so a query that failed is tried again on the next call.
  if (cache[index].empty()) cache[index] = text_of(mac_query(index)).substr(0, 31);
  return cache[index];
}

int get_eth_link_state(const char*) {
  return 1;
}

}  // namespace panelhost
