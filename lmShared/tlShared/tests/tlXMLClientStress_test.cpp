// Several threads share one packet client that reconnects every few tens of
// milliseconds, against a server that echoes every request's attached
// stream, streamed bytes and message id. Replies may be lost to a reconnect
// or come too late, but a reply that arrives must be the waiter's own and
// whole: every stream is checked by its SHA-256. Once the reconnects are
// over, the waits are as long as a slow machine needs, so that replies do
// come. The number of rounds comes from TL_PACKET_STRESS_REPEATS (default 2).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tlXMLClient.h"
#include "tlXMLFormat.h"
#include "tlXMLServer.h"
#include "wait_until.h"

namespace tl {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- SHA-256

using Digest = std::array<uint8_t, 32>;

// Pads a copy of the data to a multiple of 64 bytes, then folds it block by block into the eight
// words of h. "abc" gets the byte 0x80, 52 zero bytes and an eight-byte length, which makes
// exactly one block.
Digest Sha256(const std::string& data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = data;
  // Taken from data, not m: the length field holds the bit count before padding.
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  // Highest byte first, as SHA-256 requires; the words below are read and written in the same
  // order.
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  // n has to be 1 to 31; with 0 the left shift would be by 32, which is undefined.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned bytes, since a plain char of 0x80 or more could be sign-extended and
      // spoil the upper bits of the word.
      const auto* p = reinterpret_cast<const uint8_t*>(m.data() + block + 4 * i);
      w[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
             static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // These sums are meant to wrap at 32 bits, which unsigned arithmetic guarantees.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and e needs d before d becomes c.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  Digest out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

TEST(TlXMLClientStress, Sha256OfKnownTexts) {
  const Digest abc = Sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);
  const Digest empty = Sha256("");
  EXPECT_EQ(empty[0], 0xe3);
  EXPECT_EQ(empty[31], 0x55);
  // Two blocks of padding.
  const Digest two = Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  // The text is 56 bytes long, so with the 0x80 byte the length no longer fits into the first
  // block, and padding runs on to 128 bytes.
  EXPECT_EQ(two[0], 0x24);
  EXPECT_EQ(two[31], 0xc1);
}

// ---------------------------------------------------------------- helpers

std::unique_ptr<std::iostream> Memory(std::string bytes) {
  return std::make_unique<std::stringstream>(std::move(bytes),
                                             std::ios::in | std::ios::out | std::ios::binary);
}

// Reads from the current position to the end and puts the position back, so a check does not
// disturb the stream. The first clear() is needed because tellg gives -1 on a failed stream.
std::string StreamBytes(std::iostream& s) {
  s.clear();
  const auto pos = s.tellg();
  std::stringstream out;
  // An empty stream sets failbit on out, not on s, and str() is still the right empty string.
  out << s.rdbuf();
  s.clear();
  s.seekg(pos);
  return out.str();
}

// Reads what is left of the current streaming stream; false when the link
// ended first.
bool ReadStreamed(TXMLClient& c, std::string& out) {
  // A negative size counts as 0; the loop is then skipped and the result is true with no bytes.
  out.assign(static_cast<size_t>(std::max<int64_t>(c.StreamSize(), 0)), '\0');
  size_t at = 0;
  while (at < out.size()) {
    // One call may deliver less than was asked for, hence the loop. Asking for at most 1 MiB at a
    // time keeps the cast to int32_t in range.
    const int32_t n = c.ReadStream(
        out.data() + at, static_cast<int32_t>(std::min<size_t>(out.size() - at, 1 << 20)));
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

constexpr int kReconnects = 25;

// Unset, not a number, zero and negative values all fall back to 2.
int Repeats() {
  const char* v = std::getenv("TL_PACKET_STRESS_REPEATS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

// Sizes around the in-place receive of long streams, and small ones.
size_t PayloadSize(std::mt19937& rng) {
  static constexpr size_t kSizes[] = {0, 17, 4000, 70000, 256 * 1024, 300 * 1024, 700 * 1024};
  // Adds 0 to 63 bytes to the chosen size, so the entry 0 mostly gives short payloads and
  // sometimes an empty one.
  return kSizes[rng() % std::size(kSizes)] + rng() % 64;
}

std::string Payload(std::mt19937& rng, size_t n) {
  // The bytes come from the caller's generator, so a given seed yields the same sequence of
  // payloads.
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The echo: the request's msgid, attached streams and streamed bytes back.
void Echo(TXMLServer& server) {
  server.SetOnPacket(
      [](TXMLServer&, TXMLClient& c, TXMLPacket& p, std::unique_ptr<TXMLPacket>& reply) {
        // The subtype goes back unchanged; the requester uses it to tell its own replies from
        // those of other threads.
        reply = NewPacket(u"echo", p.PacketSubType());
        reply->AddMessageResponse(p.MessageID());
        for (auto& s : p.RemoveStreams()) reply->AddStream(std::move(s), 0);
        if (!p.HasStreamingStream()) return;
        std::string streamed;
        // Without all the streamed bytes there is nothing whole to echo, so the reply is dropped
        // and the requester counts a loss.
        if (!ReadStreamed(c, streamed)) {
          reply.reset();
          return;
        }
        std::stringstream bytes(std::move(streamed), std::ios::in | std::ios::binary);
        reply->StartStreaming(&bytes);
        // Sent from inside the handler because bytes is a local that the packet only points to.
        // release() leaves reply empty, so no packet pointing to bytes outlives the call.
        c.SendPacket(reply.release(), nullptr, 5000);
      });
}

// Shared by the requester threads of one round: the counters are atomic, and the list of faults is
// changed only under m.
struct Tally {
  std::atomic<int> whole{0};
  std::atomic<int> lost{0};
  std::mutex m;
  std::vector<std::string> faults;
  void Fault(const std::string& f) {
    std::lock_guard<std::mutex> g(m);
    // Keeps the first 20 messages, so a persistent fault cannot grow the list without end.
    if (faults.size() < 20) faults.push_back(f);
  }
};

// Bounds of one request while the client reconnects: short, so that some
// replies come after their waiter gave up.
constexpr int32_t kSendTimeoutWhileReconnecting = 2000;
constexpr uint32_t kReplyWaitWhileReconnecting = 150;

// Sends one request after another until stop is set. A missing reply or a link that ends during
// streaming counts as lost, which is allowed; a reply with the wrong id, subtype or bytes is
// recorded as a fault.
void Requester(TXMLClient& client, int seed, const std::atomic<bool>& settled,
               const std::atomic<bool>& stop, Tally& tally) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  while (!stop.load()) {
    // Read once per request, so that the send timeout and the reply wait belong to the same phase.
    const bool generous = settled.load();
    // Each thread has its own letter: seed 0 gives "a", and the first thread of round 1, with seed
    // 10, gives "k".
    auto request = NewPacket(u"req", std::u16string(1, static_cast<char16_t>(u'a' + seed)));
    const TGUID id = request->AddMessageID();
    const std::string attached = Payload(rng, PayloadSize(rng));
    request->AddStream(Memory(attached), 0);
    const bool streaming = rng() % 3 == 0;
    const std::string streamed = streaming ? Payload(rng, PayloadSize(rng)) : std::string();
    // Declared outside the if because the request keeps just a pointer to it; it has to outlive
    // the send.
    std::stringstream streamSource(streamed, std::ios::in | std::ios::binary);
    if (streaming) request->StartStreaming(&streamSource);
    std::unique_ptr<TXMLPacket> reply;
    const int32_t sendTimeout = generous ? 0 : kSendTimeoutWhileReconnecting;
    const uint32_t replyWait =
        generous ? testing_support::kDefaultWaitMs : kReplyWaitWhileReconnecting;
    if (!client.SendPacket(request.release(), &reply, sendTimeout, u"echo", replyWait) || !reply) {
      ++tally.lost;
      // A short pause, so that the threads do not spin on failing sends while the link is down.
      if (!client.Connected()) std::this_thread::sleep_for(2ms);
      continue;
    }
    const std::string who = "thread " + std::to_string(seed) + ": ";
    if (XMLGUIDToStr(reply->MessageID()) != XMLGUIDToStr(id))
      tally.Fault(who + "a reply to another request");
    if (reply->PacketSubType() != std::u16string(1, static_cast<char16_t>(u'a' + seed)))
      tally.Fault(who + "another thread's reply");
    // The count is tested first, so stream 0 is asked for only when it exists.
    if (reply->StreamCount() != 1 || Sha256(StreamBytes(*reply->GetStream(0))) != Sha256(attached))
      tally.Fault(who + "attached stream torn");
    if (reply->HasStreamingStream() != streaming) tally.Fault(who + "streaming flag differs");
    bool whole = true;
    if (streaming) {
      std::string back;
      // The length is compared before reading, since a wrong one is a fault, while a read that
      // breaks off is merely a loss.
      if (client.StreamSize() != static_cast<int64_t>(streamed.size()))
        tally.Fault(who + "streamed length differs");
      else if (!ReadStreamed(client, back))
        whole = false;  // the link went while the bytes came
      else if (Sha256(back) != Sha256(streamed))
        tally.Fault(who + "streamed bytes torn");
    }
    reply.reset();  // lets the receive path go on
    if (whole)
      ++tally.whole;
    else
      ++tally.lost;
  }
}

TEST(TlXMLClientStress, SharedClientReconnectingEveryFewTensOfMillisecondsGetsWholeReplies) {
  TXMLServer server;
  // Installed before Start, so that the first packet already finds its handler.
  Echo(server);
  // Port 0 leaves the choice to the system; the clients ask for the result with Port().
  ASSERT_TRUE(server.Start(0));
  const int repeats = Repeats();
  for (int round = 0; round < repeats; ++round) {
    TXMLClient client;
    client.SetReaderWait(20);
    ASSERT_TRUE(client.ConnectTo("127.0.0.1", server.Port()));
    Tally tally;
    std::atomic<bool> settled{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back(Requester, std::ref(client), round * 10 + t, std::cref(settled),
                           std::cref(stop), std::ref(tally));
    std::mt19937 rng(static_cast<uint32_t>(round));
    int connects = 0;
    for (int r = 0; r < kReconnects; ++r) {
      // Pauses of 15 to 44 ms, so links are dropped at varying points of a request.
      std::this_thread::sleep_for(std::chrono::milliseconds(15 + rng() % 30));
      // Sends still running on the dropped link must not fail the connect.
      if (client.ConnectTo("127.0.0.1", server.Port())) ++connects;
    }
    // Over the last link, with waits as long as a slow machine needs, the
    // requests come back whole.
    settled = true;
    // EXPECT, not ASSERT: returning here would destroy threads that are still joinable, which ends
    // the program.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return tally.whole.load() > 0; }))
        << "round " << round;
    stop = true;
    // The threads use client, tally and both flags by reference, so they have to finish before the
    // client is closed and the round's locals go.
    for (auto& t : threads) t.join();
    client.Close();
    std::lock_guard<std::mutex> g(tally.m);
    // The message after << is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(tally.faults.empty()) << "round " << round << ": " << tally.faults.front();
    EXPECT_GT(tally.whole.load(), 0) << "round " << round;
    EXPECT_EQ(connects, kReconnects) << "round " << round;
    std::printf("round %d: %d whole, %d lost\n", round, tally.whole.load(), tally.lost.load());
  }
}

}  // namespace
}  // namespace tl
