// Per-slot indexes of protocol parameters, shared inside this folder.
#pragma once

#include <map>
#include <string>

#include "sbp_param.h"

// Display-order key, taken once when a parameter enters the sorted index.
struct sbp_consolo_key {
  int rank = 0;
  std::string text;
  uint16_t oid = 0;
  bool operator<(const sbp_consolo_key& o) const;
};

struct sbp_slot_index {
  std::map<sbp_consolo_key, sbp_param*> order;   // the configuration tool's order
  std::map<sbp_param*, sbp_consolo_key> key_of;  // snapshot of each sorted parameter's key
  std::map<uint16_t, sbp_param*> by_oid;
  uint16_t last_auto_oid = 0;
  bool enabled = false;
};

sbp_slot_index& sbp_slot(int slot);
sbp_consolo_key get_consolo_order(const sbp_param* p);
