/*
 * Runs a packet server that echoes what it gets, and a client that sends one request and prints
 * the answer. Serve parses its options, blocks the stop signals, starts the server and sleeps in
 * sigwait while the packet handler works on the clients' threads, building replies with EchoReply
 * and logging through Say. Send loads a document, adds a message id and streams, then connects,
 * waits for the matching reply and writes it to stdout, with diagnostics on stderr. In both, a
 * streaming stream is lent by pointer and has to outlive the send, and incoming streamed bytes are
 * read from the client, not from the packet.
 */
#include "tlxml_packets.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "tlBase64.h"
#include "tlXMLClient.h"
#include "tlXMLFormat.h"
#include "tlXMLServer.h"
#include "tl_codepage.h"

namespace tlxml {

namespace {

// kExitUsage means the arguments were malformed; kExitFailure means they parsed but a file, the
// connection or the server failed.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Milliseconds allowed for writing the request; the wait for the reply has its own limit, set by
// --timeout.
constexpr uint32_t kDefaultSendTimeout = 10000;

// Keeps output lines whole: Say is called from client threads as well as from the thread in Serve.
std::mutex g_out;

// std::endl flushes, so a process reading this output through a pipe sees "listening" and later
// lines at once.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out);
  std::cout << line << std::endl;
}

std::string Narrow(const std::u16string& s) {
  return win32::Utf16ToUtf8(s);
}

std::unique_ptr<std::iostream> MemoryStream(const std::string& bytes) {
  auto s = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  s->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  s->seekg(0);
  return s;
}

// The flags are cleared first because tellg gives -1 on a failed stream. Reading through rdbuf
// moves the position, so it is put back and a second call returns the same bytes.
std::string StreamBytes(std::iostream& s) {
  s.clear();
  const std::streampos pos = s.tellg();
  std::ostringstream out;
  out << s.rdbuf();
  s.clear();
  s.seekg(pos);
  return out.str();
}

// Bytes from the stream's position to its end; the position is kept.
int64_t StreamSize(std::iostream& s) {
  s.clear();
  const std::streampos pos = s.tellg();
  s.seekg(0, std::ios::end);
  const std::streampos end = s.tellg();
  s.seekg(pos);
  return pos == std::streampos(-1) || end == std::streampos(-1) ? 0
                                                                : static_cast<int64_t>(end - pos);
}

// Accepts decimal text that is consumed whole and is at most max: with max 65535, "8080" passes
// while "", "80x" and "70000" fail. On failure value is untouched. errno is zeroed beforehand
// because strtoull sets it on overflow but does not reset it.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v > max) return false;
  value = v;
  return true;
}

// A negative streamed leaves the "streaming=" part out. The attached streams are only measured, so
// they can still be sent or read afterwards.
std::string Describe(const tl::TXMLPacket& p, int64_t streamed) {
  std::string line = "type=" + Narrow(p.PacketType()) + " subtype=" + Narrow(p.PacketSubType()) +
                     " msgid=" + Narrow(tl::XMLGUIDToStr(p.MessageID())) +
                     " streams=" + std::to_string(p.StreamCount());
  for (const auto& s : p.str()) line += " " + std::to_string(StreamSize(*s));
  if (streamed >= 0) line += " streaming=" + std::to_string(streamed);
  return line;
}

// The reply of the server: the request's type, root attributes and streams.
std::unique_ptr<tl::TXMLPacket> EchoReply(tl::TXMLClient& client, tl::TXMLPacket& request,
                                          std::string& streamed) {
  auto reply = tl::NewPacket(request.PacketType(), request.PacketSubType());
  if (tl::TXMLElement* from = request.Data().Root()) {
    tl::TXMLElement* to = reply->Data().Root();
    // The message id is among the copied attributes, which lets the requester's wait recognise the
    // reply. The streaming attribute is skipped because the reply has no streaming stream at this
    // point.
    for (tl::TXMLAttribute* a : from->Attributes())
      if (a->Name() != tl::kPacketStreaming) to->AddOrUpdateAttribute(a->Name(), a->Value());
  }
  // The request is freed after dispatch: its streams move into the reply.
  for (auto& s : request.RemoveStreams()) reply->AddStream(std::move(s), 0);
  // The streamed bytes are read whole (the next packet starts after them).
  while (request.HasStreamingStream() && client.StreamSize() > 0) {
    char buf[65536];
    // May deliver fewer bytes than asked, since buffered bytes and one socket read are combined;
    // zero or less ends the loop, leaving streamed with what arrived.
    const int32_t n = client.ReadStream(buf, sizeof buf);
    if (n <= 0) break;
    streamed.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

}  // namespace

int Serve(const std::vector<std::string>& args) {
  if (args.empty()) return kExitUsage;
  uint64_t port = 0, idle = 60000, sweep = 1000, maxTotal = tl::kDefaultMaxReceiveTotal;
  uint64_t sendTimeout = tl::kDefaultReplySendTimeout, maxQueued = tl::kDefaultMaxQueuedPackets;
  uint64_t maxQueuedBytes = tl::kDefaultMaxQueuedBytes;
  if (!ParseNumber(args[0], 65535, port)) return kExitUsage;
  // Walks name and value pairs after the port. A repeated option overwrites the earlier value.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    uint64_t* target = args[i] == "--idle"               ? &idle
                       : args[i] == "--sweep"            ? &sweep
                       : args[i] == "--max-total"        ? &maxTotal
                       : args[i] == "--send-timeout"     ? &sendTimeout
                       : args[i] == "--max-queued"       ? &maxQueued
                       : args[i] == "--max-queued-bytes" ? &maxQueuedBytes
                                                         : nullptr;
    // All values but the queued bytes are later cast to 32-bit types, so they are capped at the
    // largest int32_t; the byte limit is cast to int64_t.
    const uint64_t max = target == &maxQueuedBytes ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFF;
    if (!target || !ParseNumber(args[i + 1], max, *target)) return kExitUsage;
  }
  // The port plus complete pairs gives an odd count. For "9000 --idle" the count is 2, the loop
  // above does not run, and the lone option is rejected here.
  if (args.size() % 2 == 0) return kExitUsage;

  // The signals that stop the server are taken by this thread alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Has to precede Start: threads inherit the signal mask of their creator, and a thread without
  // the block could take SIGINT and end the process. sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tl::TXMLServer server;
  server.SetTimeoutSweepInterval(static_cast<uint32_t>(sweep));
  server.SetClientClass([idle, maxTotal, sendTimeout, maxQueued, maxQueuedBytes] {
    auto c = std::make_unique<tl::TXMLClient>();
    c->SetTimeoutValue(static_cast<uint32_t>(idle));
    c->SetMaxReceiveTotal(static_cast<int32_t>(maxTotal));
    c->SetReplySendTimeout(static_cast<int32_t>(sendTimeout));
    c->SetMaxQueuedPackets(static_cast<int32_t>(maxQueued));
    c->SetMaxQueuedBytes(static_cast<int64_t>(maxQueuedBytes));
    return std::unique_ptr<tl::TSocketClient>(std::move(c));
  });
  server.SetOnClientConnect(
      [](tl::TSocketServer&, tl::TSocketClient& c) { Say("connect " + std::to_string(c.ID())); });
  server.SetOnClientDisconnect([](tl::TSocketServer&, tl::TSocketClient& c) {
    Say("disconnect " + std::to_string(c.ID()));
  });
  server.SetLogEvent([](tl::TSocketServer&, const std::string& msg) { Say("log " + msg); });
  server.SetOnPacket([](tl::TXMLServer&, tl::TXMLClient& c, tl::TXMLPacket& p,
                        std::unique_ptr<tl::TXMLPacket>& reply) {
    const bool streaming = p.HasStreamingStream();
    // Described before EchoReply, which moves the attached streams out of the request.
    const std::string got = "packet " + std::to_string(c.ID()) + " " + Describe(p, -1);
    std::string streamed;
    reply = EchoReply(c, p, streamed);
    Say(streaming ? got + " streaming=" + std::to_string(streamed.size()) : got);
    if (streaming) {
      // The streamed bytes go back as the reply's own streaming stream,
      // which must outlive the send: the reply is sent here. The stream
      // takes the bytes over (no second copy).
      std::stringstream bytes(std::move(streamed), std::ios::in | std::ios::binary);
      reply->StartStreaming(&bytes);
      // release leaves reply empty, so the dispatcher does not send it a second time. Replies
      // without streaming stay in reply and are sent by the dispatcher.
      c.SendPacket(reply.release(), nullptr, c.ReplySendTimeout());
    }
  });
  if (!server.Start(static_cast<uint16_t>(port))) {
    std::cerr << "tlxml: cannot serve on port " << port << ": " << server.LastError() << "\n";
    return kExitFailure;
  }
  // Prints the port the server reports, not the argument: 0 is accepted, and by socket convention
  // asks the system to choose one.
  Say("listening " + std::to_string(server.Port()));
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  Say("stopped");
  return kExitOk;
}

int Send(const std::vector<std::string>& args) {
  if (args.size() < 3) return kExitUsage;
  uint64_t port = 0, timeout = tl::kDefaultReplyTimeout;
  if (!ParseNumber(args[1], 65535, port)) return kExitUsage;
  std::vector<std::string> attach;
  std::string streamFile;
  // Repeated --attach options add up and keep their order; for --stream and --timeout the last one
  // counts.
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return kExitUsage;
    if (args[i] == "--attach") {
      attach.push_back(args[i + 1]);
    } else if (args[i] == "--stream") {
      streamFile = args[i + 1];
    } else if (args[i] == "--timeout") {
      if (!ParseNumber(args[i + 1], 0x7FFFFFFF, timeout)) return kExitUsage;
    } else {
      return kExitUsage;
    }
  }
  auto packet = std::make_unique<tl::TXMLPacket>();
  // Refers to the packet's own document, so loading the file fills what will be sent.
  tl::TXMLUnicode& doc = packet->Data();
  if (!doc.LoadFromFile(args[2]) || !doc.Root() || doc.Root()->Name() != tl::kPacketRoot) {
    std::cerr << "tlxml: " << args[2] << " holds no packet document\n";
    return kExitFailure;
  }
  doc.SetRoot();
  packet->SetPacketType(doc.Root()->Attrib(tl::kPacketType).AsString(u""));
  packet->SetPacketSubType(doc.Root()->Attrib(tl::kPacketSubType).AsString(u""));
  // SendPacket reads this id from the root before writing and uses it to turn away replies that
  // carry a different one.
  packet->AddMessageID();
  auto readFile = [](const std::string& name, std::string& bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  };
  for (const auto& name : attach) {
    std::string bytes;
    if (!readFile(name, bytes)) {
      std::cerr << "tlxml: cannot read " << name << "\n";
      return kExitFailure;
    }
    packet->AddStream(MemoryStream(bytes), 0);
  }
  // Declared outside the block below because the packet keeps only a pointer to it until
  // SendPacket has written the bytes.
  std::unique_ptr<std::iostream> streamed;
  if (!streamFile.empty()) {
    std::string bytes;
    if (!readFile(streamFile, bytes)) {
      std::cerr << "tlxml: cannot read " << streamFile << "\n";
      return kExitFailure;
    }
    streamed = MemoryStream(bytes);
    packet->StartStreaming(streamed.get());
  }

  tl::TXMLClient client;
  // Receives packets that the reply wait did not take, such as one with another message id. They
  // go to stderr so that stdout holds the reply alone.
  client.SetOnPacket([](tl::TXMLClient& c, tl::TXMLPacket& p, std::unique_ptr<tl::TXMLPacket>&) {
    // Packets other than the reply are shown and their streamed bytes read.
    while (p.HasStreamingStream() && c.StreamSize() > 0) {
      char buf[65536];
      if (c.ReadStream(buf, sizeof buf) <= 0) break;
    }
    std::cerr << "tlxml: other packet " << Describe(p, -1) << "\n";
  });
  if (!client.ConnectTo(args[0], static_cast<uint16_t>(port))) {
    std::cerr << "tlxml: cannot connect to " << args[0] << ":" << port << "\n";
    return kExitFailure;
  }
  std::unique_ptr<tl::TXMLPacket> reply;
  // Ownership passes with release: SendPacket frees the packet according to its FreeAfterSend
  // flag, whether or not the write succeeds. The empty reply type accepts a reply of any type.
  if (!client.SendPacket(packet.release(), &reply, kDefaultSendTimeout, u"",
                         static_cast<uint32_t>(timeout))) {
    std::cerr << "tlxml: send failed\n";
    return kExitFailure;
  }
  // SendPacket returns true once the frame is written, so a missing reply shows only in the empty
  // pointer.
  if (!reply) {
    std::cerr << "tlxml: no reply within " << timeout << " ms\n";
    return kExitFailure;
  }
  std::string text;
  reply->Data().SaveToString(text);
  std::cout << text << "\n";
  for (int32_t i = 0; i < reply->StreamCount(); ++i) {
    // The printed size counts raw bytes, not Base64 characters: a 3-byte stream prints 3 followed
    // by 4 characters.
    const std::string bytes = StreamBytes(*reply->GetStream(i));
    std::cout << "stream " << i << " " << bytes.size() << " " << tl::Base64Encode(bytes) << "\n";
  }
  if (reply->HasStreamingStream()) {
    std::string bytes;
    // These bytes are still on the connection. The receive path waits on the reply's sync event
    // meanwhile, so this thread can read them without competing with it.
    while (client.StreamSize() > 0) {
      char buf[65536];
      const int32_t n = client.ReadStream(buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    std::cout << "streaming " << bytes.size() << " " << tl::Base64Encode(bytes) << "\n";
  }
  // The reply carries the event the receive path may be waiting on, so it is let go before the
  // connection is closed.
  reply.reset();
  client.Close();
  return kExitOk;
}

}  // namespace tlxml
