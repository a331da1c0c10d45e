// Stream Deck events as the WebSocket link hands them to the host: each input
// is one or more JSON texts (split at the record separator 0x1E, as in JSON
// text sequences) fed in order into a fresh host's message entry.
//
// No event may reach a real engine: an event whose settings name a Hostname
// has that host replaced by 127.0.0.1 and its port by a local port that is
// bound but never listening, so every connect attempt is refused at once. The
// WebSocket link points at that port as well, and its events are dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "lmStreamdeckHost.h"

namespace {

using nlohmann::json;

constexpr size_t kMaxEvents = 8;
constexpr char kSeparator = '\x1e';

// A 127.0.0.1 port held bound (not listening) for the process's life, so no
// other program can take it and connects to it are refused.
int32_t RefusedPort() {
  static const int32_t port = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("deck_events_fuzz: no local port");
      std::abort();
    }
    return static_cast<int32_t>(ntohs(a.sin_port));
  }();
  return port;
}

// The host's own lenient reading: the first complete value counts.
bool ParseLikeTheHost(const std::string& text, json& out) {
  nlohmann::detail::json_sax_dom_parser<json> sax(out, false);
  bool ok = json::sax_parse(text, &sax, json::input_format_t::json, false);
  return ok && !sax.is_errored() && !out.is_discarded();
}

// The text unchanged unless it names an engine host; then the same event
// with that host pinned to 127.0.0.1 and the refused port.
std::string Confine(const std::string& text) {
  json msg;
  if (!ParseLikeTheHost(text, msg) || !msg.is_object()) return text;
  auto payload = msg.find("payload");
  if (payload == msg.end() || !payload->is_object()) return text;
  auto settings = payload->find("settings");
  if (settings == payload->end() || !settings->is_object()) return text;
  auto host = settings->find("Hostname");
  if (host == settings->end()) return text;
  *host = "127.0.0.1";
  auto port = settings->find("Port");
  if (port != settings->end() && port->is_string())
    *port = std::to_string(RefusedPort());
  else
    (*settings)["Port"] = RefusedPort();
  return msg.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every connection the host made must point at 127.0.0.1 (or nowhere).
void CheckConfined(tl::THost& host) {
  json state = host.ConnectionManager().ToJson();
  for (const auto& c : state["Connections"]) {
    const std::string h = c["Host"].get<std::string>();
    if (!h.empty() && h != "127.0.0.1") {
      std::fprintf(stderr, "deck_events_fuzz: connection to %s escaped\n", h.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tl::THostSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = RefusedPort();
  settings.Timing.CheckInterval = 60000;  // one connect attempt per connection
  settings.WebSocket.ReconnectIntervalMs = 60000;
  settings.WebSocket.Post = [](std::function<void()>) { return false; };
  tl::THost host(settings);

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t n = 0; n < kMaxEvents && start <= input.size(); ++n) {
    size_t end = input.find(kSeparator, start);
    if (end == std::string::npos) end = input.size();
    host.WebSocketMessage(Confine(input.substr(start, end - start)));
    CheckConfined(host);
    start = end + 1;
  }
  // The state dump walks every key and connection the events left.
  (void)host.ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
  return 0;
}
