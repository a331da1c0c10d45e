// A socket server whose connection objects are XML packet clients: every
// packet a client receives (other than a reply someone waits for) is first
// offered to the server, whose answer goes back as the reply.
#pragma once

#include <functional>
#include <memory>

#include "tlSocketServer.h"
#include "tlXMLClient.h"

namespace tl {

class TXMLServer;

// The handler may set aReply; the client sends it back.
using TServerPacketEvent =
    std::function<void(TXMLServer& server, TXMLClient& client, TXMLPacket& packet,
                       std::unique_ptr<TXMLPacket>& aReply)>;

class TXMLServer : public TSocketServer {
 public:
  explicit TXMLServer(bool lowLatency = true);
  ~TXMLServer() override;

  // Called by a client's dispatch for each packet; the reply or none.
  virtual std::unique_ptr<TXMLPacket> ClientPacket(TXMLClient& client, TXMLPacket& packet);

  // Set before Start: handlers run on the clients' process threads.
  void SetOnPacket(TServerPacketEvent e) { FOnPacket = std::move(e); }

 private:
  TServerPacketEvent FOnPacket;
};

}  // namespace tl
