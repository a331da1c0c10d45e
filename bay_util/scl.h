// Command registry: per-slot named nodes that answer bus lines arriving at
// the program's bus client, with up to two hooks for sending lines out.
#pragma once

struct scl_node;
// Handler: value text or null for no value.
typedef int (*scl_handler_fn)(struct scl_node* node, const char* value);
// Notify hook: negative passes the text on, 0 failed, positive done.
typedef int (*scl_notify_fn)(const char* text, int len);

struct scl_node {
  char* name;  // owned, without slot prefix
  int slot;    // 0..237
  scl_handler_fn handler;
  scl_notify_fn notify[2];  // empty hooks are null
  void* data;
};

// Allocates and adds a node (second hook empty); returns it.
struct scl_node* scl_node_alloc_with_slot(int slot, const char* name, scl_handler_fn handler,
                                          scl_notify_fn notify, void* data);
// Inserts the node into its slot's tree; a duplicate prints
// "CRITICAL: already registered <%s>\n" and exits with status 1. Returns 0.
int scl_node_add(struct scl_node* node);
// Byte-wise name order of the per-slot trees.
int scl_node_cmp(const void* a, const void* b);
// Puts the hook into the first empty place: 1, or 0 when both are taken.
int scl_add_notification(struct scl_node* node, scl_notify_fn hook);
// Calls the node's handler and returns its result.
int scl_handle(struct scl_node* node, const char* value);
// Offers the text to the hooks in order; returns the last result (0 when none ran).
int scl_notify(struct scl_node* node, const char* text, int len);
// Node by full name "slot<N>_<name>", or null.
struct scl_node* scl_node_find(const char* full_name);
// Prints every slot's nodes.
void scl_dump(void);
