// The host end to end: a WebSocket server plays the Stream Deck application,
// a TCP listener plays the engine, and the host runs on its own main loop.
#include "lmStreamdeckHost.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/DeckTestSupport.h"
#include "tlLogFile.h"

namespace tl {
namespace {

using namespace decktest;
using nlohmann::json;

TEST(DeckHostTexts, TitleEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Lower\nThird", "Lower\\nThird"},
      {"\b\t\n\f\r\"/\\", "\\b\\t\\n\\f\\r\\\"\\/\\\\"},
      {std::string("a\x01z\x7f", 4), "a\\u0001z\x7f"},
      {"caf\xc3\xa9", "caf\\u00e9"},           // U+00E9
      {"\xe2\x82\xac", "\\u20ac"},             // U+20AC
      {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},  // U+1F600 as two halves
  };
  for (auto& c : cases) EXPECT_EQ(EscapeTitleText(c.in), c.out) << c.in;
  EXPECT_EQ(BuildSetTitle("k", "", false), R"({"event":"setTitle","context":"k","payload":{}})");
}

TEST(DeckHostTexts, RegistrationEscapesQuoteBackslashAndControls) {
  std::string text = BuildRegistration(std::string("reg\"is\\ter\x01\0x", 13), "u\tv/\xc3\xa9");
  EXPECT_EQ(text, "{\"event\":\"reg\\\"is\\\\ter\\u0001\\u0000x\",\"uuid\":\"u\\tv/\xc3\xa9\"}");
  json j = json::parse(text);  // stays valid JSON
  EXPECT_EQ(j["uuid"], "u\tv/\xc3\xa9");
}

TEST(DeckHostTexts, PortSetting) {
  struct Case {
    const char* in;
    int32_t port;
  } cases[] = {{"7000", 7000}, {"abc", 7788},         {"", 7788},     {"-5", -5},
               {"+12", 12},    {"99999999999", 7788}, {"70 00", 7788}};
  for (auto& c : cases) EXPECT_EQ(PortFromText(c.in), c.port) << c.in;
}

struct DeckHostE2E : ::testing::Test {
  void SetUp() override { Start("registerPlugin", "UUID-1"); }
  void TearDown() override {
    loop.Call([&] { host.reset(); });
  }
  void Start(const std::string& registerEvent, const std::string& uuid) {
    THostSettings s;
    s.Port = deck.Port();
    s.PluginUUID = uuid;
    s.RegisterEvent = registerEvent;
    s.Timing.CheckInterval = 20;
    s.Timing.ReaderWait = 20;
    // A queued press ages on the real clock as well: a slow machine gets all
    // the time it needs to send it.
    s.Timing.MaxMessageAge = testing_support::kDefaultWaitMs;
    s.WebSocket.ReconnectIntervalMs = 50;
    s.WebSocket.Post = [this](std::function<void()> f) { return loop.Post(std::move(f)); };
    loop.Call([&] { host = std::make_unique<THost>(s); });
  }
  void Event(const std::string& text) { deck.Send(text); }
  std::string KeyEvent(const std::string& event, const std::string& context,
                       const std::string& hostName, const json& port,
                       const std::string& command = "GO 1",
                       const std::string& action = THost::kActionId) {
    json settings = {{"Hostname", hostName}, {"Command", command}};
    if (!port.is_null()) settings["Port"] = port;
    return json{{"event", event},
                {"action", action},
                {"context", context},
                {"payload", {{"settings", settings}}}}
        .dump();
  }
  size_t ConnectionCount() {
    return loop.Call([&] { return host->ConnectionManager().Count(); });
  }
  std::string Port() const { return std::to_string(engine.Port()); }

  LogCapture log;
  WsTestServer deck;
  EngineListener engine;
  LoopThread loop;
  std::unique_ptr<THost> host;
};

TEST_F(DeckHostE2E, RegistersWithTheExactTextAndOffersDeflate) {
  std::string msg;
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"registerPlugin","uuid":"UUID-1"})");
  EXPECT_TRUE(deck.DeflateOffered());
  EXPECT_TRUE(log.WaitFor("Connected to "));
}

TEST_F(DeckHostE2E, WillAppearThenKeyDownPutsTheCommandOnTheEngine) {
  std::string reg;
  ASSERT_TRUE(deck.NextMessage(reg));
  Event(KeyEvent("willAppear", "k1", "127.0.0.1", Port()));
  ASSERT_TRUE(engine.Accept());  // the connection starts before any press
  std::string down = KeyEvent("keyDown", "k1", "127.0.0.1", Port());
  Event(down);
  ASSERT_TRUE(engine.WaitForText("GO 1\r\n"));
  // The key going frees its connection and closes the link: all it sent is
  // read by then.
  Event(json{{"event", "willDisappear"}, {"context", "k1"}}.dump());
  EXPECT_FALSE(engine.WaitForText("never"));
  std::string got = engine.Received();
  for (size_t p; (p = got.find("noop\r\n")) != std::string::npos;) got.erase(p, 6);
  EXPECT_EQ(got, "GO 1\r\n");
  EXPECT_TRUE(log.WaitFor("Got message: " + down));
  EXPECT_TRUE(log.WaitFor("Sending Tallyline event: 127.0.0.1:" + Port() + ":GO 1"));
}

TEST_F(DeckHostE2E, KeysNamingOneEngineShareAConnectionAndAMovedKeyFreesIt) {
  std::string reg;
  ASSERT_TRUE(deck.NextMessage(reg));
  // Port as a string and as a number, host names differing in case.
  Event(KeyEvent("willAppear", "k1", "localhost", Port()));
  Event(KeyEvent("willAppear", "k2", "LOCALHOST", json(engine.Port())));
  ASSERT_TRUE(log.WaitForPrefix("Got message: ", 2));
  EXPECT_EQ(ConnectionCount(), 1u);
  ASSERT_TRUE(engine.Accept());

  EngineListener other;
  Event(KeyEvent("willAppear", "k1", "127.0.0.1", json(other.Port())));
  Event(KeyEvent("willAppear", "k2", "127.0.0.1", json(other.Port())));
  ASSERT_TRUE(other.Accept());
  EXPECT_TRUE(WaitUntil([&] { return ConnectionCount() == 1; }));
  EXPECT_FALSE(engine.WaitForText("never"));  // ends at the old link's close
  EXPECT_TRUE(engine.Peer()->ClosedGracefully());
  Event(json{{"event", "willDisappear"}, {"context", "k1"}}.dump());
  Event(json{{"event", "willDisappear"}, {"context", "k2"}}.dump());
  ASSERT_TRUE(log.WaitForPrefix("Got message: ", 6));
  EXPECT_TRUE(WaitUntil([&] { return ConnectionCount() == 0; }));
  // Every connection is gone: a second link the two keys made to the
  // engine, however late, would wait in its listener's queue now.
  EXPECT_FALSE(engine.Accept(0ms));
}

TEST_F(DeckHostE2E, TitlesFromPresetCaptions) {
  std::string reg, msg;
  ASSERT_TRUE(deck.NextMessage(reg));
  json settings = {{"PresetCaption", "Lower  Third"}, {"Preset", "7"}};
  Event(json{{"event", "titleParametersDidChange"},
             {"context", "k1"},
             {"action", "x"},
             {"payload", {{"title", ""}, {"settings", settings}}}}
            .dump());
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"setTitle","context":"k1","payload":{"title":"Lower\n\nThird"}})");
  // A user title wins: every later title or settings event clears ours.
  Event(json{
      {"event", "titleParametersDidChange"}, {"context", "k1"}, {"payload", {{"title", "Mine"}}}}
            .dump());
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"setTitle","context":"k1","payload":{}})");
  Event(json{
      {"event", "didReceiveSettings"}, {"context", "k1"}, {"payload", {{"settings", settings}}}}
            .dump());
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"setTitle","context":"k1","payload":{}})");
  // A new key with a caption holding a slash and a non-ASCII letter.
  Event(json{{"event", "didReceiveSettings"},
             {"context", "k2"},
             {"payload", {{"settings", {{"PresetCaption", "A/B caf\xc3\xa9"}}}}}}
            .dump());
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"setTitle","context":"k2","payload":{"title":"A\/B\ncaf\u00e9"}})");
}

TEST_F(DeckHostE2E, IgnoredAndFaultyEvents) {
  std::string reg;
  ASSERT_TRUE(deck.NextMessage(reg));
  Event(KeyEvent("keyDown", "k1", "127.0.0.1", Port(), "GO 1", "com.example.other"));
  Event("this is not json");
  std::string bad = R"({"event":"willAppear","context":"k1","payload":"oops"})";
  Event(bad);
  // Text after the first complete value is ignored.
  Event(KeyEvent("keyDown", "k3", "", nullptr, "GO 3") + " trailing");
  ASSERT_TRUE(log.WaitForPrefix("Got message: ", 4));
  ASSERT_TRUE(log.WaitFor("Sending Tallyline event: :7788:GO 3"));
  EXPECT_EQ(log.CountPrefix("Sending Tallyline event: 127.0.0.1"), 0);
  EXPECT_EQ(log.Count("Exception parsing message: " + bad), 1);
  EXPECT_EQ(log.CountPrefix("Exception parsing message: "), 1);
  EXPECT_EQ(ConnectionCount(), 1u);  // the host-less one, which never connects
}

TEST_F(DeckHostE2E, ServerRestartLeadsToANewRegistration) {
  std::string msg;
  ASSERT_TRUE(deck.NextMessage(msg));
  ASSERT_TRUE(deck.Stop());
  ASSERT_TRUE(log.WaitFor("Disconnected 1006"));
  deck.Start();
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"registerPlugin","uuid":"UUID-1"})");
  EXPECT_EQ(deck.Sessions(), 2);
  EXPECT_TRUE(log.WaitFor("Connected to ", 2));
}

TEST_F(DeckHostE2E, ShutdownLogsNoDisconnect) {
  std::string msg;
  ASSERT_TRUE(deck.NextMessage(msg));
  Event(KeyEvent("willAppear", "k1", "127.0.0.1", Port()));
  ASSERT_TRUE(engine.Accept());
  loop.Call([&] { host.reset(); });
  EXPECT_FALSE(engine.WaitForText("never"));  // ends at the engine link's close
  EXPECT_TRUE(engine.Peer()->ClosedGracefully());
  // The log thread takes entries in order: once this one is through, so is
  // all that the shutdown logged.
  GlobalLog("after the shutdown");
  ASSERT_TRUE(log.WaitFor("after the shutdown"));
  EXPECT_EQ(log.CountPrefix("Disconnected "), 0);
}

}  // namespace
}  // namespace tl
