// XML packet client and server over real loopback connections. Peers that
// stand for the other side are plain sockets writing and reading frames
// built here from the byte layout (int32 Total, XmlSize, StreamCount, the
// text, int32 length and bytes per stream, int64 streaming length), so the
// client's and server's own framing is checked from outside. Idle and send
// time-outs run on a moved tick counter.
#include "tlXMLClient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "blocking_call.h"
#include "tlXMLFormat.h"
#include "tlXMLServer.h"
#include "tl_tick.h"
#include "wait_until.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

// ---------------------------------------------------------------- frames by hand

std::string I32(int64_t v) {
  // The least significant byte goes first, whatever the host's byte order. Casting to unsigned
  // before the shift keeps negative values well defined: -5 becomes FB FF FF FF, which the tests
  // use as a bad Total.
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
std::string I64(int64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
int64_t GetLE(const std::string& s, size_t at, size_t n) {
  // n is 4 or 8, and the caller makes sure that at + n lies within s. Each char goes through
  // uint8_t first, as a byte of 0x80 or more would otherwise be sign-extended over the bytes above
  // it.
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  // Narrowing to int32_t restores the sign, so FF FF FF FF reads as -1 and not as 4294967295. A
  // StreamCount of -1 depends on this.
  if (n == 4) return static_cast<int32_t>(v);
  return static_cast<int64_t>(v);
}

// A frame: the given XML text, attached streams, optional streaming length.
std::string MakeFrame(const std::string& xml, const std::vector<std::string>& streams = {},
                      int64_t streamingLength = -1) {
  // body gathers everything that Total counts; Total itself is put in front at the end. The text
  // <packet type="one"/> has 20 bytes, so Total is 8 + 20 = 28 and the frame takes 32 bytes.
  std::string body = I32(static_cast<int64_t>(xml.size()));
  const bool streaming = streamingLength >= 0;
  // A StreamCount of -1 means no attached streams but a streaming length. When both are present
  // the count stays positive, and only the eight extra bytes at the end of the frame announce the
  // streamed bytes.
  body += I32(streams.empty() && streaming ? -1 : static_cast<int64_t>(streams.size()));
  body += xml;
  for (const auto& s : streams) body += I32(static_cast<int64_t>(s.size())) + s;
  // Only the length belongs to the frame. The streamed bytes follow it outside Total, and the
  // caller has to write them separately.
  if (streaming) body += I64(streamingLength);
  return I32(static_cast<int64_t>(body.size())) + body;
}

// Holds a parsed frame. A streamingLength of -1 means that the frame had none, which differs from
// an announced length of 0.
struct RawFrame {
  std::string xml;
  std::vector<std::string> streams;
  int64_t streamingLength = -1;
};

// ---------------------------------------------------------------- socket helpers

int OpenDescriptors() {
  // The count includes the entries for the directory itself and its parent, and the descriptor
  // opendir holds during the scan. These extras are the same on each call, so results are good for
  // comparing with each other, not as absolute numbers.
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Gives null when the connection fails, so that callers can assert on the pointer. The socket
// closes with its owner, which some tests use to drop a link.
std::unique_ptr<TksSocket> Connect(uint16_t port) {
  auto s = std::make_unique<TksSocket>();
  s->CreateSocket();
  if (!s->ConnectTo(htonl(INADDR_LOOPBACK), port)) return nullptr;
  return s;
}

// Listens on the loopback address from construction on. No port is chosen here, so a test asks
// Port() for the one to connect to.
struct Listener {
  Listener() {
    s.SetAddress(htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(s.CreateSocket() && s.Bind() && s.Listen());
  }
  std::unique_ptr<TksSocket> Accept() { return s.AcceptSocket(); }
  uint16_t Port() const { return s.Port(); }
  TksSocket s;
};

// Seconds a peer waits for bytes or a close: generous, as a busy machine or a
// sanitizer build may take long; the wait ends with them.
constexpr int kPeerWaitSeconds = 180;
// A waiter's bound on a reply that does come: as generous, and as free.
constexpr uint32_t kReplyWaitMs = testing_support::kDefaultWaitMs;

// Reads exactly n bytes (or less when the peer closed or the wait ran out).
std::string ReadBytes(TksSocket& s, size_t n, int seconds = kPeerWaitSeconds) {
  std::string got;
  while (got.size() < n) {
    // The bound holds for each wait, not for the whole read, so a peer that keeps sending slowly
    // is not cut off. Any result other than 1 ends the loop, and the short string tells the
    // caller.
    if (s.WaitForData(seconds, 0) != 1) break;
    // Asks for no more than is still missing, so bytes of a following frame stay in the socket for
    // the next call.
    std::string buf(std::min<size_t>(65536, n - got.size()), '\0');
    int32_t r = s.Read(buf.data(), static_cast<int32_t>(buf.size()));
    if (r <= 0) break;
    got.append(buf.data(), static_cast<size_t>(r));
  }
  return got;
}

// Reads one frame as a peer would; false when none came whole.
bool ReadFrame(TksSocket& s, RawFrame& f, int seconds = kPeerWaitSeconds) {
  std::string head = ReadBytes(s, 4, seconds);
  if (head.size() != 4) return false;
  // Total does not cover streamed bytes. After ReadFrame returns they are still in the socket, to
  // be fetched with ReadBytes.
  const int64_t total = GetLE(head, 0, 4);
  std::string body = ReadBytes(s, static_cast<size_t>(total), seconds);
  if (static_cast<int64_t>(body.size()) != total) return false;
  const int64_t xmlSize = GetLE(body, 0, 4);
  const int64_t count = GetLE(body, 4, 4);
  f.xml = body.substr(8, static_cast<size_t>(xmlSize));
  size_t at = 8 + static_cast<size_t>(xmlSize);
  f.streams.clear();
  // With a count of -1 the loop does not run, and at stays just behind the text, where the
  // streaming length begins.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t n = GetLE(body, at, 4);
    f.streams.push_back(body.substr(at + 4, static_cast<size_t>(n)));
    at += 4 + static_cast<size_t>(n);
  }
  f.streamingLength = -1;
  // Exactly eight bytes left behind the last stream are the streaming length. This covers both the
  // count of -1 and frames that carry attached streams as well.
  if (at + 8 == body.size()) f.streamingLength = GetLE(body, at, 8);
  return true;
}

bool SeesClose(TksSocket& s) {
  // A closed link shows as readable with nothing to read, and a reset as a failed read; both count
  // as a close. If the peer sent data instead, one byte of it is consumed and the result is false.
  if (s.WaitForData(kPeerWaitSeconds, 0) != 1) return false;
  char c;
  return s.Read(&c, 1) <= 0;
}

std::unique_ptr<std::iostream> Memory(const std::string& bytes) {
  auto s = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  s->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reading starts at the first byte. Callers that want to send from further on pass a position to
  // AddStream instead.
  s->seekg(0);
  return s;
}

std::string StreamBytes(std::iostream& s) {
  // A stream read to its end may carry eof or fail flags, and tellg would then give -1. They are
  // cleared first so that the position to return to is a real one.
  s.clear();
  auto pos = s.tellg();
  std::stringstream out;
  // Copies from the current position to the end, not from the start. The position is restored
  // afterwards, so a handler can look at a packet's stream without using it up.
  out << s.rdbuf();
  s.clear();
  s.seekg(pos);
  return out.str();
}

// Records what a client's handlers saw.
struct Seen {
  // Handlers run on the client's threads while the test thread polls, so each access to events
  // takes the lock.
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  std::vector<std::string> Get() {
    // Returns a copy made under the lock, so the caller can compare it at leisure while handlers
    // go on adding.
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  size_t Count(const std::string& e) {
    // Goes through Get and takes no lock of its own: std::mutex is not recursive, and locking it
    // here as well would block for good.
    auto v = Get();
    return static_cast<size_t>(std::count(v.begin(), v.end(), e));
  }
  std::mutex m;
  std::vector<std::string> events;
};

std::string Narrow(const std::u16string& s) {
  // Each UTF-16 unit is cut down to one char, which is right only for ASCII. The packet types and
  // subtypes in these tests are ASCII.
  return std::string(s.begin(), s.end());
}

// A client connected to a plain listener, with short reader waits.
struct ClientAndPeer {
  explicit ClientAndPeer(bool threaded = true) {
    // Options and handlers are set before ConnectTo, so that no packet or disconnect can arrive
    // while a handler is still missing. Packets are recorded as type:subtype, for example
    // "ping:a", or "one:" without a subtype.
    client.SetReaderWait(10);
    client.SetThreadedProcess(threaded);
    client.SetOnPacket([this](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
      seen.Add(Narrow(p.PacketType()) + ":" + Narrow(p.PacketSubType()));
    });
    client.SetOnDisconnect([this](TXMLClient&) { seen.Add("disconnect"); });
    client.SetOnSendTimeout([this](TXMLClient&) { seen.Add("sendTimeout"); });
    // The kernel completes the connection from the listen backlog before anyone accepts it, so one
    // thread can connect first and accept afterwards.
    EXPECT_TRUE(client.ConnectTo("127.0.0.1", listener.Port()));
    peer = listener.Accept();
  }
  // The offset is shared by the whole process. Resetting it here also covers tests that leave
  // early through a failed ASSERT, so the next test starts on an unmoved counter.
  ~ClientAndPeer() { win32::SetTickCountOffset(0); }
  // Members are destroyed in reverse order: peer, client, listener, seen. The client's handlers
  // write to seen, also when the link goes down during destruction, so seen has to stay the first
  // member.
  Seen seen;
  Listener listener;
  TXMLClient client;
  std::unique_ptr<TksSocket> peer;
};

const std::string kPing = "<packet type=\"ping\" subtype=\"a\"/>";

// ---------------------------------------------------------------- tests

TEST(TlXMLClient, SentFramesCarryHeaderStreamsAndStreamingBytes) {
  ClientAndPeer t;
  auto p = NewPacket(u"data", u"x");
  // The second argument is the position from which the stream is sent. Position 4 of ten bytes
  // leaves six, "456789"; the empty stream after it must still appear, with length 0.
  p->AddStream(Memory("0123456789"), 4);
  p->AddStream(Memory(""), 0);
  auto streaming = Memory(std::string(1000, 'S'));
  // The packet only borrows this stream, so the local owner has to live until SendPacket has
  // returned. SendPacket itself takes over the released packet.
  p->StartStreaming(streaming.get());
  int32_t tx = 0;
  ASSERT_TRUE(t.client.SendPacket(p.release(), nullptr, 0, u"", 10000, &tx));
  RawFrame f;
  ASSERT_TRUE(ReadFrame(*t.peer, f));
  EXPECT_NE(f.xml.find("type=\"data\""), std::string::npos);
  EXPECT_NE(f.xml.find("sc=\"1\""), std::string::npos);
  EXPECT_EQ(f.streams, (std::vector<std::string>{"456789", ""}));
  EXPECT_EQ(f.streamingLength, 1000);
  // The sum is two header ints, the text, 4 + 6 for the first stream and 4 + 0 for the second. The
  // whole frame is 12 bytes longer, by the 4 of Total and the 8 of the streaming length, and the
  // 1000 streamed bytes are not counted either.
  EXPECT_EQ(tx, static_cast<int32_t>(8 + f.xml.size() + 4 + 6 + 4));
  EXPECT_EQ(ReadBytes(*t.peer, 1000), std::string(1000, 'S'));
  // The streaming stream is not owned and is put back where it was.
  EXPECT_EQ(streaming->tellg(), std::streampos(0));
  // Not connected: nothing written, False.
  t.client.Close();
  EXPECT_FALSE(t.client.SendPacket(u"late", nullptr, 0));
}

TEST(TlXMLClient, BackToBackAndSplitFramesAreDispatchedInOrder) {
  for (bool threaded : {true, false}) {
    ClientAndPeer t(threaded);
    const std::string a = MakeFrame("<packet type=\"one\"/>");
    const std::string b = MakeFrame("<packet type=\"two\" subtype=\"s\"/>", {"xyz"});
    // Both frames go out in one write, so the client may get them in one read and has to find the
    // boundary from Total.
    ASSERT_TRUE(t.peer->WriteStr(a + b));
    ASSERT_TRUE(WaitUntil([&] { return t.seen.Get().size() == 2; })) << threaded;
    const std::string c = MakeFrame(kPing);
    // Two bytes are only half of Total, so the client cannot know the frame's size yet.
    ASSERT_TRUE(t.peer->WriteStr(c.substr(0, 2)));
    std::this_thread::sleep_for(30ms);
    // Now 11 bytes have arrived: Total, XmlSize and three of the four bytes of StreamCount. The
    // header is still one byte short, and nothing may be dispatched.
    ASSERT_TRUE(t.peer->WriteStr(c.substr(2, 9)));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(t.seen.Get().size(), 2u);
    ASSERT_TRUE(t.peer->WriteStr(c.substr(11)));
    ASSERT_TRUE(WaitUntil([&] { return t.seen.Get().size() == 3; }));
    EXPECT_EQ(t.seen.Get(), (std::vector<std::string>{"one:", "two:s", "ping:a"}));
  }
}

TEST(TlXMLClient, UnthreadedHandlerFindsItsPacketEmptiedAfterwards) {
  ClientAndPeer t(false);
  // Points to the first packet beyond its handler call. The last checks read through it after
  // Close, so they also rely on the client still holding the object then.
  TXMLPacket* kept = nullptr;
  std::atomic<int> got{0};
  t.client.SetOnPacket([&](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    if (!kept) {
      EXPECT_EQ(p.StreamCount(), 1);
      kept = &p;
    }
    ++got;
  });
  ASSERT_TRUE(t.peer->WriteStr(MakeFrame(kPing, {"abc"})));
  ASSERT_TRUE(WaitUntil([&] { return got.load() == 1; }));
  // The handler call for this second packet shows that the client is done with the first one.
  ASSERT_TRUE(t.peer->WriteStr(MakeFrame(kPing)));
  ASSERT_TRUE(WaitUntil([&] { return got.load() == 2; }));
  t.client.Close();  // the reader has finished with it
  EXPECT_EQ(kept->StreamCount(), 0);
  EXPECT_TRUE(kept->PacketType().empty());
}

TEST(TlXMLClient, StreamingBytesAreReadOrSkippedBeforeTheNextPacket) {
  ClientAndPeer t;
  std::string streamed(5000, '\0');
  // The values repeat only after 256 bytes, so bytes lost or read twice show up as a difference
  // unless their number is a multiple of 256.
  for (size_t i = 0; i < streamed.size(); ++i) streamed[i] = static_cast<char>(i * 7);
  std::mutex m;
  std::vector<std::string> reads;
  t.client.SetOnPacket([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    std::string got;
    // Packet "s1" reads all its 5000 bytes. "s2" takes 300 and leaves 4700, which the client has
    // to skip before it can find the frame of "after". "after" asks for 300 too but has no
    // streamed bytes, hence its result of 0.
    const int64_t want = p.PacketSubType() == u"all" ? c.StreamSize() : 300;
    while (static_cast<int64_t>(got.size()) < want) {
      char buf[1024];
      // ReadStream may return fewer bytes than asked for, so the loop counts what it got. A result
      // of 0 or less ends it.
      int32_t n = c.ReadStream(buf, static_cast<int32_t>(std::min<int64_t>(
                                        sizeof buf, want - static_cast<int64_t>(got.size()))));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> g(m);
    reads.push_back(Narrow(p.PacketType()) + ":" + std::to_string(got.size()) +
                    (got == streamed.substr(0, got.size()) ? ":same" : ":differs"));
  });
  const std::string all = MakeFrame("<packet type=\"s1\" subtype=\"all\" sc=\"1\"/>", {}, 5000);
  // This frame has an attached stream and a streaming length, so its StreamCount is 1 and not -1.
  const std::string part = MakeFrame("<packet type=\"s2\" sc=\"1\"/>", {"att"}, 5000);
  // The streamed bytes arrive in pieces after their frames.
  ASSERT_TRUE(t.peer->WriteStr(all + streamed.substr(0, 100)));
  std::this_thread::sleep_for(20ms);
  // One write holds the remaining 4900 bytes of "s1", the frame of "s2" and 4000 of its 5000
  // bytes. The boundaries between streamed bytes and frames thus fall inside a single write.
  ASSERT_TRUE(t.peer->WriteStr(streamed.substr(100) + part + streamed.substr(0, 4000)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(t.peer->WriteStr(streamed.substr(4000) + MakeFrame("<packet type=\"after\"/>")));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return reads.size() == 3;
  }));
  EXPECT_EQ(reads, (std::vector<std::string>{"s1:5000:same", "s2:300:same", "after:0:same"}));
  EXPECT_TRUE(t.client.Connected());
}

TEST(TlXMLClient, HandlerOfAnEarlierPacketSeesNoStreamedBytesOfALaterOne) {
  // Handlers ask StreamSize whatever their packet; while one without
  // streamed bytes is still being handled, the frame after it (which has
  // some) is already buffered. Its bytes belong to its own handler only.
  ClientAndPeer t;
  const std::string streamed(3000, 'z');
  std::mutex m;
  std::vector<std::string> got;
  t.client.SetOnPacket([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    // Time for the reader to take up the next frame, were it allowed to.
    if (p.PacketType() == u"plain") std::this_thread::sleep_for(50ms);
    // For "plain" this has to be 0. If the length of the following frame showed through, the
    // handler would take those 3000 bytes and the packet "st" would find none.
    std::string rest(static_cast<size_t>(c.StreamSize()), '\0');
    size_t have = 0;
    while (have < rest.size()) {
      const int32_t n = c.ReadStream(rest.data() + have, static_cast<int32_t>(rest.size() - have));
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> g(m);
    got.push_back(Narrow(p.PacketType()) + ":" + std::to_string(have));
  });
  const std::string streaming = MakeFrame("<packet type=\"st\" sc=\"1\"/>", {}, 3000);
  // The pair is sent twice, so the second "plain" also checks that no length is left over from the
  // streamed packet before it.
  ASSERT_TRUE(t.peer->WriteStr(MakeFrame("<packet type=\"plain\"/>") + streaming + streamed +
                               MakeFrame("<packet type=\"plain\"/>") + streaming + streamed));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return got.size() == 4;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"plain:0", "st:3000", "plain:0", "st:3000"}));
  EXPECT_TRUE(t.client.Connected());
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  // The term i / 251 breaks the period of 256 that i * 131 alone would have: with seed 0, byte 0
  // is 0 and byte 256 is 1. The seed makes streams differ, so mixed-up streams are noticed.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
  return s;
}

TEST(TlXMLClient, LongStreamsArrivingInPiecesAreReceivedWhole) {
  // Long attached streams are read straight into their own storage; the
  // fields and streams around them, the streamed bytes and the next frame
  // must come out exactly as sent, however the bytes are cut.
  const std::string small = "head";
  const std::string first = Pattern(300 * 1024, 1);
  const std::string second = Pattern(400 * 1024 + 3, 2);
  const std::string streamed = Pattern(1000, 3);
  const std::string frame =
      MakeFrame("<packet type=\"big\" sc=\"1\"/>", {small, first, "", second}, 1000);
  // Offsets into wire, in rising order. 1 falls in Total, 11 in StreamCount, and 60 nine bytes
  // into the first long stream, which starts at 12 + 27 + 8 + 4 = 51. 307300 is 41 bytes into the
  // second, which starts at 307259. 730000 falls in the first long stream of the third packet.
  const std::vector<size_t> cuts = {1, 11, 60, 70000, 307300, 307400, 730000};
  for (bool threaded : {true, false}) {
    ClientAndPeer t(threaded);
    std::mutex m;
    std::vector<std::string> got;
    t.client.SetOnPacket([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
      std::string line = Narrow(p.PacketType());
      for (int i = 0; i < p.StreamCount(); ++i) line += ":" + StreamBytes(*p.GetStream(i));
      std::string rest(static_cast<size_t>(c.StreamSize()), '\0');
      size_t have = 0;
      while (have < rest.size()) {
        const int32_t n =
            c.ReadStream(rest.data() + have, static_cast<int32_t>(rest.size() - have));
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      std::lock_guard<std::mutex> g(m);
      // The attached streams stand before the bar, joined by colons, and the streamed bytes behind
      // it, so bytes that end up on the wrong side change the line.
      got.push_back(line + "|" + rest.substr(0, have));
    });
    const std::string wire = frame + streamed + MakeFrame(kPing, {"tail"}) + frame + streamed;
    size_t at = 0;
    for (size_t cut : cuts) {
      ASSERT_TRUE(t.peer->WriteStr(wire.substr(at, cut - at)));
      at = cut;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(t.peer->WriteStr(wire.substr(at)));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(m);
      return got.size() == 3;
    })) << threaded;
    // The double colon stands for the empty stream between the two long ones.
    const std::string big = "big:" + small + ":" + first + "::" + second + "|" + streamed;
    std::lock_guard<std::mutex> g(m);
    // Comparing to a plain bool keeps some 700 KB of binary data out of the message when the check
    // fails.
    EXPECT_TRUE(got[0] == big) << threaded;
    EXPECT_EQ(got[1], "ping:tail|") << threaded;
    EXPECT_TRUE(got[2] == big) << threaded;
    EXPECT_TRUE(t.client.Connected());
  }
}

TEST(TlXMLClient, ReconnectStartsAtAFrameWhateverTheLastLinkLeft) {
  // What the dead link left: part of a header, half of a long frame, or part
  // of the streamed bytes that follow a frame.
  const std::string longFrame = MakeFrame(kPing, {Pattern(300 * 1024, 4)});
  const std::string streamingFrame = MakeFrame("<packet type=\"st\" sc=\"1\"/>", {}, 5000);
  struct Case {
    const char* name;
    std::string left;
  };
  // The first case stops before StreamCount. The second leaves a long stream half filled. In the
  // third the frame is complete and its handler may run, but 3800 of the 5000 streamed bytes never
  // come.
  const std::vector<Case> cases = {
      {"8 header bytes", longFrame.substr(0, 8)},
      {"half a 300 KB frame", longFrame.substr(0, longFrame.size() / 2)},
      {"part of the streamed bytes", streamingFrame + Pattern(1200, 5)},
  };
  for (bool threaded : {true, false}) {
    for (const auto& c : cases) {
      ClientAndPeer t(threaded);
      ASSERT_TRUE(t.peer->WriteStr(c.left)) << c.name;
      std::this_thread::sleep_for(30ms);
      t.peer->Close();
      // Reconnecting only after the disconnect was reported makes sure that the client has met the
      // end of the old link first.
      ASSERT_TRUE(WaitUntil([&] { return t.seen.Count("disconnect") > 0; })) << c.name;
      ASSERT_TRUE(t.client.ConnectTo("127.0.0.1", t.listener.Port())) << c.name;
      t.peer = t.listener.Accept();
      // More than the dead link's packet still lacked, in several frames.
      std::string fresh;
      // The 40 frames come to 6030 bytes: ten of 150 and thirty of 151. A client still skipping
      // the 3800 bytes missing in the third case would swallow the first of them, so each subtype
      // is counted by itself below.
      for (int i = 0; i < 40; ++i)
        fresh += MakeFrame("<packet type=\"fresh\" subtype=\"" + std::to_string(i) + "\"/>",
                           {Pattern(100, i)});
      ASSERT_TRUE(t.peer->WriteStr(fresh)) << c.name;
      EXPECT_TRUE(WaitUntil([&] { return t.seen.Count("fresh:39") == 1; })) << c.name;
      for (int i = 0; i < 40; ++i)
        EXPECT_EQ(t.seen.Count("fresh:" + std::to_string(i)), 1u) << c.name << " " << i;
      // "ping:a" is the packet of the long frame that was cut off. It must not be dispatched,
      // neither half filled nor completed with bytes of the new link.
      EXPECT_EQ(t.seen.Count("ping:a"), 0u) << c.name;
      EXPECT_TRUE(t.client.Connected()) << c.name << " threaded " << threaded;
    }
  }
}

TEST(TlXMLClient, LongStreamBeyondItsFrameClosesTheConnection) {
  ClientAndPeer t;
  const std::string xml = "<packet type=\"x\"/>";
  // Announces 600 KiB in a frame whose Total leaves room for 300 KiB.
  const size_t room = 300 * 1024;
  // With 18 bytes of text, Total is 8 + 18 + 4 + 307200 = 307230, while the stream claims 614400.
  // Every byte that Total promises is sent, so the client has to refuse the length instead of
  // waiting for more.
  std::string bytes = I32(static_cast<int64_t>(8 + xml.size() + 4 + room)) +
                      I32(static_cast<int64_t>(xml.size())) + I32(1) + xml + I32(600 * 1024) +
                      std::string(room, 'z');
  ASSERT_TRUE(t.peer->WriteStr(bytes));
  EXPECT_TRUE(SeesClose(*t.peer));
  // The peer may see the close before the disconnect handler has run, so both an empty list and a
  // lone "disconnect" pass. A recorded packet fails the check.
  EXPECT_TRUE(t.seen.Get().empty() || t.seen.Get() == std::vector<std::string>{"disconnect"});
}

TEST(TlXMLClient, ViolatingFramesCloseTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string body = "<packet type=\"x\"/>";
  // Each case breaks one rule. A limit of 4096 makes 4097 the first Total refused. In the fourth
  // case Total is 8 + 18 + 4 = 30, which leaves no room for the stream's 1000 bytes. A count of -1
  // is legal, so -2 is the first bad one. In the last case Total is small and only the announced 8
  // GiB are out of range.
  const std::vector<Case> cases = {
      {"negative total", I32(-5) + std::string(20, 'a')},
      {"above the limit", I32(4096 + 1) + I32(0) + I32(0)},
      {"document beyond the frame", I32(8 + 4) + I32(100) + I32(0) + "abcd"},
      {"stream beyond the frame",
       I32(8 + body.size() + 4) + I32(body.size()) + I32(1) + body + I32(1000)},
      {"stream count below -1", I32(8) + I32(0) + I32(-2)},
      {"streamed bytes above the limit",
       MakeFrame("<packet type=\"x\" sc=\"1\"/>", {}, int64_t{8} << 30) + std::string(8192, 's')},
  };
  // The log and its mutex are declared before the server and so outlive it, as its log handler
  // refers to both.
  std::vector<std::string> logs;
  std::mutex m;
  TXMLServer server;
  server.SetLogEvent([&](TSocketServer&, const std::string& msg) {
    std::lock_guard<std::mutex> g(m);
    logs.push_back(msg);
  });
  // The server calls this for the client objects it creates, so the small limit holds on the
  // server's side of each connection.
  server.SetClientClass([] {
    auto c = std::make_unique<TXMLClient>();
    c->SetMaxReceiveTotal(4096);
    return std::unique_ptr<TSocketClient>(std::move(c));
  });
  server.SetOnPacket([](TXMLServer&, TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>& r) {
    r = NewPacket(p.PacketType(), u"1");
  });
  ASSERT_TRUE(server.Start(0));
  // Connected before the first bad peer and used after each one, so it shows that closing a bad
  // link leaves the other connections alone.
  auto good = Connect(server.Port());
  ASSERT_TRUE(good);
  for (const auto& c : cases) {
    auto bad = Connect(server.Port());
    ASSERT_TRUE(bad);
    ASSERT_TRUE(bad->WriteStr(c.bytes)) << c.name;
    EXPECT_TRUE(SeesClose(*bad)) << c.name;
    // The server keeps serving the others.
    ASSERT_TRUE(good->WriteStr(MakeFrame(kPing)));
    RawFrame f;
    ASSERT_TRUE(ReadFrame(*good, f)) << c.name;
    EXPECT_NE(f.xml.find("type=\"ping\""), std::string::npos);
  }
  // The server is still running and may log from its own threads, so the list is read under the
  // lock.
  std::lock_guard<std::mutex> g(m);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Invalid socket size -5 message received."),
            logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Invalid socket size 4097 message received."),
            logs.end());
}

TEST(TlXMLClient, RequestAndReplyWithMessageIdsThroughTheServer) {
  TXMLServer server;
  // Answers "get" with "status", after an unrelated "event" packet.
  server.SetOnPacket([](TXMLServer&, TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>& r) {
    if (p.PacketType() != u"get") return;
    // Goes out on the same connection ahead of the reply. The client's waiter has to let it pass
    // to the packet handler and go on waiting for "status".
    c.SendPacket(u"event", nullptr, 0);
    r = NewPacket(u"status", u"1");
    r->AddMessageResponse(p.MessageID());
    // The request's streams belong to the request, so the reply gets copies of their bytes.
    for (const auto& s : p.str()) r->AddStream(Memory(StreamBytes(*s)), 0);
  });
  ASSERT_TRUE(server.Start(0));
  Seen seen;
  TXMLClient client;
  client.SetReaderWait(10);
  client.SetOnPacket([&](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    seen.Add(Narrow(p.PacketType()));
  });
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", server.Port()));
  for (int i = 0; i < 3; ++i) {
    auto req = NewPacket(u"get", u"");
    const TGUID id = req->AddMessageID();
    req->AddStream(Memory("payload " + std::to_string(i)), 0);
    std::unique_ptr<TXMLPacket> reply;
    // The request is released to the client. Naming "status" makes the call wait for a packet of
    // that type, which it hands over through reply.
    ASSERT_TRUE(client.SendPacket(req.release(), &reply, 0, u"status", kReplyWaitMs));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->Success());
    EXPECT_EQ(XMLGUIDToStr(reply->MessageID()), XMLGUIDToStr(id));
    ASSERT_EQ(reply->StreamCount(), 1);
    EXPECT_EQ(StreamBytes(*reply->GetStream(0)), "payload " + std::to_string(i));
  }
  EXPECT_TRUE(WaitUntil([&] { return seen.Count("event") == 3; }));
  // A reply taken by a waiter must not reach the packet handler as well.
  EXPECT_EQ(seen.Count("status"), 0u);
}

TEST(TlXMLClient, LateRepliesNeverReachAReturnedWaiter) {
  ClientAndPeer t;
  {
    std::unique_ptr<TXMLPacket> reply;
    const auto t0 = std::chrono::steady_clock::now();
    // The call returns true although no reply came: the result speaks for the sending, and the
    // empty reply tells of the time-out.
    ASSERT_TRUE(t.client.SendPacket(NewPacket(u"get", u"").release(), &reply, 0, u"status", 50));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    EXPECT_FALSE(reply);
  }
  // The reply comes after the caller's storage is gone: the handler gets it.
  ASSERT_TRUE(t.peer->WriteStr(MakeFrame("<packet type=\"status\"/>")));
  EXPECT_TRUE(WaitUntil([&] { return t.seen.Count("status:") == 1; }));
  // WaitForPacket on a silent link.
  std::unique_ptr<TXMLPacket> any = NewPacket(u"stale", u"");
  const auto t0 = std::chrono::steady_clock::now();
  // any goes in holding an old packet. A wait that runs out has to empty it, or the caller could
  // take the old packet for an answer.
  EXPECT_FALSE(t.client.WaitForPacket(any, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
  EXPECT_FALSE(any);
  // Close during a wait ends it, long before the wait's own time-out.
  testing_support::BlockingCall wait;
  // A second thread is needed because the send below blocks this one. It closes the client only
  // once the wait is reported as blocked, so that the close does not come before the wait.
  std::thread closer([&] {
    EXPECT_TRUE(wait.WaitBlocked());
    t.client.Close();
  });
  const auto t1 = std::chrono::steady_clock::now();
  std::unique_ptr<TXMLPacket> none;
  wait.Enter();
  // The time-out is an hour and the check below allows 300 seconds, so only the close can end the
  // wait in time. The result is not checked; what counts is that the call returns with no reply.
  t.client.SendPacket(NewPacket(u"get", u"").release(), &none, 0, u"status", 3600000);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 300s);
  EXPECT_FALSE(none);
}

std::string AttributeOf(const std::string& xml, const std::string& name) {
  // The leading space keeps a search for type from matching inside subtype. A missing attribute
  // and an empty one both give an empty string.
  const size_t at = xml.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // Skips the space, the name, the equals sign and the opening quote: for type that is 4 + 3 = 7
  // characters.
  const size_t from = at + name.size() + 3;
  return xml.substr(from, xml.find('"', from) - from);
}

// A handler that sends a request and waits for its reply holds up the
// dispatch its reply would need: the wait runs out, and the reply then reaches
// the handler as a packet nobody waits for.
TEST(TlXMLClient, AHandlersOwnRequestWaitsOutItsReplyTimeout) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    ClientAndPeer t(threaded);
    // -1 means that the handler's request has not returned yet, 0 that it returned without a
    // reply, and 1 that it got one.
    std::atomic<int> gotReply{-1};
    t.client.SetOnPacket([&](TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
      t.seen.Add(Narrow(p.PacketType()) + ":");
      if (p.PacketType() != u"go") return;
      std::unique_ptr<TXMLPacket> reply;
      const bool sent = c.SendPacket(NewPacket(u"get", u"").release(), &reply, 0, u"status", 300);
      gotReply = sent && reply ? 1 : 0;
    });
    ASSERT_TRUE(t.peer->WriteStr(MakeFrame("<packet type=\"go\"/>")));
    RawFrame f;
    ASSERT_TRUE(ReadFrame(*t.peer, f));
    EXPECT_EQ(AttributeOf(f.xml, "type"), "get");
    // Sent as soon as the request was read, normally well within the handler's 300 ms. The reply
    // is thus there in time, but cannot be dispatched while the handler is waiting.
    ASSERT_TRUE(t.peer->WriteStr(MakeFrame("<packet type=\"status\"/>")));
    ASSERT_TRUE(WaitUntil([&] { return gotReply.load() != -1; }));
    EXPECT_EQ(gotReply.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return t.seen.Count("status:") == 1; }));
  }
}

TEST(TlXMLClient, ALateReplyWithAnotherMessageIdIsNotTheNextWaitersReply) {
  ClientAndPeer t;
  std::mutex m;
  std::vector<std::string> handled;
  t.client.SetOnPacket([&](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    std::lock_guard<std::mutex> g(m);
    handled.push_back(Narrow(p.PacketType()) + ":" + Narrow(p.PacketSubType()));
  });
  auto request = [](const char16_t* sub, bool withID) {
    auto p = NewPacket(u"get", sub);
    if (withID) p->AddMessageID();
    return p;
  };
  // The first request's reply does not come in time.
  std::unique_ptr<TXMLPacket> reply;
  // The peer does not answer, so the 30 ms run out. The request is read from the socket only
  // afterwards, to learn the msgid that the late replies will carry.
  ASSERT_TRUE(t.client.SendPacket(request(u"1", true).release(), &reply, 0, u"status", 30));
  EXPECT_FALSE(reply);
  RawFrame first;
  ASSERT_TRUE(ReadFrame(*t.peer, first));
  const std::string firstID = AttributeOf(first.xml, "msgid");
  ASSERT_FALSE(firstID.empty());
  struct Case {
    const char* name;
    bool requestID;    // the next request carries a msgid
    bool replyID;      // the late reply carries the first request's msgid
    bool lateIsReply;  // the waiter takes the late packet
  };
  // Ids decide only when both sides have one: differing ids then reject the packet. If either side
  // has none, the type alone decides and the first "status" to arrive is taken.
  const std::vector<Case> cases = {
      {"both carry ids that differ", true, true, false},
      {"the late reply has none", true, false, true},
      {"the request has none", false, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string late = "late" + std::to_string(n);
    const std::string own = "own" + std::to_string(n++);
    // The answering side needs its own thread, since SendPacket below blocks until a reply is
    // taken.
    std::thread peer([&] {
      RawFrame f;
      ASSERT_TRUE(ReadFrame(*t.peer, f));
      const std::string id = AttributeOf(f.xml, "msgid");
      const std::string lateID = c.replyID ? " msgid=\"" + firstID + "\"" : "";
      const std::string ownID = id.empty() ? "" : " msgid=\"" + id + "\"";
      // Both packets go out in one write with the late one first, so the waiter meets it before
      // its own reply in each case.
      t.peer->WriteStr(
          MakeFrame("<packet type=\"status\" subtype=\"" + late + "\"" + lateID + "/>") +
          MakeFrame("<packet type=\"status\" subtype=\"" + own + "\"" + ownID + "/>"));
    });
    ASSERT_TRUE(t.client.SendPacket(request(u"2", c.requestID).release(), &reply, 0, u"status",
                                    kReplyWaitMs));
    peer.join();
    ASSERT_TRUE(reply) << c.name;
    const std::string taken = c.lateIsReply ? late : own;
    const std::string other = c.lateIsReply ? own : late;
    EXPECT_EQ(Narrow(reply->PacketSubType()), taken) << c.name;
    // The packet that the waiter did not take has to reach the handler exactly once. In the first
    // case that is "late0", in the second "own1".
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(m);
      return std::count(handled.begin(), handled.end(), "status:" + other) == 1;
    })) << c.name;
  }
}

TEST(TlXMLClient, WaiterReadsTheStreamingBytesOfItsReply) {
  ClientAndPeer t;
  std::thread peer([&] {
    RawFrame f;
    ASSERT_TRUE(ReadFrame(*t.peer, f));
    // The streamed bytes are followed directly by another frame. It can be dispatched only when
    // exactly 2000 bytes have been taken from the link as streamed data.
    t.peer->WriteStr(MakeFrame("<packet type=\"file\" sc=\"1\"/>", {}, 2000) +
                     std::string(2000, 'F') + MakeFrame("<packet type=\"next\"/>"));
  });
  std::unique_ptr<TXMLPacket> reply;
  ASSERT_TRUE(
      t.client.SendPacket(NewPacket(u"get", u"").release(), &reply, 0, u"file", kReplyWaitMs));
  peer.join();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->HasStreamingStream());
  EXPECT_EQ(t.client.StreamSize(), 2000);
  std::string got(2000, '\0');
  size_t at = 0;
  while (at < got.size()) {
    // The waiting thread reads the streamed bytes itself while it holds the reply. A call may give
    // fewer than asked for, so at moves on by what really came.
    int32_t n = t.client.ReadStream(got.data() + at, static_cast<int32_t>(got.size() - at));
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, std::string(2000, 'F'));
  reply.reset();  // lets the receive path go on
  EXPECT_TRUE(WaitUntil([&] { return t.seen.Count("next:") == 1; }));
}

TEST(TlXMLClient, NoopAfterTenIdleSecondsOnTheTickCounter) {
  ClientAndPeer t;
  // Real time passes, the counter does not reach the interval.
  EXPECT_EQ(t.peer->WaitForData(0, 150000), 0);
  // Adds to the current offset instead of replacing it. One millisecond past ten seconds is
  // enough, so the test need not sleep through the idle interval.
  win32::SetTickCountOffset(win32::TickCountOffset() + 10001u);
  RawFrame f;
  ASSERT_TRUE(ReadFrame(*t.peer, f));
  EXPECT_EQ(f.xml, "<packet type=\"noop\"/>");
  EXPECT_TRUE(f.streams.empty());
  // The send restarted the idle clock.
  EXPECT_EQ(t.peer->WaitForData(0, 150000), 0);
  win32::SetTickCountOffset(win32::TickCountOffset() + 10001u);
  ASSERT_TRUE(ReadFrame(*t.peer, f));
  EXPECT_EQ(f.xml, "<packet type=\"noop\"/>");
}

TEST(TlXMLClient, SendTimeoutClosesALinkWhosePeerNeverReads) {
  ClientAndPeer t;
  std::atomic<int> result{-1};
  // The send is meant to block, so it runs on its own thread and reports through result: -1 while
  // under way, then 1 or 0.
  std::thread sender([&] {
    auto p = NewPacket(u"bulk", u"");
    // 32 MiB are far more than the socket buffers take in, so the write cannot finish while the
    // peer does not read.
    p->AddStream(Memory(std::string(32u << 20, 'B')), 0);
    result = t.client.SendPacket(p.release(), nullptr, 600000) ? 1 : 0;
  });
  // The bulk frame's write has begun (the time-out is armed before it; a
  // keep-alive the reader may have sent first does not count), fills the
  // socket buffers and blocks; on the real clock the time-out is far away.
  ASSERT_TRUE(WaitUntil([&] {
    char head[256];
    // Peeking leaves the bytes in the socket. Reading them would make room in the buffers and let
    // the blocked write go on.
    const ssize_t n = ::recv(t.peer->Socket(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 &&
           std::string(head, static_cast<size_t>(n)).find("type=\"bulk\"") != std::string::npos;
  }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(result.load(), -1);
  // The send was given 600000 ms, so this puts the counter just past its end without ten minutes
  // of waiting.
  win32::SetTickCountOffset(win32::TickCountOffset() + 600001u);
  ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(t.seen.Count("sendTimeout"), 1u);
  EXPECT_GE(t.seen.Count("disconnect"), 1u);
  EXPECT_FALSE(t.client.Connected());
}

// An attached stream that tells when it is freed.
struct TracedStream : std::stringstream {
  explicit TracedStream(std::atomic<int>& freed) : freed(freed) {}
  ~TracedStream() override { ++freed; }
  // The counter belongs to the test and has to outlive the streams. It is atomic because packets
  // are freed on the client's send thread as well as on the test's own.
  std::atomic<int>& freed;
};

TEST(TlXMLClient, FullSendQueueRefusesAndFreesThePacket) {
  ClientAndPeer t;
  t.client.SetSendQueueLimit(3);
  std::atomic<int> freed{0};
  auto numbered = [&](int i) {
    // The subtype is a single digit made from i, so i has to stay within 0 to 9.
    auto p = NewPacket(u"q", std::u16string(1, static_cast<char16_t>(u'0' + i)));
    p->AddStream(std::make_unique<TracedStream>(freed));
    return p;
  };
  // The send thread takes the first packet and blocks on the held lock.
  t.client.Lock();
  ASSERT_TRUE(t.client.SendPacketAsync(numbered(0).release()));
  // An empty queue shows that the send thread has taken packet 0. Without this wait it could still
  // fill one of the three places, and packet 3 would be refused.
  ASSERT_TRUE(WaitUntil([&] { return t.client.SendQueueCount() == 0; }));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(t.client.SendPacketAsync(numbered(i).release()));
  // A refused packet is still the client's to free: it was released to the call, and nobody else
  // holds it.
  EXPECT_FALSE(t.client.SendPacketAsync(numbered(4).release()));
  EXPECT_EQ(freed.load(), 1);  // the refused one
  // With free-after-send off, the caller stays the owner, so get() is passed and not release().
  // The client must not delete this packet, or kept would free it a second time.
  auto kept = numbered(5);
  kept->SetFreeAfterSend(false);
  EXPECT_FALSE(t.client.SendPacketAsync(kept.get()));
  EXPECT_EQ(freed.load(), 1);  // its owner keeps it
  t.client.UnLock();
  std::vector<std::string> subtypes;
  for (int i = 0; i < 4; ++i) {
    RawFrame f;
    ASSERT_TRUE(ReadFrame(*t.peer, f));
    subtypes.push_back(f.xml);
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(subtypes[i].find("subtype=\"" + std::to_string(i) + "\""), std::string::npos)
        << subtypes[i];
  // Packets 0 to 3 are freed after sending and packet 4 was freed on refusal, which makes 5.
  // Packet 5 still belongs to kept and is not counted.
  EXPECT_TRUE(WaitUntil([&] { return freed.load() == 5; }));
  // Nothing follows the four frames, so neither of the two refused packets was sent.
  EXPECT_EQ(t.peer->WaitForData(0, 100000), 0);
}

TEST(TlXMLClient, HandlerExceptionsStayInside) {
  std::atomic<int> raised{0};
  {
    ClientAndPeer t;
    t.client.SetOnPacket([&](TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) {
      ++raised;
      throw std::runtime_error("handler");
    });
    t.client.SetOnDisconnect([](TXMLClient&) { throw std::runtime_error("disconnect"); });
    t.client.SetOnStateChanged([](TXMLClient&) { throw std::runtime_error("state"); });
    // Two frames, so that the second call shows that dispatch goes on after the first exception.
    ASSERT_TRUE(t.peer->WriteStr(MakeFrame(kPing) + MakeFrame(kPing)));
    // Still alive and sending after the handler raised.
    ASSERT_TRUE(WaitUntil([&] { return raised.load() == 2; }));
    ASSERT_TRUE(t.client.SendPacket(u"alive", nullptr, 0));
    RawFrame f;
    ASSERT_TRUE(ReadFrame(*t.peer, f));
  }  // destroyed with raising handlers
  TXMLServer server;
  server.SetOnPacket([&](TXMLServer&, TXMLClient&, TXMLPacket&, std::unique_ptr<TXMLPacket>&) {
    ++raised;
    throw std::runtime_error("server handler");
  });
  server.SetOnClientDisconnect(
      [](TSocketServer&, TSocketClient&) { throw std::runtime_error("gone"); });
  ASSERT_TRUE(server.Start(0));
  auto a = Connect(server.Port());
  ASSERT_TRUE(a && a->WriteStr(MakeFrame(kPing)));
  ASSERT_TRUE(WaitUntil([&] { return raised.load() == 3; }));
  // Closing the peer makes the disconnect handler throw. The server still has to drop the client,
  // or the count would never reach 0.
  a.reset();
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
}

// Sends a request and reads the server's echo of it.
bool RoundTrip(TksSocket& s, const std::string& tag) {
  // The tag travels as an attached stream and has to come back unchanged. A failed write, a
  // missing frame and a wrong echo all give false.
  if (!s.WriteStr(MakeFrame("<packet type=\"req\"/>", {tag}))) return false;
  RawFrame f;
  return ReadFrame(s, f) && f.streams.size() == 1 && f.streams[0] == tag;
}

void EchoStreams(TXMLServer& server) {
  // The handler only fills r; the server sends it back to the client the request came from. The
  // streams are copied, as those of p belong to the request.
  server.SetOnPacket([](TXMLServer&, TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>& r) {
    r = NewPacket(p.PacketType(), u"");
    for (const auto& s : p.str()) r->AddStream(Memory(StreamBytes(*s)), 0);
  });
}

TEST(TlXMLServer, TwoHundredClientsAtOnceAndStopWithClients) {
  // Taken before the server exists, so the comparison after the block also covers its listening
  // socket and whatever else it opened.
  const int before = OpenDescriptors();
  {
    TXMLServer server;
    EchoStreams(server);
    ASSERT_TRUE(server.Start(0));
    std::vector<std::unique_ptr<TksSocket>> peers;
    for (int i = 0; i < 200; ++i) {
      peers.push_back(Connect(server.Port()));
      ASSERT_TRUE(peers.back()) << i;
    }
    // All 200 connections are open on the server's side before the first request is sent, so they
    // are really served at the same time.
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 200; }));
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(
          peers[i]->WriteStr(MakeFrame("<packet type=\"req\"/>", {"c" + std::to_string(i)})));
    // Replies are read only after all requests were written. Each tag names its connection, so a
    // reply sent to the wrong client is noticed.
    for (int i = 0; i < 200; ++i) {
      RawFrame f;
      ASSERT_TRUE(ReadFrame(*peers[i], f)) << i;
      EXPECT_EQ(f.streams, std::vector<std::string>{"c" + std::to_string(i)});
    }
    // Stops with all 200 peers still connected. The count is checked right after it without
    // waiting, so Stop has to return only when the clients are gone.
    server.Stop();
    EXPECT_EQ(server.ClientCount(), 0);
    for (auto& p : peers) EXPECT_TRUE(SeesClose(*p));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TlXMLServer, ThousandShortConnectionsInARow) {
  TXMLServer server;
  EchoStreams(server);
  ASSERT_TRUE(server.Start(0));
  // Taken after Start, so the descriptors of the running server are part of the baseline.
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    auto p = Connect(server.Port());
    ASSERT_TRUE(p && RoundTrip(*p, std::to_string(i))) << i;
  }
  // Each peer closes at the end of its loop turn, but the server notices that a little later. Both
  // the client count and the descriptors are therefore waited for.
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; }));
}

TEST(TlXMLServer, IdleClientsClosedByTheSweep) {
  TXMLServer server;
  EchoStreams(server);
  server.SetTimeoutSweepInterval(5);
  ASSERT_TRUE(server.Start(0));
  auto idle = Connect(server.Port());
  ASSERT_TRUE(idle && RoundTrip(*idle, "b"));
  // Server-side objects send no keep-alive: the sweep alone acts.
  EXPECT_EQ(idle->WaitForData(0, 100000), 0);
  // Moves the counter just past 60 seconds. The round trip before it made the connection an
  // ordinary, working one, so it is closed for being idle.
  win32::SetTickCountOffset(win32::TickCountOffset() + 60001u);
  EXPECT_TRUE(SeesClose(*idle));
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  // There is no ClientAndPeer here to reset the offset. The checks since the move are EXPECTs,
  // which carry on after a failure, so this line is still reached.
  win32::SetTickCountOffset(0);
}

}  // namespace
}  // namespace tl
