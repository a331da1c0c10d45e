// Software upload over the card protocol (message types 0x40 begin, 0x41
// data, 0x42 finish and poll): the package is stored in one file, checked
// against the CRC-16/KERMIT of its header and handed to the board's upgrade
// program, whose "Status:", "Percent:" and "Report:" lines are relayed to the
// polling client.
#pragma once

#include <cstdint>

#include "sbp_codes.h"

struct eventloop;
struct iobuf;

// Upload states (there is no state 1).
enum upload_state_code {
  UPLOAD_IDLE = 0,
  UPLOAD_RECEIVING = 2,
  UPLOAD_RUNNING = 3,
  UPLOAD_SUCCEEDED = 4,
  UPLOAD_FAILED = 5,
};

// Reply status codes (byte 0 of every reply): the protocol's own where they
// mean the same, then those of the upload.
enum upload_status_code {
  UPLOAD_OK = SBP_STATUS_OK,
  UPLOAD_TOO_SHORT = SBP_STATUS_BAD_LENGTH,
  UPLOAD_LINE = SBP_STATUS_TEXT_FOLLOWS,
  UPLOAD_WRONG_PRODUCT = 17,
  UPLOAD_BAD_LOAD_TYPE = 18,
  UPLOAD_NOT_POSSIBLE = 19,
  UPLOAD_BUSY = 20,
  UPLOAD_BEYOND_SIZE = 21,
  UPLOAD_CRC_MISMATCH = 22,
  UPLOAD_TOO_LARGE = 23,
};

constexpr int UPLOAD_HEADER_SIZE = 40;
constexpr int UPLOAD_BLOCK_SIZE = 256;
constexpr uint32_t UPLOAD_MAX_SIZE = 8000000;
constexpr int UPLOAD_POLL_LIMIT = 150;
constexpr int UPLOAD_BUSY_HINT = 2000;       // carried in busy replies
constexpr int UPLOAD_LOAD_TYPE_PROGRAM = 0;  // handed to the upgrade program
constexpr int UPLOAD_LOAD_TYPE_STORE = 11;   // stored, no program run

// Where the upload lives on this host: the upload file, the upgrade program
// (null: none can be started, finishing a load-type-0 upload answers 19) and
// the place a load-type-11 package is kept. Copied; call before any upload.
void upload_configure(const char* upload_file, const char* program, const char* store_file);
// Sets the card-protocol dispatcher's upload hooks to the handlers below.
void upload_register_hooks(void);

int upload_begin(uint8_t* payload, int len, const char* product_name);
int upload_data(uint8_t* payload, int len);
int upload_finish(uint8_t* payload, int len, eventloop* loop);

// Line callback of the upgrade program's output.
int upload_status_line(iobuf* reader, char* line, int len);
// Shutdown callback of the upgrade program's pipe (end of its output).
void upload_child_done(int fd, void* reader);
// Collects upgrade programs that have ended, without waiting; returns how
// many are still to be collected. Call on every tick.
int upload_reap(void);

// Current state (upload_state_code), for tests and diagnostics.
int upload_state(void);
