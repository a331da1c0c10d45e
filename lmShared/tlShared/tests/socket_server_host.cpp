// Runs a socket server of echo clients for the python peer: prints
// "port N", then one line per connect, disconnect and log text; the line
// "stop" (or the end of standard input) stops the server, which prints
// "stopped" once every client is gone.
//   socket_server_host [--timeout MS] [--sweep MS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "echo_client.h"
#include "tlSocketServer.h"

namespace {

std::mutex g_out;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out);
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t timeout = 60000;
  uint32_t sweep = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--timeout") == 0)
      timeout = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--sweep") == 0) sweep = static_cast<uint32_t>(std::atoi(argv[i + 1]));
  }
  tl::TSocketServer server;
  server.SetTimeoutSweepInterval(sweep);
  server.SetClientClass([timeout] {
    auto c = std::make_unique<tl::EchoClient>();
    c->SetTimeoutValue(timeout);
    return std::unique_ptr<tl::TSocketClient>(std::move(c));
  });
  server.SetOnClientConnect(
      [](tl::TSocketServer&, tl::TSocketClient& c) { Say("connect " + std::to_string(c.ID())); });
  server.SetOnClientDisconnect([](tl::TSocketServer&, tl::TSocketClient& c) {
    Say("disconnect " + std::to_string(c.ID()));
  });
  server.SetLogEvent([](tl::TSocketServer&, const std::string& msg) { Say("log " + msg); });
  if (!server.Start(0)) {
    Say("error " + server.LastError());
    return 1;
  }
  Say("port " + std::to_string(server.Port()));
  std::string line;
  while (std::getline(std::cin, line) && line != "stop") {
  }
  server.Stop();
  Say("stopped");
  return 0;
}
