#include "tlXMLServer.h"

namespace tl {

TXMLServer::TXMLServer(bool lowLatency) : TSocketServer(lowLatency) {
  SetClientClass(ClientClassOf<TXMLClient>());
}

TXMLServer::~TXMLServer() {
  // The clients call ClientPacket until they are gone, the time-out thread
  // the sweep hook until it ends.
  Shutdown();
}

std::unique_ptr<TXMLPacket> TXMLServer::ClientPacket(TXMLClient& client, TXMLPacket& packet) {
  std::unique_ptr<TXMLPacket> reply;
  if (FOnPacket) FOnPacket(*this, client, packet, reply);
  return reply;
}

}  // namespace tl
