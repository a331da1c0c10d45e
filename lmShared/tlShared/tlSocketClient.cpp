#include "tlSocketClient.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tlSocketErrors.h"
#include "tlSocketServer.h"
#include "tlWinsockTools.h"
#include "tl_thread.h"
#include "tl_tick.h"

namespace tl {

// ---------------------------------------------------------------- reader

class TSocketReader : public win32::Thread {
 public:
  explicit TSocketReader(TSocketClient& client) : FClient(client) { set_name("SocketReader"); }
  ~TSocketReader() override { Join(); }

 protected:
  void Execute() override { FClient.ReaderLoop(this); }

 private:
  TSocketClient& FClient;
};

// ---------------------------------------------------------------- reconnect pool

// Hooks run outside the pool's lock (so a hook may reconnect, close and
// register again without lock-order trouble); Remove waits until a hook that
// is running for the same client has returned, so a client being destroyed
// never meets a late DoReconnect.
class TReconnectPool : public win32::Thread {
 public:
  TReconnectPool() {
    set_name("ReconnectPool");
    Start();
  }
  ~TReconnectPool() override {
    Terminate();
    {
      std::lock_guard<std::mutex> g(FLock);
      FItems.clear();
    }
    FIdleEvent.Set();
    FEvent.Set();
    Join();
  }

  // Registers the client unless it is registered already; the test, the
  // reconnect time and the append are one step under the lock.
  void Add(TSocketClient* client, uint32_t interval) {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (client->FRegisteredForReconnect.load()) return;
      client->FReconnectAt.store(win32::GetTickCount() + interval);
      client->FRegisteredForReconnect.store(true);
      FItems.push_back(client);
    }
    FIdleEvent.Set();
  }

  void Remove(TSocketClient* client) {
    std::unique_lock<std::mutex> l(FLock);
    auto it = std::find(FItems.begin(), FItems.end(), client);
    if (it != FItems.end()) FItems.erase(it);
    client->FRegisteredForReconnect.store(false);
    if (win32::CurrentThreadId() != Id()) FIdle.wait(l, [&] { return FRunning != client; });
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      FIdleEvent.Wait();
      while (!Terminated()) {
        uint32_t now = win32::GetTickCount();
        uint32_t smallest = 2147483647u;
        {
          std::lock_guard<std::mutex> g(FLock);
          for (TSocketClient* c : FItems)
            smallest = std::min(smallest, win32::TickDiff(c->FReconnectAt.load(), now));
        }
        if (!Terminated() && smallest < 2147483647u) {
          FEvent.Wait(smallest + 1);
          if (!Terminated()) RunDue(win32::GetTickCount());
        }
        std::lock_guard<std::mutex> g(FLock);
        if (FItems.empty()) break;
      }
    }
  }

 private:
  // From the last entry to the first, each client whose time has come leaves
  // the list and gets DoReconnect. Entries a hook appends wait for the next
  // pass.
  void RunDue(uint32_t now) {
    std::unique_lock<std::mutex> l(FLock);
    size_t i = FItems.size();
    while (i-- > 0 && !Terminated()) {
      if (i >= FItems.size()) {
        i = FItems.size();
        continue;
      }
      TSocketClient* c = FItems[i];
      if (static_cast<int32_t>(now - c->FReconnectAt.load()) < 0) continue;
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
      c->FRegisteredForReconnect.store(false);
      FRunning = c;
      l.unlock();
      try {
        c->DoReconnect();
      } catch (...) {
      }
      l.lock();
      FRunning = nullptr;
      FIdle.notify_all();
    }
  }

  std::vector<TSocketClient*> FItems;
  TSocketClient* FRunning = nullptr;
  std::condition_variable FIdle;
  win32::Event FIdleEvent{win32::Event::Reset::kAuto};
  win32::Event FEvent{win32::Event::Reset::kAuto};
  std::mutex FLock;
};

namespace {
// Creation and release of the pool happen under this one mutex.
std::mutex g_poolMutex;
TReconnectPool* g_pool = nullptr;
int32_t g_poolRefCount = 0;
}  // namespace

TReconnectPool* AcquireReconnectPool() {
  std::lock_guard<std::mutex> g(g_poolMutex);
  if (++g_poolRefCount == 1) g_pool = new TReconnectPool();
  return g_pool;
}

void ReleaseReconnectPool() {
  TReconnectPool* doomed = nullptr;
  std::lock_guard<std::mutex> g(g_poolMutex);
  if (--g_poolRefCount == 0) {
    doomed = g_pool;
    g_pool = nullptr;
    delete doomed;
  }
}

TReconnectPool* CurrentReconnectPool() {
  std::lock_guard<std::mutex> g(g_poolMutex);
  return g_pool;
}

void RemoveFromReconnectPool(TSocketClient* client) {
  // The client holds a reference on its pool, so the pool outlives this call.
  if (client && client->FPool) client->FPool->Remove(client);
}

// ---------------------------------------------------------------- connect chain

class TConnectThread {
 public:
  TConnectThread(TSocketClient& client, std::string host, uint16_t port, TConnectThread* previous)
      : FClient(client), FHost(std::move(host)), FPort(port), FPreviousThread(previous) {
    // Called under the client's chain mutex.
    if (previous) previous->FNextThread = this;
  }

  void Start() {
    std::thread([this] { Run(); }).detach();
  }

 private:
  void Run() {
    win32::SetCurrentThreadName("ConnectThread");
    try {
      FClient.Close();
    } catch (...) {
    }
    {
      std::unique_lock<std::mutex> l(FClient.FConnectThreadMutex);
      FClient.FConnectThreadChanged.wait(l, [this] { return FPreviousThread == nullptr; });
    }
    try {
      FClient.ConnectTo(FHost, FPort);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> g(FClient.FConnectThreadMutex);
      if (FNextThread)
        FNextThread->FPreviousThread = nullptr;
      else
        FClient.FConnectThread = nullptr;
      // Notify under the mutex: once it is released, the client may be freed.
      FClient.FConnectThreadChanged.notify_all();
    }
    delete this;
  }

  TSocketClient& FClient;
  std::string FHost;
  uint16_t FPort;
  TConnectThread* FPreviousThread;  // guarded by the client's chain mutex
  TConnectThread* FNextThread = nullptr;
};

// ---------------------------------------------------------------- client

TSocketClient::TSocketClient() {
  TouchLastUsed();
  FPool = AcquireReconnectPool();
}

TSocketClient::~TSocketClient() {
  Shutdown();
  // Normally the reader has taken the object off the list already; one freed
  // any other way (a failed set-up) leaves it here.
  if (FServer) FServer->RemoveClient(this);
  delete FSocket.exchange(nullptr);
  ReleaseReconnectPool();
}

void TSocketClient::Shutdown() {
  // Runs in destructors: a hook's exception (from the state change that
  // Close reports) must not escape, and must not skip the later steps.
  auto guarded = [](auto step) {
    try {
      step();
    } catch (...) {
    }
  };
  AbortReconnect();
  guarded([this] { Close(); });
  {
    std::unique_lock<std::mutex> l(FConnectThreadMutex);
    FConnectThreadDisabled = true;
    FConnectThreadChanged.wait(l, [this] { return FConnectThread == nullptr; });
  }
  // A connect thread may have connected (and registered) before it ended.
  guarded([this] { Close(); });
  AbortReconnect();
}

std::string TSocketClient::Host() const {
  std::lock_guard<std::mutex> g(FHostLock);
  return FHost;
}

void TSocketClient::SetReconnectInterval(uint32_t v) {
  if (v == FReconnectInterval.load() || v <= 100) return;
  FReconnectInterval.store(v);
}

void TSocketClient::SetState(TClientState state) {
  if (FState.exchange(state) != state) DoStateChanged(state);
}

void TSocketClient::TouchLastUsed() {
  FLastUsed.store(win32::GetTickCount());
}

void TSocketClient::SetSendTimeout(uint32_t value) {
  FSendTime.store(win32::GetTickCount());
  FSendTimeout.store(value);
}

TksSocket& TSocketClient::EnsureSocket() {
  TksSocket* s = FSocket.load();
  if (!s) {
    s = new TksSocket();
    FSocket.store(s);
  }
  return *s;
}

bool TSocketClient::ConnectTo(const std::string& host, uint16_t port) {
  if (FServer) return false;  // server-side objects never connect
  Close();
  FNoReconnect.store(false);
  {
    std::lock_guard<std::mutex> g(FHostLock);
    FHost = host;
  }
  FPort.store(port);
  SetState(TClientState::csResolving);
  uint32_t address = 0;
  if (FConnectAborted.load() || ResolveHostAddress(host, address) != 0) {
    SetState(TClientState::csDisconnected);
    DoResolveFailure();
    DoConnectFailure();
    RegisterReconnect();
    return false;
  }
  // One socket object for the client's life: a reconnect renews its handle,
  // so other threads never see the object itself go away.
  TksSocket& socket = EnsureSocket();
  socket.SetLowLatencyOverBandWidth(FLowLatency.load());
  socket.SetConnectTimeout(FConnectTimeout.load());
  socket.CreateSocket();
  SetState(TClientState::csConnecting);
  // AbortConnect sets the flag before it closes the socket: either we see
  // the flag here, or the close ends the connect below.
  bool ok = !FConnectAborted.load() && socket.ConnectTo(address, port);
  if (ok) {
    SetState(TClientState::csConnected);
    CreateReader();
    StartReader();
    DoConnect();
    return true;
  }
  socket.Close();
  SetState(TClientState::csDisconnected);
  DoConnectFailure();
  RegisterReconnect();
  return false;
}

void TSocketClient::AbortConnect() {
  FConnectAborted.store(true);
  if (TksSocket* s = FSocket.load()) s->Close();
}

void TSocketClient::ConnectToAsync(const std::string& host, uint16_t port) {
  std::lock_guard<std::mutex> g(FConnectThreadMutex);
  if (FConnectThreadDisabled) return;
  auto* t = new TConnectThread(*this, host, port, FConnectThread);
  FConnectThread = t;
  t->Start();
}

void TSocketClient::CreateReader() {
  std::lock_guard<std::mutex> g(FReaderLock);
  if (!FReader) FReader = std::make_unique<TSocketReader>(*this);
}

void TSocketClient::StartReader() {
  if (FServer) {
    if (!FServerReaderPrepared || FServerReaderStarted) return;
    // The server counts the reader before it runs, so that its Stop waits
    // for the object's end; a thread that cannot be made is uncounted again.
    // Once the thread runs, the object may be gone at any moment: nothing
    // here touches it after the thread is made.
    TSocketServer* server = FServer;
    FServerReaderStarted = true;
    server->ReaderStarting();
    try {
      std::thread([this] { RunServerReader(); }).detach();
    } catch (...) {
      FServerReaderStarted = false;
      server->ReaderEnded();
      throw;
    }
    return;
  }
  std::lock_guard<std::mutex> g(FReaderLock);
  if (FReader && !FReader->Started()) FReader->Start();
}

void TSocketClient::AttachSocket(TSocketServer* server, std::unique_ptr<TksSocket> socket) {
  FServer = server;
  delete FSocket.exchange(socket.release());
  DoAccepted();
  FServerReaderPrepared = true;
}

void TSocketClient::RunServerReader() {
  win32::SetCurrentThreadName("SocketReader");
  TSocketServer* server = FServer;
  ReaderLoop(nullptr);
  // Off the list first, so that the time-out sweep never meets an object
  // whose destruction has begun; then free it and let a waiting Stop go on.
  server->RemoveClient(this);
  delete this;
  server->ReaderEnded();
}

void TSocketClient::Close() {
  FNoReconnect.store(true);
  if (FServer) {
    // Server side: the closed socket wakes the reader, which then ends and
    // frees the object; nobody waits for it here.
    if (TksSocket* s = FSocket.load()) s->Close();
    SetState(TClientState::csDisconnected);
    return;
  }
  std::lock_guard<std::mutex> g(FReaderLock);
  if (FReader) FReader->Terminate();
  if (TksSocket* s = FSocket.load()) s->Close();
  if (FReader) {
    FReader->Join();
    FReader.reset();
  }
  SetState(TClientState::csDisconnected);
}

void TSocketClient::RegisterReconnect() {
  if (FServer || !FReconnectOnFailure.load() || FNoReconnect.load()) return;
  std::lock_guard<win32::CriticalSection> g(FLock);
  if (FNoReconnect.load() || !FPool) return;
  FPool->Add(this, FReconnectInterval.load());
}

void TSocketClient::AbortReconnect() {
  RemoveFromReconnectPool(this);
  FRegisteredForReconnect.store(false);
}

void TSocketClient::IdleCheck() {
  // Idle server-side objects are the server's time-out thread's business.
  if (!FServer && FTimeoutDisabled.load() < 1) {
    if (win32::TickDiff(FLastUsed.load(), win32::GetTickCount()) > FNOOPInterval.load()) DoNOOP();
  }
  CheckSendTimeout();
}

void TSocketClient::CheckSendTimeout() {
  uint32_t sendTimeout = FSendTimeout.load();
  if (sendTimeout == 0 || win32::TickDiff(FSendTime.load(), win32::GetTickCount()) <= sendTimeout)
    return;
  try {
    DoSendTimeout();
  } catch (...) {
  }
}

void TSocketClient::ReaderLoop(const TSocketReader* reader) {
  auto terminated = [reader] { return reader && reader->Terminated(); };
  TksSocket& socket = *FSocket.load();
  try {
    DoReaderStart();
    socket.InitWaitFor();
    const uint32_t wait = FReaderWait.load();
    const int32_t sec = static_cast<int32_t>(wait / 1000);
    const int32_t usec = static_cast<int32_t>(wait % 1000) * 1000;
    do {
      int32_t r = socket.WaitForData(sec, usec);
      if (!terminated()) {
        if (r == 0) {
          IdleCheck();
        } else if (r == 1) {
          const uint64_t reads = socket.ReadCount();
          try {
            TouchLastUsed();
            DoDataAvailable();
          } catch (...) {
          }
          // A peer that keeps sending never lets the wait time out.
          CheckSendTimeout();
          // A hook that read nothing would leave a closed peer's end of
          // stream unseen and the wait returning at once for ever; readable
          // with nothing pending is that end (or an error): take it here.
          if (socket.ReadCount() == reads && socket.Connected() && socket.PendingDataSize() == 0) {
            char c;
            socket.Read(&c, 1);
          }
        }
      }
    } while (!terminated() && socket.Connected() && !socket.Error());
    socket.DeInitWaitFor();
    socket.Close();
    SetState(TClientState::csDisconnected);
  } catch (...) {
    // An exception from DoNOOP ends the reader without the close above.
  }
  try {
    DoDisconnect();
  } catch (...) {
  }
  RegisterReconnect();
}

}  // namespace tl
