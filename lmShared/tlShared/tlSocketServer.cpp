#include "tlSocketServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "tlSocketErrors.h"
#include "tlWinsockTools.h"
#include "tl_thread.h"
#include "tl_tick.h"

namespace tl {

namespace {
// Back-off after a failed accept: starts short, doubles, stays bounded so a
// server out of descriptors recovers soon after one is free.
constexpr uint32_t kAcceptBackoffFirstMs = 10;
constexpr uint32_t kAcceptBackoffMaxMs = 250;

// Accept errors that mean the listener itself is gone or unusable; every
// other failure (descriptor or memory exhaustion, a connection that reset
// before it was taken, network errors) passes and is retried.
bool ListenerFailed(int32_t code) {
  switch (code) {
    case kWSAEBADF:
    case kWSAEINVAL:
    case kWSAENOTSOCK:
    case kWSAEOPNOTSUPP:
    case kWSAEFAULT:
      return true;
    default:
      return false;
  }
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

// ---------------------------------------------------------------- accept thread

class TServerThread : public win32::Thread {
 public:
  TServerThread(TSocketServer& server, std::unique_ptr<TksSocket> socket)
      : FSocket(std::move(socket)), FServer(server) {
    set_name("SocketServer");
    // A spare descriptor: spent to take and drop a pending connection when
    // the process has none left, so the listener does not stay readable.
    FReserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Start();
  }
  ~TServerThread() override {
    Stop();
    Join();
    if (FReserve >= 0) ::close(FReserve);
  }

  // Ends the blocking accept: the listener's shutdown wakes it.
  void Stop() {
    Terminate();
    FSocket->Close();
    FWake.Set();
  }

 protected:
  void Execute() override;

 private:
  void OutOfDescriptors();

  std::unique_ptr<TksSocket> FSocket;
  TSocketServer& FServer;
  int FReserve = -1;
  win32::Event FWake{win32::Event::Reset::kManual};
};

void TServerThread::OutOfDescriptors() {
  if (FReserve >= 0) {
    ::close(FReserve);
    FReserve = -1;
  }
  FSocket->DropPendingConnection();
  FReserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void TServerThread::Execute() {
  FServer.ReportState(TSocketServerMonitoredState::sssListening);
  uint32_t backoff = 0;
  while (!Terminated() && !FSocket->Error()) {
    try {
      FServer.VerboseLog("Waiting for a infoduct client to connect...");
      std::unique_ptr<TksSocket> accepted = FSocket->AcceptSocket();
      if (Terminated()) break;  // an accepted socket closes with its object
      if (accepted) {
        backoff = 0;
        FServer.ServeAccepted(std::move(accepted));
        continue;
      }
      const int32_t code = FSocket->LastError();
      FServer.Log("*Error, accept didn't return a client: " + std::to_string(code));
      if (ListenerFailed(code)) continue;  // the recorded error ends the loop
      if (code == kWSAEMFILE) OutOfDescriptors();
      FSocket->SetLastError(0);
      backoff = backoff == 0 ? kAcceptBackoffFirstMs : std::min(backoff * 2, kAcceptBackoffMaxMs);
      FWake.Wait(backoff);
    } catch (...) {
      FServer.Log("Exception in accept loop: " + ExceptionText(std::current_exception()));
    }
  }
  FServer.ReportState(TSocketServerMonitoredState::sssTerminated);
  if (Terminated())
    FServer.VerboseLog("Shutting down socket server.");
  else
    FServer.VerboseLog("Socket Server shutting down for error: " + FServer.LastError());
}

// ---------------------------------------------------------------- time-out thread

class TTimeoutThread : public win32::Thread {
 public:
  explicit TTimeoutThread(TSocketServer& server) : FServer(server) { set_name("SocketTimeouts"); }
  ~TTimeoutThread() override {
    Terminate();
    FEvent.Set();
    Join();
  }
  // Ends the wait in progress early (the sweep then runs once).
  void Wake() { FEvent.Set(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      FEvent.Wait(FServer.TimeoutSweepInterval());
      if (!Terminated()) FServer.TimeoutSweep();
    }
  }

 private:
  TSocketServer& FServer;
  win32::Event FEvent{win32::Event::Reset::kAuto};
};

// ---------------------------------------------------------------- server

TSocketServer::TSocketServer(bool lowLatency)
    : FClientClass(ClientClassOf<TSocketClient>()), FLowLatency(lowLatency) {
  FTimeOutMonitor = std::make_unique<TTimeoutThread>(*this);
  FTimeOutMonitor->Start();
}

TSocketServer::~TSocketServer() {
  Shutdown();
  // Objects freed by their readers after Stop (none normally) are waited for.
  std::unique_lock<std::mutex> l(FReadersLock);
  FReadersDone.wait(l, [this] { return FReaders == 0; });
}

void TSocketServer::Shutdown() {
  Stop();
  std::unique_ptr<TTimeoutThread> monitor;
  {
    std::lock_guard<std::mutex> g(FMonitorLock);
    monitor = std::move(FTimeOutMonitor);
  }
  monitor.reset();  // joins the thread
}

void TSocketServer::DoLog(const std::string& msg) {
  if (FOnLog) FOnLog(*this, msg);
}

std::string TSocketServer::LastError() const {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  return FLastError;
}

void TSocketServer::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  FLastError = text;
}

void TSocketServer::ReportState(TSocketServerMonitoredState state) {
  if (FOnMonitoredStateChanged) FOnMonitoredStateChanged(state, LastError());
}

void TSocketServer::SetTimeoutSweepInterval(uint32_t ms) {
  FSweepInterval.store(ms);
  std::lock_guard<std::mutex> g(FMonitorLock);
  if (FTimeOutMonitor) FTimeOutMonitor->Wake();
}

void TSocketServer::SetClientClass(TSocketClientClass c) {
  std::lock_guard<win32::CriticalSection> g(FLock);
  FClientClass = std::move(c);
}

bool TSocketServer::Start(uint16_t port) {
  Stop();
  ReportState(TSocketServerMonitoredState::sssStarted);
  FPort.store(port);
  auto socket = std::make_unique<TksSocket>();
  socket->SetLowLatencyOverBandWidth(FLowLatency);
  socket->SetReuseAddress(true);
  socket->SetPort(port);
  if (!socket->CreateSocket()) {
    SetLastError("error creating socket");
  } else if (!socket->Bind()) {
    SetLastError("unable to bind socket to port");
  } else if (!socket->Listen(SOMAXCONN)) {
    SetLastError("unable to set socket to listen");
  } else {
    FPort.store(socket->Port());
    std::lock_guard<std::mutex> g(FThreadLock);
    FServerThread = std::make_unique<TServerThread>(*this, std::move(socket));
    return true;
  }
  socket.reset();
  ReportState(TSocketServerMonitoredState::sssTerminated);
  return false;
}

bool TSocketServer::Running() const {
  std::lock_guard<std::mutex> g(FThreadLock);
  return FServerThread && !FServerThread->Terminated();
}

void TSocketServer::Stop() {
  std::lock_guard<std::mutex> g(FThreadLock);
  if (FServerThread) {
    FServerThread->Stop();
    FServerThread->Join();
    {
      std::lock_guard<win32::CriticalSection> l(FLock);
      for (TSocketClient* c : FClients) c->Close();
    }
    // Each reader leaves the list and frees its object as its socket closes.
    {
      std::unique_lock<std::mutex> l(FReadersLock);
      FReadersDone.wait(l, [this] { return FReaders == 0; });
    }
    FServerThread.reset();
    ReportState(TSocketServerMonitoredState::sssDisabled);
  }
  std::lock_guard<win32::CriticalSection> l(FLock);
  FClientIDCounter = 1;
}

void TSocketServer::ServeAccepted(std::unique_ptr<TksSocket> socket) {
  const std::string address = IPToString(socket->RemoteAddress());
  VerboseLog("Accepted socket connection from " + address +
             ". Total: " + std::to_string(ClientCount() + 1) + " connected clients.");
  std::unique_ptr<TSocketClient> client;
  try {
    TSocketClientClass make;
    {
      std::lock_guard<win32::CriticalSection> g(FLock);
      make = FClientClass;
    }
    client = make();
    try {
      client->AttachSocket(this, std::move(socket));
    } catch (...) {
      Log("Exception during client initialization: " + ExceptionText(std::current_exception()));
      return;  // the object closes its socket as it goes
    }
    VerboseLog("Adding client to server: " + address);
    AddClient(client.get());
    VerboseLog("Starting client reader: " + address);
    client->StartReader();
    client.release();  // the reader frees it now
  } catch (...) {
    Log("Exception while starting the client: " + ExceptionText(std::current_exception()));
    // Off the list before it is freed, so the sweep never meets it half gone.
    if (client) RemoveClient(client.get());
  }
}

void TSocketServer::AddClient(TSocketClient* client) {
  std::lock_guard<win32::CriticalSection> g(FLock);
  if (FClientIDCounter == 0) FClientIDCounter = 1;
  client->FID.store(FClientIDCounter++);
  FClients.push_back(client);
  FClientCount.store(static_cast<int32_t>(FClients.size()));
  if (FOnMonitoredClientCountChanged) FOnMonitoredClientCountChanged(ClientCount());
  if (FOnClientConnect) {
    try {
      FOnClientConnect(*this, *client);
    } catch (...) {
    }
  }
}

void TSocketServer::RemoveClient(TSocketClient* client) {
  std::lock_guard<win32::CriticalSection> g(FLock);
  auto it = std::find(FClients.begin(), FClients.end(), client);
  if (it == FClients.end()) return;
  FClients.erase(it);
  FClientCount.store(static_cast<int32_t>(FClients.size()));
  // Called from a reader or a destructor: a handler's exception has nowhere
  // to go and must not end the program.
  try {
    if (FOnMonitoredClientCountChanged) FOnMonitoredClientCountChanged(ClientCount());
  } catch (...) {
  }
  try {
    if (FOnClientDisconnect) FOnClientDisconnect(*this, *client);
  } catch (...) {
  }
}

void TSocketServer::TimeoutSweep() {
  std::lock_guard<win32::CriticalSection> g(FLock);
  try {
    DoTimeoutSweep();
    const uint32_t now = win32::GetTickCount();
    for (TSocketClient* c : FClients) {
      // A send in progress holds the client's lock: its time-out is checked
      // without that lock (a reader that never reads would block the sweep).
      c->CheckSendTimeout();
      if (c->FTimeoutDisabled.load() >= 1) continue;
      if (win32::TickDiff(c->LastUsed(), now) <= c->TimeoutValue()) continue;
      std::lock_guard<win32::CriticalSection> cl(c->FLock);
      try {
        c->DoTimeout();
      } catch (...) {
      }
    }
  } catch (...) {
    // Ends this sweep only.
  }
}

void TSocketServer::ReaderStarting() {
  std::lock_guard<std::mutex> g(FReadersLock);
  ++FReaders;
}

void TSocketServer::ReaderEnded() {
  std::lock_guard<std::mutex> g(FReadersLock);
  if (--FReaders == 0) FReadersDone.notify_all();
}

}  // namespace tl
