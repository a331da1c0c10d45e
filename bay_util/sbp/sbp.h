// Card-protocol transport: the TCP server, per-client frame reassembly,
// the writer that sends every message to every client, the dispatcher and
// the small messages a card sends on its own (traps, raw text, requests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sbp_msg.h"

struct eventloop;
struct scl_node;

constexpr int SBP_CLIENT_TABLE = 200;  // the server keeps at most 199 clients
// Bytes of whole frames held for a client: those of the current loop pass
// and those its socket has not taken yet; what does not fit is missed by
// that client, never torn.
constexpr size_t SBP_CLIENT_QUEUE_MAX = 64 * 1024;

typedef int (*sbp_msg_handler)(sbp_msg* msg);

extern int sbp_client[SBP_CLIENT_TABLE];
extern int sbp_clients;

void sbp_init(const char* product_name, int slot, eventloop* loop, sbp_msg_handler handler);
int sbp_set_up_server_with_tcp_no_delay(int port, int tcp_no_delay);
int sbp_set_up_server(int port);
// Least time between two reports of one repeating server message (a failing
// accept, a refused client); one second unless set.
void sbp_set_report_interval_us(long us);
// Port the server listens on (host order), or -1 without server.
int sbp_server_port(void);
int sbp_listen_accept(int fd, void* data);
int sbp_read_tcp(int fd, void* data);
void sbp_close_client(int fd, void* data);
int sbp_write(sbp_msg* msg);
int sbp_tcp_broadcast(sbp_msg* msg);
int sbp_dispatch(sbp_msg* msg);

// Handles one frame exactly as a client read does after reassembly (the
// handshake and destination checks, then the message handler).
int sbp_handle_frame(sbp_msg* msg);

void sbp_send_trap_with_slot(int slot, int kind, uint16_t code, uint8_t value);
void sbp_send_trap_u16_with_slot(int slot, uint16_t oid, uint16_t value);
void sbp_send_trap_sblml_element_with_slot(int slot, int kind, const char* text);
void sbp_send_trap_sblml_5_with_slot(int slot, const char* text);
void sbp_send_trap_sblml_6_with_slot(int slot, const char* text);
void sbp_send_trap_sblml_7_with_slot(int slot, const char* text);
void sbp_send_raw_with_slot(int slot, const void* bytes, unsigned count);
void sbp_request_value_with_slot(int slot, int dst, uint16_t oid);

void sbp_set_broadcast_handler(void (*handler)(sbp_msg* msg));
void sbp_set_value_reply_handler(void (*handler)(sbp_msg* msg));

// Upload requests (types 0x40..0x42) go to these when an upload module has
// set them; without them such requests get the status-1 reply.
struct sbp_upload_hooks {
  int (*begin)(uint8_t* payload, int room, const char* product_name);
  int (*data)(uint8_t* payload, int room);
  int (*finish)(uint8_t* payload, int room, eventloop* loop);
};
void sbp_set_upload_hooks(const sbp_upload_hooks* hooks);

void sbp_set_debug(int flag);
int sbp_get_debug(void);
void sbp_add_debug_watch_oid_range(int from, int to);
int sbp_debug_node_handler(scl_node* node, const char* value);
void sbp_debug_trace(const char* label, const sbp_msg* msg);

int sbp_reboot_text_handler(scl_node* node, const char* value);
int sbp_reboot_request(int slot, uint8_t* payload, int room);
int sbp_read_identity_block(int slot, const char* path);

const char* sbp_get_product_name(void);
eventloop* sbp_get_loop(void);
