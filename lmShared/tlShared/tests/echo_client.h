// A server-side connection object that sends back whatever it receives; the
// server tests and the peer host program serve with it.
#pragma once

#include "tlSocketClient.h"

namespace tl {

class EchoClient : public TSocketClient {
 public:
  ~EchoClient() override { Shutdown(); }

 protected:
  void DoDataAvailable() override {
    char buf[4096];
    int32_t n = Socket()->Read(buf, sizeof buf);
    if (n > 0) Socket()->WriteAll(buf, n);
  }
};

}  // namespace tl
