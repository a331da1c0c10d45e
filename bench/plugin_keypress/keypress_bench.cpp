// Key-press latency over loopback: a WebSocket server plays the Stream Deck
// application and sends keyDown events one at a time; a TCP listener plays
// the engine and stamps the arrival of each command line. Measured for the
// plug-in's host (WebSocket thread -> main loop -> queue thread -> socket)
// and for a minimal forwarder (a WebSocket client that writes each command
// straight to its TCP socket), in the same run. The host is measured twice:
// alone and with the plug-in's hidden main form created on its loop thread,
// as the program has it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>
// Boost 1.74's coroutine header uses std::exchange without including it.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "../bench_args.h"
#include "Unit10.h"
#include "lmStreamdeckHost.h"
#include "tl_message_loop.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPresses = 1000;
constexpr int kWarmup = 50;

struct Engine {
  Engine() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 4);
    socklen_t len = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Engine() {
    if (peer >= 0) ::close(peer);
    ::close(listen_fd);
  }
  void Accept() { peer = ::accept(listen_fd, nullptr, nullptr); }
  // Reads until `line` has arrived; keep-alive lines are skipped.
  bool WaitFor(const std::string& line) {
    for (;;) {
      size_t p = pending.find(line);
      if (p != std::string::npos) {
        pending.erase(0, p + line.size());
        return true;
      }
      char buf[4096];
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  int listen_fd = -1;
  int peer = -1;
  uint16_t port = 0;
  std::string pending;
};

std::string KeyEvent(const char* event, uint16_t enginePort, const std::string& command) {
  nlohmann::json settings = {
      {"Hostname", "127.0.0.1"}, {"Port", std::to_string(enginePort)}, {"Command", command}};
  return nlohmann::json{{"event", event},
                        {"action", tl::THost::kActionId},
                        {"context", "bench-key"},
                        {"payload", {{"settings", settings}}}}
      .dump();
}

struct Result {
  double p50_us = 0, p99_us = 0;
};

Result Stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Plays the Stream Deck application for one client: accepts it, takes its
// first message (the registration, if any), then times the presses.
Result Measure(tcp::acceptor& acceptor, Engine& engine, const std::function<void()>& startClient,
               bool registers) {
  asio::io_context& io = static_cast<asio::io_context&>(acceptor.get_executor().context());
  (void)io;
  startClient();
  tcp::socket sock = acceptor.accept();
  sock.set_option(tcp::no_delay(true));
  websocket::stream<tcp::socket> ws(std::move(sock));
  websocket::permessage_deflate pmd;
  pmd.server_enable = true;
  ws.set_option(pmd);
  ws.accept();
  ws.text(true);
  if (registers) {
    beast::flat_buffer b;
    ws.read(b);
  }
  ws.write(asio::buffer(KeyEvent("willAppear", engine.port, "")));
  engine.Accept();
  std::vector<double> lat;
  for (int i = 0; i < kPresses + kWarmup; ++i) {
    std::string cmd = "GO " + std::to_string(i);
    std::string ev = KeyEvent("keyDown", engine.port, cmd);
    auto t0 = Clock::now();
    ws.write(asio::buffer(ev));
    if (!engine.WaitFor(cmd + "\r\n")) break;
    auto t1 = Clock::now();
    if (i >= kWarmup) lat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  beast::error_code ec;
  ws.close(websocket::close_code::normal, ec);
  return Stats(lat);
}

// The reference: read each event, write its command straight to TCP.
void Forwarder(uint16_t wsPort, uint16_t enginePort) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), wsPort));
  ws.next_layer().set_option(tcp::no_delay(true));
  websocket::permessage_deflate pmd;
  pmd.client_enable = true;
  ws.set_option(pmd);
  ws.handshake("localhost", "/");
  tcp::socket out(io);
  beast::flat_buffer b;
  for (;;) {
    beast::error_code ec;
    ws.read(b, ec);
    if (ec) break;
    auto j = nlohmann::json::parse(beast::buffers_to_string(b.data()), nullptr, false);
    b.consume(b.size());
    if (!out.is_open()) {
      out.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), enginePort));
      out.set_option(tcp::no_delay(true));
    }
    if (j.is_object() && j.value("event", "") == "keyDown") {
      std::string line = j["payload"]["settings"].value("Command", "") + "\r\n";
      asio::write(out, asio::buffer(line));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: bench_plugin_keypress  (no arguments)\n");
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t wsPort = acceptor.local_endpoint().port();

  // Ours: the host on a main loop of its own thread, with or without the
  // hidden main form beside it.
  auto measureOurs = [&](bool withMainForm) {
    Engine engine;
    win32::MessageLoop loop;
    std::thread loopThread([&] { loop.Run(); });
    std::unique_ptr<tl::THost> host;
    tl::TMainForm* mainForm = nullptr;
    Result r = Measure(
        acceptor, engine,
        [&] {
          loop.PostTask([&] {
            tl::THostSettings s;
            s.Host = "127.0.0.1";
            s.Port = wsPort;
            s.PluginUUID = "bench";
            s.RegisterEvent = "registerPlugin";
            s.WebSocket.Post = [&loop](std::function<void()> f) {
              return loop.PostTask(std::move(f));
            };
            host = std::make_unique<tl::THost>(s);
            if (withMainForm) mainForm = vcl::New<tl::TMainForm>(nullptr);
          });
        },
        true);
    std::promise<void> freed;
    loop.PostTask([&] {
      host.reset();
      if (mainForm) mainForm->Free();
      freed.set_value();
    });
    freed.get_future().wait();
    loop.Quit();
    loopThread.join();
    return r;
  };
  // Alternated rounds, so that drift of the machine's load hits both alike;
  // each variant reports its median round.
  constexpr int kRounds = 6;
  std::vector<Result> alone, beside;
  for (int round = 0; round < kRounds; ++round) {
    // Each variant goes first in every other round.
    if (round % 2 == 0) alone.push_back(measureOurs(false));
    beside.push_back(measureOurs(true));
    if (round % 2 == 1) alone.push_back(measureOurs(false));
  }
  auto median = [](std::vector<Result> v) {
    std::sort(v.begin(), v.end(),
              [](const Result& a, const Result& b) { return a.p50_us < b.p50_us; });
    Result m = v[v.size() / 2];
    std::sort(v.begin(), v.end(),
              [](const Result& a, const Result& b) { return a.p99_us < b.p99_us; });
    m.p99_us = v[v.size() / 2].p99_us;
    return m;
  };
  const Result ours = median(alone);
  const Result withForm = median(beside);

  // Reference: the minimal forwarder.
  Engine engineB;
  std::thread fwd;
  Result ref = Measure(
      acceptor, engineB, [&] { fwd = std::thread(Forwarder, wsPort, engineB.port); }, false);
  fwd.join();

  std::printf(
      "plugin_keypress: %d presses, keyDown sent -> command bytes at the engine (ours: median of "
      "%d rounds)\n",
      kPresses, kRounds);
  std::printf("  ours      p50 %8.1f us   p99 %8.1f us\n", ours.p50_us, ours.p99_us);
  std::printf("  ours+form p50 %8.1f us   p99 %8.1f us   (the hidden main form present)\n",
              withForm.p50_us, withForm.p99_us);
  std::printf("  forwarder p50 %8.1f us   p99 %8.1f us\n", ref.p50_us, ref.p99_us);
  std::printf("  ratio     p50 %8.2f      p99 %8.2f   (goal: p99 < 1000 us and ratio <= 1.3)\n",
              ours.p50_us / ref.p50_us, ours.p99_us / ref.p99_us);
  std::printf("  form/none p50 %8.2f      p99 %8.2f   (goal: no slower with the main form)\n",
              withForm.p50_us / ours.p50_us, withForm.p99_us / ours.p99_us);
  return 0;
}
