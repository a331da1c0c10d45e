// Listening side of the connection classes: accepts TCP connections on its
// own thread, makes one TSocketClient (of a configurable class) per accepted
// socket, numbers and lists them, reports state, client count, connects and
// disconnects through events, and once a second closes clients that have been
// idle longer than their TimeoutValue.
//
// Lock order: the server's lock before a client's lock. The count and
// connect/disconnect events run under the server's lock, on the accept
// thread or on a client's reader thread; handlers must not wait for those.
//
// A class that derives from TSocketServer and overrides hooks must call
// Shutdown() in its own destructor, so that no sweep runs on a
// half-destroyed object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tlSocketClient.h"
#include "tl_sync.h"

namespace tl {

enum class TSocketServerMonitoredState : uint8_t {
  sssDisabled = 0,
  sssStarted = 1,
  sssListening = 2,
  sssTerminated = 3
};

class TSocketServer;

// Makes the object for an accepted connection (the class reference).
using TSocketClientClass = std::function<std::unique_ptr<TSocketClient>()>;
template <class T>
TSocketClientClass ClientClassOf() {
  return [] { return std::unique_ptr<TSocketClient>(new T()); };
}

using TOnSocketServerMonitoredStateChanged =
    std::function<void(TSocketServerMonitoredState state, const std::string& lastError)>;
using TOnSocketServerMonitoredClientCountChanged = std::function<void(int32_t clientCount)>;
using TClientEvent = std::function<void(TSocketServer& server, TSocketClient& client)>;

class TServerThread;
class TTimeoutThread;

class TSocketServer {
 public:
  using TLogEvent = std::function<void(TSocketServer& sender, const std::string& logMsg)>;

  explicit TSocketServer(bool lowLatency = true);
  virtual ~TSocketServer();
  TSocketServer(const TSocketServer&) = delete;
  TSocketServer& operator=(const TSocketServer&) = delete;

  // Stops a running server first; listens on all interfaces, with the
  // system's largest backlog so that a burst of connections is not dropped
  // while the accept thread catches up. Port 0 takes a free port, which
  // Port() then reads.
  bool Start(uint16_t port);
  // Ends the accept thread, closes every client and returns once all their
  // readers have ended and freed them.
  void Stop();
  bool Running() const;

  void Lock() { FLock.Enter(); }
  void UnLock() { FLock.Leave(); }

  void Log(const std::string& msg) { DoLog(msg); }
  void VerboseLog(const std::string& msg) {
    if (FVerboseLogging.load()) Log(msg);
  }

  // Called by the accept thread and by a client's reader or destructor.
  void AddClient(TSocketClient* client);
  void RemoveClient(TSocketClient* client);

  // Properties. Set the events before Start.
  void SetClientClass(TSocketClientClass c);
  void SetOnClientConnect(TClientEvent e) { FOnClientConnect = std::move(e); }
  void SetOnClientDisconnect(TClientEvent e) { FOnClientDisconnect = std::move(e); }
  void SetOnMonitoredStateChanged(TOnSocketServerMonitoredStateChanged e) {
    FOnMonitoredStateChanged = std::move(e);
  }
  void SetOnMonitoredClientCountChanged(TOnSocketServerMonitoredClientCountChanged e) {
    FOnMonitoredClientCountChanged = std::move(e);
  }
  void SetLogEvent(TLogEvent e) { FOnLog = std::move(e); }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t t) { FTag = t; }
  uint16_t Port() const { return FPort.load(); }
  bool VerboseLogging() const { return FVerboseLogging.load(); }
  void SetVerboseLogging(bool v) { FVerboseLogging.store(v); }
  int32_t ClientCount() const { return FClientCount.load(); }
  std::string LastError() const;

  // Period of the idle sweep in ms (1000); tests shorten it. A new period
  // takes effect at once, not after the wait in progress.
  uint32_t TimeoutSweepInterval() const { return FSweepInterval.load(); }
  void SetTimeoutSweepInterval(uint32_t ms);

 protected:
  virtual void DoLog(const std::string& msg);
  // Called once per sweep under the server's lock, before the clients are
  // examined.
  virtual void DoTimeoutSweep() {}

  // Stops the server and ends the time-out thread for good. Idempotent; the
  // destructor calls it too.
  void Shutdown();

  // The list entry at index; call under Lock.
  TSocketClient* GetClient(int32_t index) const { return FClients[static_cast<size_t>(index)]; }

 private:
  friend class TServerThread;
  friend class TTimeoutThread;
  friend class TSocketClient;

  void ReportState(TSocketServerMonitoredState state);
  void SetLastError(const std::string& text);
  // Accept thread: makes, lists and starts the object for one accepted
  // socket; one whose set-up fails is closed and freed, never listed.
  void ServeAccepted(std::unique_ptr<TksSocket> socket);
  void TimeoutSweep();
  // Server-side readers in flight, so that Stop and the destructor outlive
  // the last of them.
  void ReaderStarting();
  void ReaderEnded();

  uint32_t FClientIDCounter = 0;
  mutable std::mutex FThreadLock;  // guards FServerThread
  std::unique_ptr<TServerThread> FServerThread;
  std::vector<TSocketClient*> FClients;
  std::atomic<int32_t> FClientCount{0};
  mutable win32::CriticalSection FLock;
  TSocketClientClass FClientClass;
  TClientEvent FOnClientConnect;
  TClientEvent FOnClientDisconnect;
  std::mutex FMonitorLock;  // guards the FTimeOutMonitor pointer
  std::unique_ptr<TTimeoutThread> FTimeOutMonitor;
  TOnSocketServerMonitoredStateChanged FOnMonitoredStateChanged;
  TOnSocketServerMonitoredClientCountChanged FOnMonitoredClientCountChanged;
  intptr_t FTag = 0;
  mutable std::mutex FLastErrorLock;
  std::string FLastError;
  std::atomic<uint16_t> FPort{0};
  bool FLowLatency;
  TLogEvent FOnLog;
  std::atomic<bool> FVerboseLogging{false};
  std::atomic<uint32_t> FSweepInterval{1000};
  std::mutex FReadersLock;
  std::condition_variable FReadersDone;
  int32_t FReaders = 0;
};

}  // namespace tl
