// Base class of the outgoing connection objects: one socket, a reader thread
// that waits for data (5 s at a time by default) and calls the hooks, idle
// (NOOP) and send time-out checks, a synchronous or chained asynchronous
// connect, and registration with the one process-wide reconnect pool.
//
// A server (TSocketServer) makes one object per accepted connection and
// attaches the socket; such an object never connects, its reader runs on a
// thread of its own that frees the object when the connection ends.
//
// Lock order: the client's lock before the reconnect pool's lock.
// Derived classes that override hooks must call Shutdown() in their own
// destructor, so that no hook runs on a half-destroyed object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tlSocket.h"
#include "tl_sync.h"

namespace tl {

enum class TClientState : uint8_t {
  csConnected = 0,
  csResolving = 1,
  csConnecting = 2,
  csDisconnected = 3
};

class TReconnectPool;
class TConnectThread;
class TSocketReader;
class TSocketServer;

class TSocketClient {
 public:
  TSocketClient();
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // Synchronous connect; closes whatever connection exists first.
  bool ConnectTo(const std::string& host, uint16_t port);
  // Queues a connect on a chain of one-shot threads, run in the order made.
  void ConnectToAsync(const std::string& host, uint16_t port);
  // Ends the connection and waits for the reader. Never call it on the
  // reader thread of the same object.
  virtual void Close();
  // Withdraws the object from the reconnect pool; waits for a running pass.
  void AbortReconnect();
  // Ends a connect in progress on another thread at once and refuses every
  // later one: for an owner that is about to free the object.
  void AbortConnect();

  void Lock() { FLock.Enter(); }
  void UnLock() { FLock.Leave(); }
  // Enters the lock only when no other thread holds it.
  bool TryLock() { return FLock.TryEnter(); }
  void DisableTimeout() { FTimeoutDisabled.fetch_add(1); }
  void EnableTimeout() { FTimeoutDisabled.fetch_sub(1); }

  // Properties.
  uint32_t ID() const { return FID.load(); }
  TSocketServer* Server() const { return FServer; }
  TksSocket* Socket() const { return FSocket.load(); }
  TClientState State() const { return FState.load(); }
  std::string Host() const;
  uint16_t Port() const { return FPort.load(); }
  bool LowLatencyOverBandwidth() const { return FLowLatency.load(); }
  void SetLowLatencyOverBandwidth(bool v) { FLowLatency.store(v); }
  uint32_t TimeoutValue() const { return FTimeoutValue.load(); }
  void SetTimeoutValue(uint32_t v) { FTimeoutValue.store(v); }
  void* UserData() const { return FUserData.load(); }
  void SetUserData(void* p) { FUserData.store(p); }
  uint32_t NOOPInterval() const { return FNOOPInterval.load(); }
  void SetNOOPInterval(uint32_t v) { FNOOPInterval.store(v); }
  bool ReconnectOnFailure() const { return FReconnectOnFailure.load(); }
  void SetReconnectOnFailure(bool v) { FReconnectOnFailure.store(v); }
  uint32_t ReconnectInterval() const { return FReconnectInterval.load(); }
  // Ignores the current value and any value of 100 or less.
  void SetReconnectInterval(uint32_t v);
  bool RegisteredForReconnect() const { return FRegisteredForReconnect.load(); }
  uint32_t ReconnectAt() const { return FReconnectAt.load(); }
  uint32_t LastUsed() const { return FLastUsed.load(); }

  // Waits of the reader and the connect bound; tests shorten them.
  uint32_t ReaderWait() const { return FReaderWait.load(); }
  void SetReaderWait(uint32_t ms) { FReaderWait.store(ms); }
  uint32_t ConnectTimeout() const { return FConnectTimeout.load(); }
  void SetConnectTimeout(uint32_t ms) { FConnectTimeout.store(ms); }

 protected:
  virtual void DoReaderStart() {}
  virtual void DoAccepted() {}
  virtual void DoDisconnect() {}
  virtual void DoConnectFailure() {}
  virtual void DoResolveFailure() {}
  virtual void DoDataAvailable() {}
  virtual void DoTimeout() { Close(); }
  virtual void DoConnect() {}
  virtual void DoNOOP() {}
  virtual void DoReconnect() {}
  virtual void DoStateChanged(TClientState) {}
  virtual void DoSendTimeout() {}

  // Withdraws from the pool, closes, refuses further connect threads and
  // waits for the running ones. Idempotent; the destructor calls it too.
  void Shutdown();

  void SetState(TClientState state);
  void TouchLastUsed();
  void SetSendTimeout(uint32_t value);
  void ClearSendTimeout() { FSendTimeout.store(0); }
  void CreateReader();
  void StartReader();
  void RegisterReconnect();
  // Server side: takes the accepted socket, calls DoAccepted and prepares a
  // reader (not started) that frees this object when the connection ends.
  void AttachSocket(TSocketServer* server, std::unique_ptr<TksSocket> socket);

 private:
  friend class TReconnectPool;
  friend class TConnectThread;
  friend class TSocketReader;
  friend class TSocketServer;
  friend void RemoveFromReconnectPool(TSocketClient* client);

  // Terminated is null for a server-side reader, which nobody terminates: it
  // ends when the socket closes.
  void ReaderLoop(const TSocketReader* reader);
  // Body of a server-side reader thread; frees the object at its end.
  void RunServerReader();
  void IdleCheck();
  // Calls DoSendTimeout while a send has run past its time-out (until the
  // sender clears it); called by the reader and by a server's sweep.
  void CheckSendTimeout();
  TksSocket& EnsureSocket();

  std::atomic<uint32_t> FID{0};
  TSocketServer* FServer = nullptr;  // set once, before the reader starts
  bool FServerReaderPrepared = false;
  bool FServerReaderStarted = false;
  std::atomic<TksSocket*> FSocket{nullptr};  // created once, kept for the object's life
  std::atomic<TClientState> FState{TClientState::csDisconnected};
  std::atomic<uint32_t> FLastUsed{0};
  std::atomic<uint32_t> FTimeoutValue{60000};
  std::atomic<uint32_t> FNOOPInterval{10000};
  std::atomic<uint32_t> FSendTime{0};
  std::atomic<uint32_t> FSendTimeout{0};
  win32::CriticalSection FLock;
  std::mutex FReaderLock;  // guards FReader between connecting and closing threads
  std::unique_ptr<TSocketReader> FReader;
  std::atomic<int32_t> FTimeoutDisabled{0};
  std::atomic<void*> FUserData{nullptr};
  // Connect-thread chain, guarded by FConnectThreadMutex.
  bool FConnectThreadDisabled = false;
  TConnectThread* FConnectThread = nullptr;
  std::mutex FConnectThreadMutex;
  std::condition_variable FConnectThreadChanged;
  std::atomic<bool> FNoReconnect{false};
  std::atomic<bool> FReconnectOnFailure{false};
  std::atomic<bool> FRegisteredForReconnect{false};
  std::atomic<uint32_t> FReconnectInterval{2000};
  std::atomic<uint32_t> FReconnectAt{0};
  std::atomic<uint16_t> FPort{0};
  mutable std::mutex FHostLock;
  std::string FHost;
  std::atomic<bool> FLowLatency{true};
  std::atomic<bool> FConnectAborted{false};
  std::atomic<uint32_t> FReaderWait{5000};
  std::atomic<uint32_t> FConnectTimeout{20000};
  TReconnectPool* FPool = nullptr;  // the pool this object holds a reference on
};

// The process-wide reconnect pool, alive while any client exists.
// Acquire returns the pool that the reference holds.
TReconnectPool* AcquireReconnectPool();
void ReleaseReconnectPool();
// The pool in use, or null; for tests.
TReconnectPool* CurrentReconnectPool();
void RemoveFromReconnectPool(TSocketClient* client);

}  // namespace tl
