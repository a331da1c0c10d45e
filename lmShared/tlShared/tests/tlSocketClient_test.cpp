// Socket client, reader thread, connect chain and reconnect pool against real
// loopback listeners, with short protocol intervals so that nothing takes
// protocol time, and generous deadlines on every outcome.
#include "tlSocketClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "blocking_call.h"
#include "tl_tick.h"
#include "wait_until.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::WaitUntil;

struct Listener {
  Listener() {
    s.SetAddress(htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(s.CreateSocket() && s.Bind() && s.Listen());
  }
  std::unique_ptr<TksSocket> Accept() { return s.AcceptSocket(); }
  uint16_t Port() const { return s.Port(); }
  TksSocket s;
};

uint16_t ClosedPort() {
  TksSocket probe;
  probe.SetAddress(htonl(INADDR_LOOPBACK));
  probe.CreateSocket();
  probe.Bind();
  return probe.Port();  // closed when probe goes
}

// Records every hook call.
class Recorder : public TSocketClient {
 public:
  Recorder() { SetReaderWait(20); }
  ~Recorder() override {
    holdInReconnect = false;  // a failed test must not leave the pool held
    Shutdown();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  std::atomic<uint32_t> reconnectTick{0};
  std::atomic<int> reconnectDelayMs{0};
  // While set, DoReconnect keeps the pool's one thread: no other client's
  // reconnect runs meanwhile.
  std::atomic<bool> holdInReconnect{false};
  std::atomic<bool> inReconnect{false};
  std::atomic<bool>* reconnectFinished = nullptr;
  using TSocketClient::ClearSendTimeout;
  using TSocketClient::SetSendTimeout;

 protected:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  void DoDisconnect() override { Add("disconnect"); }
  void DoConnectFailure() override { Add("connectFailure"); }
  void DoResolveFailure() override { Add("resolveFailure"); }
  void DoDataAvailable() override {
    char buf[64];
    Socket()->Read(buf, sizeof buf);
    Add("data");
  }
  void DoConnect() override { Add("connect"); }
  void DoNOOP() override { Add("noop"); }
  void DoSendTimeout() override { Add("sendTimeout"); }
  void DoReconnect() override {
    inReconnect = true;
    reconnectTick = win32::GetTickCount();
    Add("reconnect");
    std::this_thread::sleep_for(std::chrono::milliseconds(reconnectDelayMs.load()));
    WaitUntil([this] { return !holdInReconnect.load(); });
    inReconnect = false;
    if (reconnectFinished) *reconnectFinished = true;
  }
  void DoStateChanged(TClientState s) override {
    Add("state" + std::to_string(static_cast<int>(s)));
  }

 private:
  std::mutex m;
  std::vector<std::string> events;
};

TEST(TlSocketClient, ReconnectIntervalIgnoresSmallValues) {
  Recorder c;
  EXPECT_EQ(c.ReconnectInterval(), 2000u);
  c.SetReconnectInterval(100);
  EXPECT_EQ(c.ReconnectInterval(), 2000u);
  c.SetReconnectInterval(101);
  EXPECT_EQ(c.ReconnectInterval(), 101u);
}

TEST(TlSocketClient, ConnectStatesReaderDataAndClose) {
  Listener l;
  Recorder c;
  c.SetReconnectOnFailure(true);
  ASSERT_TRUE(c.ConnectTo("127.0.0.1", l.Port()));
  auto peer = l.Accept();
  EXPECT_EQ(c.State(), TClientState::csConnected);
  EXPECT_EQ(c.Host(), "127.0.0.1");
  EXPECT_EQ(c.Events(), (std::vector<std::string>{"state1", "state2", "state0", "connect"}));
  ASSERT_TRUE(peer->WriteStr("hello"));
  EXPECT_TRUE(WaitUntil([&] { return c.Count("data") >= 1; }));
  c.Close();
  EXPECT_EQ(c.State(), TClientState::csDisconnected);
  EXPECT_EQ(c.Count("disconnect"), 1);
  // Closing on purpose never asks for a reconnect.
  EXPECT_FALSE(c.RegisteredForReconnect());
}

TEST(TlSocketClient, LostLinkEndsReaderAndRegistersReconnect) {
  Listener l;
  Recorder c;
  c.SetReconnectOnFailure(true);
  c.SetReconnectInterval(5000);
  ASSERT_TRUE(c.ConnectTo("localhost", l.Port()));
  l.Accept().reset();  // the peer goes away
  EXPECT_TRUE(WaitUntil([&] { return c.Count("disconnect") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return c.RegisteredForReconnect(); }));
  EXPECT_EQ(c.State(), TClientState::csDisconnected);
}

// Puts the tick counter back whatever way the test ends.
struct TickOffsetReset {
  ~TickOffsetReset() { win32::SetTickCountOffset(0); }
};

TEST(TlSocketClient, FailedConnectGetsOneReconnectAfterTheInterval) {
  TickOffsetReset resetTicks;
  // Another client's reconnect keeps the pool until both failures below are
  // in: the second surely comes while the first one's reconnect is still
  // due, however slowly the test runs.
  Recorder holder;
  holder.SetReconnectOnFailure(true);
  holder.SetReconnectInterval(101);
  holder.holdInReconnect = true;
  EXPECT_FALSE(holder.ConnectTo("127.0.0.1", ClosedPort()));
  ASSERT_TRUE(WaitUntil([&] { return holder.inReconnect.load(); }));
  Recorder c;
  c.SetReconnectOnFailure(true);
  c.SetReconnectInterval(1000);
  uint32_t t = win32::GetTickCount();
  EXPECT_FALSE(c.ConnectTo("127.0.0.1", ClosedPort()));
  EXPECT_TRUE(c.RegisteredForReconnect());
  uint32_t due = c.ReconnectAt();
  // A second failure while registered neither registers twice nor moves it.
  win32::SetTickCountOffset(win32::TickCountOffset() + 20u);
  EXPECT_FALSE(c.ConnectTo("127.0.0.1", ClosedPort()));
  EXPECT_EQ(c.ReconnectAt(), due);
  holder.holdInReconnect = false;
  EXPECT_TRUE(WaitUntil([&] { return c.Count("reconnect") == 1; }));
  EXPECT_GE(static_cast<int32_t>(c.reconnectTick - t), 1000);
  EXPECT_FALSE(c.RegisteredForReconnect());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.Count("reconnect"), 1);
  EXPECT_EQ(c.Count("connectFailure"), 2);
}

TEST(TlSocketClient, NoReconnectWithoutReconnectOnFailure) {
  Recorder c;
  EXPECT_FALSE(c.ConnectTo("127.0.0.1", ClosedPort()));
  EXPECT_FALSE(c.RegisteredForReconnect());
  EXPECT_FALSE(c.ConnectTo("", 80));
  EXPECT_EQ(c.Count("resolveFailure"), 1);
  EXPECT_EQ(c.Count("connectFailure"), 2);
}

TEST(TlSocketClient, DestroyWaitsForARunningReconnect) {
  std::atomic<bool> finished{false};
  auto c = std::make_unique<Recorder>();
  c->reconnectFinished = &finished;
  c->SetReconnectOnFailure(true);
  c->SetReconnectInterval(101);
  c->reconnectDelayMs = 200;
  c->ConnectTo("127.0.0.1", ClosedPort());
  ASSERT_TRUE(WaitUntil([&] { return c->inReconnect.load(); }));
  c.reset();  // must not return while the hook still runs on the object
  EXPECT_TRUE(finished.load());
}

TEST(TlSocketClient, NoopFiresAfterSilenceAndRepeats) {
  Listener l;
  auto t0 = Clock::now();  // the silence counts from the object's creation
  Recorder c;
  c.SetNOOPInterval(100);
  ASSERT_TRUE(c.ConnectTo("127.0.0.1", l.Port()));
  auto peer = l.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.Count("noop") >= 3; }));
  EXPECT_GE(Clock::now() - t0, 100ms);
  // Suspended while time-outs are disabled. A check under way may still
  // end with a NOOP; the send time-out hook, which follows the NOOP check in
  // every idle check, tells when whole checks ran after the disable.
  c.DisableTimeout();
  c.SetSendTimeout(1);
  auto checksRun = [&](int more) {
    const int from = c.Count("sendTimeout");
    return WaitUntil([&] { return c.Count("sendTimeout") >= from + more; });
  };
  ASSERT_TRUE(checksRun(2));
  int n = c.Count("noop");
  ASSERT_TRUE(checksRun(3));
  EXPECT_EQ(c.Count("noop"), n);
  c.ClearSendTimeout();
  c.EnableTimeout();
}

TEST(TlSocketClient, TickWrapIsNoPause) {
  TickOffsetReset resetTicks;
  Listener l;
  // Put the counter a minute before the wrap.
  constexpr uint32_t kBeforeWrapMs = 60000;
  win32::SetTickCountOffset(0);
  win32::SetTickCountOffset(0u - kBeforeWrapMs - win32::GetTickCount());
  Recorder c;
  // Far beyond the test's real time and the move below; a wrap taken for a
  // pause is 49 days.
  c.SetNOOPInterval(600000);
  ASSERT_TRUE(c.ConnectTo("127.0.0.1", l.Port()));
  auto peer = l.Accept();
  // The send time-out hook, reached by every idle check after its NOOP
  // check, tells when whole checks ran.
  c.SetSendTimeout(1);
  auto checksRun = [&](int more) {
    const int from = c.Count("sendTimeout");
    return WaitUntil([&] { return c.Count("sendTimeout") >= from + more; });
  };
  ASSERT_TRUE(checksRun(2));
  // Idle checks across the wrap.
  win32::SetTickCountOffset(win32::TickCountOffset() + kBeforeWrapMs + 50u);
  ASSERT_TRUE(checksRun(3));
  EXPECT_EQ(c.Count("noop"), 0);
  c.ClearSendTimeout();
  c.Close();
}

TEST(TlSocketClient, SendTimeoutHookRepeatsUntilCleared) {
  Listener l;
  Recorder c;
  c.SetNOOPInterval(1000000);
  ASSERT_TRUE(c.ConnectTo("127.0.0.1", l.Port()));
  auto peer = l.Accept();
  c.SetSendTimeout(30);
  ASSERT_TRUE(WaitUntil([&] { return c.Count("sendTimeout") >= 2; }));
  c.ClearSendTimeout();
  // A check under way may still fire the hook. NOOPs, checked first in every
  // idle check, tell when whole checks ran after the clear.
  c.SetNOOPInterval(0);
  auto checksRun = [&](int more) {
    const int from = c.Count("noop");
    return WaitUntil([&] { return c.Count("noop") >= from + more; });
  };
  ASSERT_TRUE(checksRun(2));
  int n = c.Count("sendTimeout");
  ASSERT_TRUE(checksRun(3));
  EXPECT_EQ(c.Count("sendTimeout"), n);
}

TEST(TlSocketClient, AsyncConnectsRunInOrderAndTheLastOneStays) {
  Listener first, second;
  Recorder c;
  c.ConnectToAsync("127.0.0.1", first.Port());
  c.ConnectToAsync("127.0.0.1", second.Port());
  ASSERT_TRUE(WaitUntil(
      [&] { return c.Port() == second.Port() && c.State() == TClientState::csConnected; }));
  auto peer = second.Accept();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(c.Socket()->WriteStr("x"));
  char b;
  EXPECT_EQ(peer->Read(&b, 1), 1);
}

TEST(TlSocketClient, PoolLivesWhileAnyClientExists) {
  ASSERT_EQ(CurrentReconnectPool(), nullptr);
  auto a = std::make_unique<Recorder>();
  auto b = std::make_unique<Recorder>();
  TReconnectPool* pool = CurrentReconnectPool();
  EXPECT_NE(pool, nullptr);
  a.reset();
  EXPECT_EQ(CurrentReconnectPool(), pool);
  b.reset();
  EXPECT_EQ(CurrentReconnectPool(), nullptr);
  Recorder c;
  EXPECT_NE(CurrentReconnectPool(), nullptr);
}

TEST(TlSocketClient, AbortConnectEndsAHangingConnectAtOnce) {
  // A full accept queue leaves further handshakes unanswered.
  Listener l;
  ::listen(l.s.Socket(), 0);
  std::vector<std::unique_ptr<TksSocket>> fill;
  for (int i = 0; i < 3; ++i) {
    fill.push_back(std::make_unique<TksSocket>());
    fill.back()->CreateSocket();
    fill.back()->SetConnectTimeout(200);
    fill.back()->ConnectTo(htonl(INADDR_LOOPBACK), l.Port());
  }
  Recorder c;
  // Far beyond the wait below: only the abort can end the connect in time.
  c.SetConnectTimeout(3600000);
  std::atomic<bool> done{false};
  testing_support::BlockingCall connect;
  std::thread t([&] {
    connect.Enter();
    c.ConnectTo("127.0.0.1", l.Port());
    done = true;
  });
  // The connect hangs; the abort ends it.
  EXPECT_TRUE(connect.WaitBlocked());
  c.AbortConnect();
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  t.join();
  EXPECT_FALSE(c.ConnectTo("127.0.0.1", l.Port()));  // refused from now on
}

}  // namespace
}  // namespace tl
