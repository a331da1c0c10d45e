// Tallyline connections: one TCP connection per engine host and port, shared
// by every key that names them. Each connection is a queue thread that sends
// the queued command lines, with a monitor thread that (re)connects while the
// link is down and sends the "noop" keep-alive while it is up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tlSocketClient.h"
#include "tl_sync.h"
#include "tl_thread.h"

namespace tl {

// Times of the connection rules, in ms; tests shorten them.
struct TConnectionTiming {
  uint32_t CheckInterval = 2500;    // monitor period
  uint32_t NOOPInterval = 15000;    // keep-alive spacing
  uint32_t MaxMessageAge = 3000;    // older queued commands are dropped
  uint32_t ConnectTimeout = 20000;  // bound of one connect attempt
  uint32_t ReaderWait = 5000;       // socket reader's wait per pass
};

// One outgoing command line.
class TMessage {
 public:
  explicit TMessage(std::string command) : FCommand(std::move(command)) {}
  uint32_t TickCount() const { return FTickCount; }
  const std::string& Command() const { return FCommand; }
  nlohmann::json ToJson() const;

 private:
  friend class TBaseConnection;
  uint32_t FTickCount = 0;  // set when queued
  std::string FCommand;
};

class TConnectionMonitor : public win32::Thread {
 public:
  explicit TConnectionMonitor(uint32_t interval) : FInterval(interval) {
    set_name("ConnectionMonitor");
  }
  // Waits for a check in progress.
  ~TConnectionMonitor() override;
  void SetOnCheck(std::function<void()> f) { FOnCheck = std::move(f); }

 protected:
  void Execute() override;

 private:
  win32::Event FWaitEvent{win32::Event::Reset::kAuto};
  std::function<void()> FOnCheck;
  const uint32_t FInterval;
};

class TBaseConnection : public win32::Thread {
 public:
  TBaseConnection(const std::string& context, const TConnectionTiming& timing);
  ~TBaseConnection() override;

  // Any thread; never waits for the network. The connection owns Msg.
  void QueueMessage(std::unique_ptr<TMessage> msg);
  void SignalEvent() { FEvent.Set(); }
  void StartMonitor();
  void StopMonitor();
  void AddContext(const std::string& context);
  void RemoveContext(const std::string& context);
  bool NoContext() const { return FContexts.empty(); }
  bool HasContext(const std::string& context) const;
  const std::vector<std::string>& Contexts() const { return FContexts; }

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& h) { FHost = h; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t p) { FPort = p; }
  size_t QueuedCount();

  virtual void Check() {}
  // False when the command did not go out (no link, or the write failed).
  virtual bool Send(TMessage& msg) = 0;
  virtual bool IsConnected() = 0;

 protected:
  void Execute() override;
  // Ends the queue thread: no Send runs once this has returned.
  void StopQueueThread();
  const TConnectionTiming FTiming;

 private:
  std::vector<std::unique_ptr<TMessage>> FMessages;  // oldest first
  win32::Event FEvent{win32::Event::Reset::kAuto};
  std::mutex FLock;  // guards FMessages
  std::string FHost;
  int32_t FPort = 0;
  std::unique_ptr<TConnectionMonitor> FMonitor;
  std::vector<std::string> FContexts;  // case-insensitive, no duplicates
};

class TTallylineClient : public TSocketClient {
 public:
  ~TTallylineClient() override;
  void SetOnConnect(std::function<void()> f) { FOnConnect = std::move(f); }

 protected:
  void DoDataAvailable() override;
  void DoConnect() override;

 private:
  std::function<void()> FOnConnect;
};

class TTallylineConnection : public TBaseConnection {
 public:
  TTallylineConnection(const std::string& context, const TConnectionTiming& timing = {});
  ~TTallylineConnection() override;

  bool IsConnected() override;
  bool Send(TMessage& msg) override;
  void Check() override;
  TTallylineClient& Client() { return *FClient; }

 private:
  void ClientConnect();

  std::atomic<uint32_t> FLastNOOP{0};
  std::unique_ptr<TTallylineClient> FClient;
  // Serialises Send, the keep-alive and the reconnect on the client's socket.
  std::mutex FSocketLock;
};

class TConnectionManager {
 public:
  explicit TConnectionManager(const TConnectionTiming& timing = {}) : FTiming(timing) {}
  ~TConnectionManager();

  // The connection for Host and Port, with Context moved into it (out of
  // every other); created and started when none exists yet.
  TBaseConnection* AddConnection(const std::string& context, const std::string& host, int32_t port);
  // Takes Context out of every connection and frees those left without one.
  void RemoveContext(const std::string& context);

  size_t Count();
  nlohmann::json ToJson();

 private:
  const TConnectionTiming FTiming;
  std::mutex FLock;
  std::vector<std::unique_ptr<TBaseConnection>> FConnections;
};

// Host names compare without regard to the case of A to Z.
bool SameHost(const std::string& a, const std::string& b);

}  // namespace tl
