// Runs an XML packet client for the python peer, which plays the server:
//   xml_client_host PORT
// connects to 127.0.0.1:PORT, prints "connected", then one line per event:
//   packet type=T subtype=S msgid=G streams=N SIZE... [streamed HEX]
//   reply type=T subtype=S msgid=G streams=N SIZE...   | noreply
//   sent 1|0 TXSIZE, msgid G, advanced, bulkstart, bulk 1|0, sendtimeout,
//   disconnect
// and takes commands on standard input:
//   send TYPE SUBTYPE SIZES STREAMING   attached streams of the sizes (comma
//                                       separated, "-" for none) and a
//                                       streaming stream (-1: none), bytes
//                                       (k * 7 + j * 13 + 1) mod 256
//   request TYPE REPLYTYPE TIMEOUT      with a new message id, waits for the reply
//   advance MS                          moves the tick counter on
//   bulk MIB SENDTIMEOUT                sends MIB MiB on another thread
//   quit
// A received "ask" packet is answered with "answer" carrying its message id
// and its attached streams.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tlXMLClient.h"
#include "tlXMLFormat.h"
#include "tl_codepage.h"
#include "tl_tick.h"

namespace {

std::mutex g_out;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out);
  std::cout << line << std::endl;
}

std::string Narrow(const std::u16string& s) {
  return win32::Utf16ToUtf8(s);
}

std::string Pattern(size_t n, int j) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k)
    s[k] = static_cast<char>((k * 7 + static_cast<size_t>(j) * 13 + 1) & 0xFF);
  return s;
}

std::unique_ptr<std::iostream> Memory(const std::string& bytes) {
  auto s = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  s->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  s->seekg(0);
  return s;
}

std::string Bytes(std::iostream& s) {
  s.clear();
  const auto pos = s.tellg();
  std::ostringstream out;
  out << s.rdbuf();
  s.clear();
  s.seekg(pos);
  return out.str();
}

std::string Hex(const std::string& b) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

std::string Describe(const tl::TXMLPacket& p) {
  std::string line = "type=" + Narrow(p.PacketType()) + " subtype=" + Narrow(p.PacketSubType()) +
                     " msgid=" + Narrow(tl::XMLGUIDToStr(p.MessageID())) +
                     " streams=" + std::to_string(p.StreamCount());
  for (const auto& s : p.str()) line += " " + std::to_string(Bytes(*s).size());
  return line;
}

std::string ReadStreamed(tl::TXMLClient& c) {
  std::string got;
  while (c.StreamSize() > 0) {
    char buf[4096];
    const int32_t n = c.ReadStream(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tl::TXMLClient client;
  client.SetReaderWait(10);
  client.SetOnPacket(
      [](tl::TXMLClient& c, tl::TXMLPacket& p, std::unique_ptr<tl::TXMLPacket>& reply) {
        std::string line = "packet " + Describe(p);
        if (p.HasStreamingStream()) line += " streamed " + Hex(ReadStreamed(c));
        Say(line);
        if (p.PacketType() == u"ask") {
          reply = tl::NewPacket(u"answer", u"1");
          reply->AddMessageResponse(p.MessageID());
          for (const auto& s : p.str()) reply->AddStream(Memory(Bytes(*s)), 0);
        }
      });
  client.SetOnSendTimeout([](tl::TXMLClient&) { Say("sendtimeout"); });
  client.SetOnDisconnect([](tl::TXMLClient&) { Say("disconnect"); });
  if (!client.ConnectTo("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[1])))) {
    Say("connect failed");
    return 1;
  }
  Say("connected");
  std::vector<std::thread> bulk;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "send") {
      std::string type, subtype, sizes;
      long long streaming = -1;
      in >> type >> subtype >> sizes >> streaming;
      auto p = tl::NewPacket(win32::Utf8ToUtf16(type),
                             subtype == "-" ? u"" : win32::Utf8ToUtf16(subtype));
      int j = 0;
      std::istringstream list(sizes == "-" ? "" : sizes);
      for (std::string n; std::getline(list, n, ',');)
        p->AddStream(Memory(Pattern(std::stoul(n), j++)), 0);
      std::unique_ptr<std::iostream> streamed;
      if (streaming >= 0) {
        streamed = Memory(Pattern(static_cast<size_t>(streaming), 99));
        p->StartStreaming(streamed.get());
      }
      int32_t tx = 0;
      const bool ok =
          client.SendPacket(p.release(), nullptr, 0, u"", tl::kDefaultReplyTimeout, &tx);
      Say(std::string("sent ") + (ok ? "1 " : "0 ") + std::to_string(tx));
    } else if (cmd == "request") {
      std::string type, replyType;
      uint32_t timeout = 0;
      in >> type >> replyType >> timeout;
      auto p = tl::NewPacket(win32::Utf8ToUtf16(type), u"");
      Say("msgid " + Narrow(tl::XMLGUIDToStr(p->AddMessageID())));
      std::unique_ptr<tl::TXMLPacket> reply;
      client.SendPacket(p.release(), &reply, 0, win32::Utf8ToUtf16(replyType), timeout);
      Say(reply ? "reply " + Describe(*reply) : "noreply");
    } else if (cmd == "advance") {
      uint32_t ms = 0;
      in >> ms;
      win32::SetTickCountOffset(win32::TickCountOffset() + ms);
      Say("advanced");
    } else if (cmd == "bulk") {
      size_t mib = 0;
      int32_t sendTimeout = 0;
      in >> mib >> sendTimeout;
      bulk.emplace_back([&client, mib, sendTimeout] {
        auto p = tl::NewPacket(u"bulk", u"");
        p->AddStream(Memory(std::string(mib << 20, 'B')), 0);
        Say("bulkstart");
        const bool ok = client.SendPacket(p.release(), nullptr, sendTimeout);
        Say(std::string("bulk ") + (ok ? "1" : "0"));
      });
    } else if (cmd == "quit") {
      break;
    }
  }
  for (auto& t : bulk) t.join();
  client.Close();
  return 0;
}
