// Socket server over real loopback connections: accepted objects, numbering,
// events and log texts, idle time-outs on a moved tick counter, stop with
// connected clients, failed client set-up, and load (many clients at once,
// many short connections) with the descriptor count checked afterwards.
#include "tlSocketServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "echo_client.h"
#include "tl_tick.h"
#include "wait_until.h"

namespace tl {
namespace {

using testing_support::WaitUntil;
using State = TSocketServerMonitoredState;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::unique_ptr<TksSocket> Connect(uint16_t port) {
  auto s = std::make_unique<TksSocket>();
  s->CreateSocket();
  if (!s->ConnectTo(htonl(INADDR_LOOPBACK), port)) return nullptr;
  return s;
}

// Seconds a peer waits for the server's bytes or its close: generous, as a
// busy machine or a sanitizer build may take long; the wait ends with them.
constexpr int32_t kPeerWaitSeconds = 180;

// Reads until n bytes arrived, the peer closed or the wait ran out.
std::string ReadBytes(TksSocket& s, size_t n) {
  std::string got;
  while (got.size() < n) {
    if (s.WaitForData(kPeerWaitSeconds, 0) != 1) break;
    char buf[4096];
    int32_t r = s.Read(buf, static_cast<int32_t>(std::min(sizeof buf, n - got.size())));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

bool Echoes(TksSocket& s, const std::string& text) {
  return s.WriteStr(text) && ReadBytes(s, text.size()) == text;
}

// The server closed the connection: end of stream (or a reset).
bool SeesClose(TksSocket& s) {
  if (s.WaitForData(kPeerWaitSeconds, 0) != 1) return false;
  char c;
  return s.Read(&c, 1) <= 0;
}

// Records the server's events.
// Declare it before the server: the server's last events reach it.
struct Monitor {
  void Attach(TSocketServer& server) {
    server.SetOnMonitoredStateChanged([this](State s, const std::string&) { Add(states, s); });
    server.SetOnMonitoredClientCountChanged([this](int32_t n) { Add(counts, n); });
    server.SetOnClientConnect([this](TSocketServer& srv, TSocketClient& c) {
      EXPECT_EQ(c.Server(), &srv);
      Add(connected, c.ID());
    });
    server.SetOnClientDisconnect(
        [this](TSocketServer&, TSocketClient& c) { Add(disconnected, c.ID()); });
    server.SetLogEvent([this](TSocketServer&, const std::string& msg) { Add(logs, msg); });
  }
  template <class T>
  void Add(std::vector<T>& v, T x) {
    std::lock_guard<std::mutex> g(m);
    v.push_back(x);
  }
  template <class T>
  std::vector<T> Get(const std::vector<T>& v) {
    std::lock_guard<std::mutex> g(m);
    return v;
  }
  std::mutex m;
  std::vector<State> states;
  std::vector<int32_t> counts;
  std::vector<uint32_t> connected, disconnected;
  std::vector<std::string> logs;
};

TEST(TlSocketServer, AcceptsNumbersAndReleasesClients) {
  Monitor mon;
  TSocketServer server;
  mon.Attach(server);
  ASSERT_TRUE(server.Start(0));
  ASSERT_NE(server.Port(), 0);
  EXPECT_TRUE(WaitUntil([&] { return mon.Get(mon.states).size() == 2; }));
  EXPECT_EQ(mon.Get(mon.states), (std::vector<State>{State::sssStarted, State::sssListening}));
  EXPECT_TRUE(server.Running());

  // Two connects in a row need not be accepted in that order: the second
  // waits until the first is served, so that `a` is number 1.
  auto a = Connect(server.Port());
  ASSERT_TRUE(a);
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  auto b = Connect(server.Port());
  ASSERT_TRUE(b);
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
  EXPECT_EQ(mon.Get(mon.connected), (std::vector<uint32_t>{1, 2}));
  a.reset();
  // The count changes just before the disconnect event fires.
  ASSERT_TRUE(WaitUntil([&] { return mon.Get(mon.disconnected).size() == 1; }));
  EXPECT_EQ(server.ClientCount(), 1);
  EXPECT_EQ(mon.Get(mon.disconnected), (std::vector<uint32_t>{1}));

  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(SeesClose(*b));
  EXPECT_EQ(mon.Get(mon.counts), (std::vector<int32_t>{1, 2, 1, 0}));
  EXPECT_EQ(mon.Get(mon.states), (std::vector<State>{State::sssStarted, State::sssListening,
                                                     State::sssTerminated, State::sssDisabled}));
  // Numbering starts again after a stop; a restart may take the same port.
  const uint16_t port = server.Port();
  ASSERT_TRUE(server.Start(port));
  auto c = Connect(port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(WaitUntil([&] { return mon.Get(mon.connected).size() == 3; }));
  EXPECT_EQ(mon.Get(mon.connected).back(), 1u);
}

TEST(TlSocketServer, StartOnAPortInUseFails) {
  TksSocket other;
  ASSERT_TRUE(other.CreateSocket() && other.Bind() && other.Listen());
  Monitor mon;
  TSocketServer server;
  mon.Attach(server);
  EXPECT_FALSE(server.Start(other.Port()));
  EXPECT_EQ(server.LastError(), "unable to bind socket to port");
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(mon.Get(mon.states), (std::vector<State>{State::sssStarted, State::sssTerminated}));
}

TEST(TlSocketServer, VerboseTextsOnlyWhenAskedFor) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    Monitor mon;
    TSocketServer server;
    mon.Attach(server);
    server.SetVerboseLogging(verbose);
    ASSERT_TRUE(server.Start(0));
    auto a = Connect(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
    // Back at the accept before stopping, so the texts are all known.
    if (verbose) {
      ASSERT_TRUE(WaitUntil([&] { return mon.Get(mon.logs).size() == 5; }));
    }
    server.Stop();
    std::vector<std::string> expected;
    if (verbose) {
      expected = {"Waiting for a infoduct client to connect...",
                  "Accepted socket connection from 127.0.0.1. Total: 1 connected clients.",
                  "Adding client to server: 127.0.0.1",
                  "Starting client reader: 127.0.0.1",
                  "Waiting for a infoduct client to connect...",
                  "Shutting down socket server."};
    }
    EXPECT_EQ(mon.Get(mon.logs), expected);
  }
}

// Idle limit of the sweep test: far beyond any real time the test takes, so
// that only the moved tick counter makes a client idle.
constexpr uint32_t kIdleLimitMs = 600000;

// Counts DoTimeout calls before the base closes the connection.
class CountingTimeout : public TSocketClient {
 public:
  CountingTimeout() { SetTimeoutValue(kIdleLimitMs); }
  ~CountingTimeout() override { Shutdown(); }
  static std::atomic<int> timeouts;

 protected:
  void DoTimeout() override {
    ++timeouts;
    TSocketClient::DoTimeout();
  }
};
std::atomic<int> CountingTimeout::timeouts{0};

// Counts the sweeps, so a test knows that whole sweeps ran since a point.
class CountingSweeps : public TSocketServer {
 public:
  ~CountingSweeps() override { Shutdown(); }
  std::atomic<int> sweeps{0};

  // Returns once two more sweeps began: one ran whole after the call.
  bool SweptSinceNow() {
    const int from = sweeps.load();
    return WaitUntil([&] { return sweeps.load() >= from + 2; });
  }

 protected:
  void DoTimeoutSweep() override { ++sweeps; }
};

// Puts the tick counter back whatever way the test ends.
struct TickOffsetReset {
  ~TickOffsetReset() { win32::SetTickCountOffset(0); }
};

TEST(TlSocketServer, IdleClientsClosedByTheSweepOnTheTickCounter) {
  CountingTimeout::timeouts = 0;
  TickOffsetReset resetTicks;
  // Half the idle limit before the counter wraps: the clients' activity
  // comes before the wrap and the sweeps below after it, by a move of the
  // counter that leaves them well within the limit, however slowly the
  // test runs.
  constexpr uint32_t kBeforeWrapMs = kIdleLimitMs / 2;
  win32::SetTickCountOffset(0);
  win32::SetTickCountOffset(0u - win32::GetTickCount() - kBeforeWrapMs);
  Monitor mon;
  CountingSweeps server;
  server.SetClientClass(ClientClassOf<CountingTimeout>());
  server.SetTimeoutSweepInterval(5);
  mon.Attach(server);
  server.SetOnClientConnect([](TSocketServer&, TSocketClient& c) {
    if (c.ID() == 2) c.DisableTimeout();
  });
  ASSERT_TRUE(server.Start(0));
  // One at a time, so that `idle` is number 1 (accepts of two connects in a
  // row may come in either order).
  auto idle = Connect(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  auto exempt = Connect(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2; }));
  // Past the wrap, sweeps run: activity from before it is recent, nobody is
  // idle yet.
  win32::SetTickCountOffset(win32::TickCountOffset() + kBeforeWrapMs + 50u);
  ASSERT_LT(win32::GetTickCount(), 0x80000000u);
  ASSERT_TRUE(server.SweptSinceNow());
  EXPECT_EQ(server.ClientCount(), 2);
  EXPECT_EQ(CountingTimeout::timeouts.load(), 0);

  win32::SetTickCountOffset(win32::TickCountOffset() + kIdleLimitMs + 1u);
  EXPECT_TRUE(SeesClose(*idle));
  // The count changes just before the disconnect event fires.
  ASSERT_TRUE(WaitUntil([&] { return mon.Get(mon.disconnected).size() == 1; }));
  EXPECT_EQ(server.ClientCount(), 1);
  EXPECT_EQ(mon.Get(mon.disconnected), (std::vector<uint32_t>{1}));
  // The idle client stays listed until its reader has seen the close, and
  // every sweep meanwhile finds it idle again: one time-out or more.
  EXPECT_GE(CountingTimeout::timeouts.load(), 1);
  // Further sweeps leave the exempt client connected: nothing arrives on it.
  ASSERT_TRUE(server.SweptSinceNow());
  EXPECT_EQ(server.ClientCount(), 1);
  EXPECT_EQ(exempt->WaitForData(0, 0), 0);
}

// A derived server whose sweep hook uses its own members. The last member
// to go marks its destruction and lingers, so a sweep that still runs once
// the derived part is being destroyed is seen.
std::atomic<bool> g_sweeperMembersGoing{false};
std::atomic<int> g_sweepsWhileGoing{0};

struct GoingMarker {
  ~GoingMarker() {
    g_sweeperMembersGoing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

class SweepingServer : public TSocketServer {
 public:
  ~SweepingServer() override { Shutdown(); }
  std::atomic<int> sweeps{0};

 protected:
  void DoTimeoutSweep() override {
    if (g_sweeperMembersGoing) ++g_sweepsWhileGoing;
    history.push_back(sweeps.load());
    ++sweeps;
  }

 private:
  GoingMarker marker;  // destroyed after history
  std::vector<int> history;
};

TEST(TlSocketServer, SweepHookNeverRunsOnAHalfDestroyedServer) {
  for (int i = 0; i < 20; ++i) {
    g_sweeperMembersGoing = false;
    auto server = std::make_unique<SweepingServer>();
    server->SetTimeoutSweepInterval(1);
    ASSERT_TRUE(server->Start(0));
    ASSERT_TRUE(WaitUntil([&] { return server->sweeps.load() > 2; }));
    server.reset();
  }
  EXPECT_EQ(g_sweepsWhileGoing.load(), 0);
}

TEST(TlSocketServer, StopWaitsForEveryConnectedClient) {
  const int before = OpenDescriptors();
  {
    Monitor mon;
    TSocketServer server;
    server.SetClientClass(ClientClassOf<EchoClient>());
    mon.Attach(server);
    ASSERT_TRUE(server.Start(0));
    std::vector<std::unique_ptr<TksSocket>> peers;
    for (int i = 0; i < 3; ++i) {
      peers.push_back(Connect(server.Port()));
      ASSERT_TRUE(peers.back() && Echoes(*peers.back(), "hi" + std::to_string(i)));
    }
    server.Stop();
    EXPECT_EQ(server.ClientCount(), 0);
    EXPECT_EQ(mon.Get(mon.disconnected).size(), 3u);
    EXPECT_EQ(mon.Get(mon.counts), (std::vector<int32_t>{1, 2, 3, 2, 1, 0}));
    for (auto& p : peers) EXPECT_TRUE(SeesClose(*p));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

class FailsOnAccept : public TSocketClient {
 public:
  ~FailsOnAccept() override { Shutdown(); }

 protected:
  void DoAccepted() override { throw std::runtime_error("no room"); }
};

TEST(TlSocketServer, ClientWhoseSetUpFailsIsClosedAndNotListed) {
  Monitor mon;
  TSocketServer server;
  mon.Attach(server);
  server.SetClientClass(ClientClassOf<FailsOnAccept>());
  ASSERT_TRUE(server.Start(0));
  auto a = Connect(server.Port());
  ASSERT_TRUE(a);
  EXPECT_TRUE(SeesClose(*a));
  server.SetClientClass(
      []() -> std::unique_ptr<TSocketClient> { throw std::runtime_error("no class"); });
  auto b = Connect(server.Port());
  ASSERT_TRUE(b);
  EXPECT_TRUE(SeesClose(*b));
  // A count handler that raises once the client is listed.
  server.SetClientClass(ClientClassOf<EchoClient>());
  server.SetOnMonitoredClientCountChanged([](int32_t n) {
    if (n == 1) throw std::runtime_error("handler");
  });
  auto c = Connect(server.Port());
  ASSERT_TRUE(c);
  EXPECT_TRUE(SeesClose(*c));
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_EQ(mon.Get(mon.connected), std::vector<uint32_t>{});
  EXPECT_EQ(mon.Get(mon.logs), (std::vector<std::string>{
                                   "Exception during client initialization: no room",
                                   "Exception while starting the client: no class",
                                   "Exception while starting the client: handler",
                               }));
  // Still serving.
  server.SetOnMonitoredClientCountChanged(nullptr);
  auto d = Connect(server.Port());
  ASSERT_TRUE(d && Echoes(*d, "still here"));
}

TEST(TlSocketServer, HandlerExceptionsAtDisconnectStayInside) {
  std::atomic<int> disconnects{0};
  TSocketServer server;
  server.SetClientClass(ClientClassOf<EchoClient>());
  server.SetOnClientDisconnect([&](TSocketServer&, TSocketClient&) {
    ++disconnects;
    throw std::runtime_error("disconnect handler");
  });
  // Raises as each client leaves (the count falls back to 0).
  server.SetOnMonitoredClientCountChanged([](int32_t n) {
    if (n == 0) throw std::runtime_error("count handler");
  });
  ASSERT_TRUE(server.Start(0));
  for (int i = 0; i < 3; ++i) {
    auto p = Connect(server.Port());
    ASSERT_TRUE(p && Echoes(*p, "x"));
  }
  EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 3; }));
  auto last = Connect(server.Port());
  ASSERT_TRUE(last && Echoes(*last, "y"));
  server.Stop();
  EXPECT_EQ(disconnects.load(), 4);
}

TEST(TlSocketServer, TwoHundredClientsAtOnce) {
  const int before = OpenDescriptors();
  {
    TSocketServer server;
    server.SetClientClass(ClientClassOf<EchoClient>());
    ASSERT_TRUE(server.Start(0));
    std::vector<std::unique_ptr<TksSocket>> peers;
    for (int i = 0; i < 200; ++i) {
      peers.push_back(Connect(server.Port()));
      ASSERT_TRUE(peers.back()) << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(peers[i]->WriteStr("client " + std::to_string(i)));
    for (int i = 0; i < 200; ++i) {
      std::string want = "client " + std::to_string(i);
      EXPECT_EQ(ReadBytes(*peers[i], want.size()), want);
    }
    peers.clear();
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TlSocketServer, ThousandShortConnectionsInARow) {
  Monitor mon;
  TSocketServer server;
  server.SetClientClass(ClientClassOf<EchoClient>());
  mon.Attach(server);
  ASSERT_TRUE(server.Start(0));
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    auto p = Connect(server.Port());
    ASSERT_TRUE(p && Echoes(*p, std::to_string(i))) << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; }));
  EXPECT_EQ(mon.Get(mon.connected).size(), 1000u);
  EXPECT_EQ(mon.Get(mon.connected).back(), 1000u);
  EXPECT_TRUE(WaitUntil([&] { return mon.Get(mon.disconnected).size() == 1000u; }));
}

}  // namespace
}  // namespace tl
