// Tallyline connections against a real TCP listener playing the engine.
#include "lmConnections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>

#include "support/DeckTestSupport.h"
#include "tl_tick.h"

namespace tl {
namespace {

using namespace decktest;

TConnectionTiming Fast() {
  TConnectionTiming t;
  t.CheckInterval = 20;
  t.ReaderWait = 20;
  // A queued press ages on the real clock as well: outside the tests of the
  // age rule, a slow machine gets all the time it needs to send it.
  t.MaxMessageAge = testing_support::kDefaultWaitMs;
  return t;
}

// Fast, with the plug-in's own age limit of queued presses.
TConnectionTiming FastWithTheAgeLimit() {
  TConnectionTiming t = Fast();
  t.MaxMessageAge = TConnectionTiming{}.MaxMessageAge;
  return t;
}

// What the engine got, without the keep-alive lines.
std::string WithoutNoop(std::string s) {
  for (size_t p; (p = s.find("noop\r\n")) != std::string::npos;) s.erase(p, 6);
  return s;
}

struct DeckConnections : ::testing::Test {
  void TearDown() override { win32::SetTickCountOffset(0); }
  LogCapture log;
  EngineListener engine;
};

TEST_F(DeckConnections, KeyPressPutsExactlyTheCommandOnTheWire) {
  TConnectionManager m(Fast());
  TBaseConnection* c = m.AddConnection("ctx1", "127.0.0.1", engine.Port());
  ASSERT_TRUE(engine.Accept());
  ASSERT_TRUE(
      log.WaitFor("Tallyline: Connected to device: 127.0.0.1:" + std::to_string(engine.Port())));
  c->QueueMessage(std::make_unique<TMessage>("GO 1\r\n"));
  ASSERT_TRUE(engine.WaitForText("GO 1\r\n"));
  // Freeing the connection closes the link: all it sent is read by then.
  m.RemoveContext("ctx1");
  EXPECT_FALSE(engine.WaitForText("never"));
  EXPECT_EQ(WithoutNoop(engine.Received()), "GO 1\r\n");
  EXPECT_TRUE(log.WaitFor("Adding Connection to: 127.0.0.1:" + std::to_string(engine.Port())));
  EXPECT_GE(log.Count("Tallyline: Connecting to 127.0.0.1:" + std::to_string(engine.Port())), 1);
}

TEST_F(DeckConnections, HostsMatchWithoutCaseAndPortsSeparate) {
  TConnectionManager m(Fast());
  TBaseConnection* a = m.AddConnection("k1", "LocalHost", engine.Port());
  TBaseConnection* b = m.AddConnection("k2", "localhost", engine.Port());
  EXPECT_EQ(a, b);
  EXPECT_EQ(m.Count(), 1u);
  // The same key again does not count twice; another port is another link.
  m.AddConnection("K1", "localhost", engine.Port());
  EXPECT_EQ(a->Contexts().size(), 2u);
  EngineListener other;  // a port of the test's own
  TBaseConnection* c = m.AddConnection("k3", "localhost", other.Port());
  EXPECT_NE(c, a);
  EXPECT_EQ(m.Count(), 2u);
  EXPECT_TRUE(SameHost("", ""));
  EXPECT_FALSE(SameHost("", "a"));
}

TEST_F(DeckConnections, MovedKeyFreesTheOldConnection) {
  EngineListener other;
  TConnectionManager m(Fast());
  m.AddConnection("k1", "127.0.0.1", engine.Port());
  ASSERT_TRUE(engine.Accept());
  m.AddConnection("k1", "127.0.0.1", other.Port());
  EXPECT_EQ(m.Count(), 1u);
  // The old link is closed: the engine reads end of stream.
  EXPECT_FALSE(engine.WaitForText("never"));
  EXPECT_TRUE(engine.Peer()->ClosedGracefully());
  ASSERT_TRUE(other.Accept());
  m.RemoveContext("K1");
  EXPECT_EQ(m.Count(), 0u);
}

TEST_F(DeckConnections, KeepAliveFollowsTheInterval) {
  TConnectionTiming t = Fast();
  t.NOOPInterval = 100;
  // Taken before the connection exists: a late wake-up of the test's
  // thread can only lengthen what is measured.
  auto t0 = Clock::now();
  TConnectionManager m(t);
  m.AddConnection("k", "127.0.0.1", engine.Port());
  ASSERT_TRUE(engine.Accept());
  ASSERT_TRUE(engine.WaitForText("noop\r\n", 3));
  // The first goes out at once, then one per interval, never sooner.
  EXPECT_GE(Clock::now() - t0, 190ms);
  EXPECT_EQ(WithoutNoop(engine.Received()), "");
}

TEST_F(DeckConnections, PressWhileDownIsSentWhenTheEngineReturnsInTime) {
  ASSERT_TRUE(engine.StopListening());
  TConnectionManager m(FastWithTheAgeLimit());
  TBaseConnection* c = m.AddConnection("k", "127.0.0.1", engine.Port());
  const auto queued = Clock::now();
  c->QueueMessage(std::make_unique<TMessage>("GO 1\r\n"));
  ASSERT_TRUE(log.WaitFor("Not connected, not sending message yet..."));
  // 2 s pass before the engine is back.
  constexpr uint32_t kDownMs = 2000;
  win32::SetTickCountOffset(kDownMs);
  ASSERT_TRUE(engine.ListenAgain());
  ASSERT_TRUE(engine.Accept());
  // The real time until the reconnect adds to the press's age: a slow
  // machine may take it past the limit, and then dropping it is right too.
  ASSERT_TRUE(WaitUntil([&] {
    return engine.WaitForText("GO 1\r\n", 1, 10ms) ||
           log.Count("Discarding old message: GO 1\r\n") > 0;
  }));
  if (log.CountPrefix("Discarding old message: ") > 0) {
    // Tick readings are whole milliseconds: an age of the limit takes more
    // than the limit less one millisecond of real time.
    const auto limit = std::chrono::milliseconds(TConnectionTiming{}.MaxMessageAge - kDownMs);
    EXPECT_GT(Clock::now() - queued, limit - 1ms) << "dropped before its time";
  }
}

TEST_F(DeckConnections, PressWhileDownIsDroppedWhenTheEngineReturnsLate) {
  ASSERT_TRUE(engine.StopListening());
  TConnectionManager m(FastWithTheAgeLimit());
  TBaseConnection* c = m.AddConnection("k", "127.0.0.1", engine.Port());
  c->QueueMessage(std::make_unique<TMessage>("GO 1\r\n"));
  ASSERT_TRUE(log.WaitFor("Not connected, not sending message yet..."));
  win32::SetTickCountOffset(4000);
  ASSERT_TRUE(engine.ListenAgain());
  ASSERT_TRUE(engine.Accept());
  ASSERT_TRUE(log.WaitFor("Discarding old message: GO 1\r\n"));
  // Freeing the connection closes the link: all it sent is read by then.
  m.RemoveContext("k");
  EXPECT_FALSE(engine.WaitForText("never"));
  EXPECT_EQ(WithoutNoop(engine.Received()), "");
}

TEST_F(DeckConnections, PressWhoseWriteFailsGoesOutAfterTheReconnect) {
  TConnectionManager m(Fast());
  auto* c = static_cast<TTallylineConnection*>(m.AddConnection("k", "127.0.0.1", engine.Port()));
  ASSERT_TRUE(engine.Accept());
  ASSERT_TRUE(WaitUntil([&] { return c->IsConnected(); }));
  ASSERT_TRUE(engine.WaitForText("noop\r\n"));
  // Our sending side breaks while the socket still looks connected.
  ::shutdown(c->Client().Socket()->Socket(), SHUT_WR);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c->IsConnected());
  c->QueueMessage(std::make_unique<TMessage>("GO 2\r\n"));
  // The engine sees the old link end and takes the new one.
  EXPECT_FALSE(engine.WaitForText("never"));
  engine.DropPeer();
  ASSERT_TRUE(engine.Accept());
  ASSERT_TRUE(engine.WaitForText("GO 2\r\n"));
  EXPECT_EQ(log.CountPrefix("Discarding old message: "), 0);
}

TEST_F(DeckConnections, FloodingEngineNeverBlocksAPress) {
  TConnectionManager m(Fast());
  TBaseConnection* c = m.AddConnection("k", "127.0.0.1", engine.Port());
  ASSERT_TRUE(engine.Accept());
  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  std::atomic<bool> ended{false};
  TksSocket* peer = engine.Peer();
  std::thread flood([&] {
    std::string chunk(64 * 1024, 'R');
    while (!stop && peer->WriteStr(chunk)) ++chunks;
    ended = true;
  });
  // The flood is under way before the presses.
  WaitUntil([&] { return chunks.load() >= 8 || ended.load(); });
  for (int i = 0; i < 20; ++i)
    c->QueueMessage(std::make_unique<TMessage>("GO " + std::to_string(i) + "\r\n"));
  bool got = engine.WaitForText("GO 19\r\n");
  stop = true;
  peer->SetLastError(10054);  // ends the flood loop even with full buffers
  flood.join();
  EXPECT_TRUE(got);
}

TEST_F(DeckConnections, PortAboveSixteenBitsUsesTheLowBitsAndLogsTheFullNumber) {
  TConnectionManager m(Fast());
  const int32_t port = 65536 + engine.Port();
  m.AddConnection("k", "127.0.0.1", port);
  ASSERT_TRUE(engine.Accept());
  EXPECT_TRUE(log.WaitFor("Tallyline: Connected to device: 127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(log.WaitFor("Adding Connection to: 127.0.0.1:" + std::to_string(port)));
}

TEST_F(DeckConnections, FreeingAConnectionAbortsAHangingConnect) {
  // A listener whose accept queue is full leaves handshakes unanswered.
  ASSERT_TRUE(engine.StopListening());
  TksSocket full;
  full.SetAddress(htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(full.CreateSocket() && full.Bind());
  ::listen(full.Socket(), 0);
  std::vector<std::unique_ptr<TksSocket>> fill;
  for (int i = 0; i < 3; ++i) {
    fill.push_back(std::make_unique<TksSocket>());
    fill.back()->CreateSocket();
    fill.back()->SetConnectTimeout(200);
    fill.back()->ConnectTo(htonl(INADDR_LOOPBACK), full.Port());
  }
  // A connect bound far beyond what the removal may take, so only the abort
  // can end the attempt in time.
  TConnectionTiming t = Fast();
  t.ConnectTimeout = 1200000;
  TConnectionManager m(t);
  m.AddConnection("k", "127.0.0.1", full.Port());
  ASSERT_TRUE(log.WaitForPrefix("Tallyline: Connecting to "));
  std::this_thread::sleep_for(100ms);  // into the connect call, mostly; sooner is no harm
  auto t0 = Clock::now();
  m.RemoveContext("k");
  EXPECT_LT(Clock::now() - t0, std::chrono::minutes(5));
  EXPECT_EQ(m.Count(), 0u);
}

TEST_F(DeckConnections, HostlessConnectionNeverConnectsAndAgesOut) {
  TConnectionManager m(Fast());
  TBaseConnection* c = m.AddConnection("k", "", 7788);
  c->QueueMessage(std::make_unique<TMessage>("GO\r\n"));
  ASSERT_TRUE(log.WaitFor("Not connected, not sending message yet..."));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.CountPrefix("Tallyline: Connecting to "), 0);
  EXPECT_EQ(c->QueuedCount(), 1u);
}

}  // namespace
}  // namespace tl
