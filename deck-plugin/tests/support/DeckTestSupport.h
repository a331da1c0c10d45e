// Test fixtures of the plug-in: a WebSocket server playing the Stream Deck
// application, a TCP listener playing the engine, a main loop on its own
// thread and a capture of the log entries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tlSocket.h"
#include "tl_message_loop.h"
#include "wait_until.h"

namespace decktest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::WaitUntil;

// A fresh temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Starts the process-wide logger into a temporary folder and records every
// entry as the log thread writes it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Entries();
  int Count(const std::string& exact);
  int CountPrefix(const std::string& prefix);
  bool WaitFor(const std::string& exact, int count = 1,
               std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  bool WaitForPrefix(const std::string& prefix, int count = 1,
                     std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  const std::string& Folder() const { return FDir.Path(); }

 private:
  TempDir FDir;
  std::mutex FMutex;
  std::vector<std::string> FEntries;
};

// The main loop on a thread of its own; Call runs a function there and waits.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  win32::MessageLoop& Loop() { return FLoop; }
  bool Post(std::function<void()> f) { return FLoop.PostTask(std::move(f)); }
  template <class F>
  auto Call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    FLoop.PostTask([&task] { task(); });
    return fut.get();
  }

 private:
  win32::MessageLoop FLoop;
  std::thread FThread;
};

// Keeps a loopback port while nothing listens on it: bound but never
// listening, so a connect is refused and no other socket is handed the port.
class PortHold {
 public:
  PortHold() = default;
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  ~PortHold() { Release(); }
  bool Take(uint16_t port);
  void Release();

 private:
  int FFd = -1;
};

// The engine: accepts on 127.0.0.1 (free port) and collects bytes.
class EngineListener {
 public:
  EngineListener();
  uint16_t Port() const { return FListener.Port(); }
  // Accepts the next connection (waits up to limit).
  bool Accept(std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  // Reads until the received text holds `count` occurrences of `text`.
  bool WaitForText(const std::string& text, int count = 1,
                   std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  std::string Received() const { return FReceived; }
  void ClearReceived() { FReceived.clear(); }
  tl::TksSocket* Peer() { return FPeer.get(); }
  void DropPeer() { FPeer.reset(); }
  // Stops listening (a later connect is refused) or listens again on the
  // same port, which stays this test's in between.
  bool StopListening();
  bool ListenAgain();
  int Accepted() const { return FAccepted; }

 private:
  tl::TksSocket FListener;
  PortHold FHold;
  std::unique_ptr<tl::TksSocket> FPeer;
  std::string FReceived;
  uint16_t FPort = 0;
  int FAccepted = 0;
};

// The Stream Deck application: a WebSocket server on 127.0.0.1.
class WsTestServer {
 public:
  WsTestServer();
  ~WsTestServer();
  uint16_t Port() const { return FPort; }
  // Next text message received since the last call (in order).
  bool NextMessage(std::string& out,
                   std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  // Waits for a message that satisfies pred, skipping others.
  bool WaitMessage(const std::function<bool(const std::string&)>& pred, std::string* out = nullptr,
                   std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit);
  void Send(const std::string& text);
  // Sessions accepted so far (handshakes done).
  int Sessions() const;
  // Whether the last handshake offered permessage-deflate.
  bool DeflateOffered() const;
  // Closes the listener and the session; Start listens again on the port,
  // which stays this test's in between.
  bool Stop();
  void Start();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  uint16_t FPort = 0;
};

}  // namespace decktest
