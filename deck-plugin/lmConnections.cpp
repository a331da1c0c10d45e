/*
 * Moves outgoing command lines from callers to a shared TCP link without making the callers wait
 * for the network. QueueMessage stamps a message and sets an event; the queue thread in Execute
 * wakes, discards stale messages and passes the rest to Send. A separate monitor thread calls
 * Check, and once a link comes up, ClientConnect sets the same event so that waiting messages go
 * out. FLock covers only the message list and FSocketLock only the socket use, and Execute
 * releases the first before Send takes the second. The manager owns the connections and destroys
 * one when its last context leaves.
 */
#include "lmConnections.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tlLogFile.h"
#include "tl_codepage.h"
#include "tl_tick.h"

namespace tl {

namespace {
char FoldAZ(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. "Studio-PC" matches "studio-pc", while bytes outside A to Z must be identical.
bool SameHost(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAZ(x) == FoldAZ(y); });
}

nlohmann::json TMessage::ToJson() const {
  return {{"TickCount", FTickCount}, {"Command", FCommand}};
}

// ---------------------------------------------------------------- monitor

TConnectionMonitor::~TConnectionMonitor() {
  // The flag is set before the event, so the woken thread sees it and leaves its loop. Join must
  // finish before FOnCheck and FWaitEvent are destroyed.
  Terminate();
  FWaitEvent.Set();
  Join();
}

void TConnectionMonitor::Execute() {
  while (!Terminated()) {
    if (FOnCheck) {
      // An exception from one check is swallowed so that the thread lives on and tries again after
      // the interval.
      try {
        FOnCheck();
      } catch (...) {
      }
    }
    if (Terminated()) break;
    // A Set that arrives during the check stays pending on the auto-reset event, so a stop request
    // does not have to sit out the interval.
    FWaitEvent.Wait(FInterval);
  }
}

// ---------------------------------------------------------------- base connection

TBaseConnection::TBaseConnection(const std::string& context, const TConnectionTiming& timing)
    : FTiming(timing) {
  set_name("BaseConnectionThread");
  FContexts.push_back(context);
}

// A derived class has to stop both threads in its own destructor: by the time this one runs, its
// overrides of Check, Send and IsConnected are gone.
TBaseConnection::~TBaseConnection() {
  StopMonitor();
  StopQueueThread();
}

void TBaseConnection::QueueMessage(std::unique_ptr<TMessage> msg) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Stamping under the lock keeps the time stamps in queue order.
    msg->FTickCount = win32::GetTickCount();
    FMessages.push_back(std::move(msg));
  }
  // Several Sets can merge into a single wake-up, which is why Execute empties the whole list each
  // time instead of taking one message per event.
  FEvent.Set();
}

size_t TBaseConnection::QueuedCount() {
  std::lock_guard<std::mutex> g(FLock);
  return FMessages.size();
}

void TBaseConnection::StartMonitor() {
  if (FMonitor) return;
  FMonitor = std::make_unique<TConnectionMonitor>(FTiming.CheckInterval);
  // The callback makes a virtual call from another thread, and the first one comes without any
  // initial wait. The object must be fully constructed and its host and port set before this runs.
  FMonitor->SetOnCheck([this] { Check(); });
  FMonitor->Start();
}

void TBaseConnection::StopMonitor() {
  FMonitor.reset();
}

void TBaseConnection::StopQueueThread() {
  Terminate();
  FEvent.Set();
  Join();
}

bool TBaseConnection::HasContext(const std::string& context) const {
  return std::any_of(FContexts.begin(), FContexts.end(),
                     [&](const std::string& c) { return SameHost(c, context); });
}

void TBaseConnection::AddContext(const std::string& context) {
  if (!HasContext(context)) FContexts.push_back(context);
}

void TBaseConnection::RemoveContext(const std::string& context) {
  FContexts.erase(std::remove_if(FContexts.begin(), FContexts.end(),
                                 [&](const std::string& c) { return SameHost(c, context); }),
                  FContexts.end());
}

void TBaseConnection::Execute() {
  while (!Terminated()) {
    FEvent.Wait();
    if (Terminated()) break;
    // The wake-up is used up here but the messages stay queued; the event set by ClientConnect
    // brings the thread back to them.
    if (!IsConnected()) {
      GlobalLog("Not connected, not sending message yet...");
      continue;
    }
    for (;;) {
      std::unique_ptr<TMessage> msg;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FMessages.empty()) break;
        msg = std::move(FMessages.front());
        FMessages.erase(FMessages.begin());
      }
      // Unsigned subtraction stays right when the tick counter wraps: stamped at 0xFFFFFF00 and
      // read at 0x00000100, the age is 512 ms. With the default limit a message aged 2999 ms is
      // still sent and one aged 3000 ms is dropped.
      if (win32::GetTickCount() - msg->FTickCount >= FTiming.MaxMessageAge) {
        GlobalLog("Discarding old message: " + msg->FCommand);
        continue;
      }
      if (!Send(*msg)) {
        // The link went away under us: the command waits at the head of the
        // queue, with its time stamp, for the next connect (or ages out).
        std::lock_guard<std::mutex> g(FLock);
        FMessages.insert(FMessages.begin(), std::move(msg));
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- Tallyline client

TTallylineClient::~TTallylineClient() {
  Shutdown();
}

void TTallylineClient::DoDataAvailable() {
  // The engine's replies are not examined.
  char scratch[1024];
  if (TksSocket* s = Socket()) s->Read(scratch, sizeof scratch);
}

void TTallylineClient::DoConnect() {
  if (FOnConnect) FOnConnect();
}

// ---------------------------------------------------------------- Tallyline connection

TTallylineConnection::TTallylineConnection(const std::string& context,
                                           const TConnectionTiming& timing)
    : TBaseConnection(context, timing), FClient(std::make_unique<TTallylineClient>()) {
  FClient->SetOnConnect([this] { ClientConnect(); });
  FClient->SetReconnectOnFailure(true);
  FClient->SetLowLatencyOverBandwidth(true);
  FClient->SetConnectTimeout(timing.ConnectTimeout);
  FClient->SetReaderWait(timing.ReaderWait);
  // Started last, because the new thread reaches FClient through IsConnected and Send. The monitor
  // is left to the caller, since Check needs the host and port.
  Start();
}

TTallylineConnection::~TTallylineConnection() {
  // A connect attempt in progress on the monitor thread ends at once, so
  // freeing a connection never waits for the system's connect time-out.
  FClient->AbortConnect();
  StopMonitor();
  StopQueueThread();
  // Freed only after both threads have ended, as they use FClient without a null test.
  FClient.reset();
}

bool TTallylineConnection::IsConnected() {
  std::lock_guard<std::mutex> g(FSocketLock);
  TksSocket* s = FClient->Socket();
  return s && s->Connected();
}

bool TTallylineConnection::Send(TMessage& msg) {
  std::lock_guard<std::mutex> g(FSocketLock);
  TksSocket* s = FClient->Socket();
  // Tested again because the lock was released after IsConnected, and the link may have dropped in
  // between.
  if (!s || !s->Connected()) return false;
  return s->WriteStr(win32::Utf8ToAnsi(msg.Command()));
}

// FSocketLock is held during the whole connect attempt, so the queue thread waits in IsConnected
// or Send until it ends. QueueMessage does not take this lock and is not held up.
void TTallylineConnection::Check() {
  std::lock_guard<std::mutex> g(FSocketLock);
  TksSocket* s = FClient->Socket();
  if (s && s->Connected()) {
    uint32_t now = win32::GetTickCount();
    if (now - FLastNOOP.load() > FTiming.NOOPInterval) {
      s->WriteLN("noop");
      FLastNOOP.store(now);
    }
  } else if (!Host().empty()) {
    GlobalLog("Tallyline: Connecting to " + Host() + ":" + std::to_string(Port()));
    FClient->ConnectTo(Host(), static_cast<uint16_t>(Port()));
  }
}

void TTallylineConnection::ClientConnect() {
  GlobalLog("Tallyline: Connected to device: " + Host() + ":" + std::to_string(Port()));
  // Takes neither FLock nor FSocketLock, so it can run while Check still holds the socket lock.
  SignalEvent();
}

// ---------------------------------------------------------------- manager

TConnectionManager::~TConnectionManager() {
  std::lock_guard<std::mutex> g(FLock);
  FConnections.clear();
}

TBaseConnection* TConnectionManager::AddConnection(const std::string& context,
                                                   const std::string& host, int32_t port) {
  std::lock_guard<std::mutex> g(FLock);
  TBaseConnection* result = nullptr;
  // Runs backwards so that an erase shifts only entries already visited. It continues after a
  // match, because the context must also leave the connections still to come. The result stays
  // owned by the manager and is valid only until its last context is removed.
  for (size_t i = FConnections.size(); i-- > 0;) {
    TBaseConnection* c = FConnections[i].get();
    if (SameHost(c->Host(), host) && c->Port() == port) {
      c->AddContext(context);
      result = c;
    } else {
      c->RemoveContext(context);
      if (c->NoContext()) FConnections.erase(FConnections.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!result) {
    auto c = std::make_unique<TTallylineConnection>(context, FTiming);
    c->SetHost(host);
    c->SetPort(port);
    // Comes after SetHost and SetPort, since the monitor thread reads both without a lock.
    c->StartMonitor();
    GlobalLog("Adding Connection to: " + host + ":" + std::to_string(port));
    result = c.get();
    FConnections.push_back(std::move(c));
  }
  return result;
}

void TConnectionManager::RemoveContext(const std::string& context) {
  std::lock_guard<std::mutex> g(FLock);
  for (size_t i = FConnections.size(); i-- > 0;) {
    FConnections[i]->RemoveContext(context);
    if (FConnections[i]->NoContext())
      FConnections.erase(FConnections.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

size_t TConnectionManager::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return FConnections.size();
}

nlohmann::json TConnectionManager::ToJson() {
  std::lock_guard<std::mutex> g(FLock);
  nlohmann::json list = nlohmann::json::array();
  for (auto& c : FConnections)
    list.push_back({{"Host", c->Host()}, {"Port", c->Port()}, {"Contexts", c->Contexts()}});
  return {{"Connections", list}};
}

}  // namespace tl
