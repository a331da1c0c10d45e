// Process-wide state of the card-protocol transport, shared by the modules
// of this folder (server, dispatcher, debug facilities).
#pragma once

#include "sbp.h"

struct sbp_transport_state {
  char* product_name = nullptr;
  eventloop* loop = nullptr;
  sbp_msg_handler handler = nullptr;
  void (*broadcast_handler)(sbp_msg* msg) = nullptr;
  void (*value_reply_handler)(sbp_msg* msg) = nullptr;
  sbp_upload_hooks upload{};
  int listen_fd = -1;
  int debug = 0;
  char reboot_text[128] = {0};
  sbp_msg rx{};  // every TCP frame is read into it and answered from it
};

extern sbp_transport_state sbp_state;
