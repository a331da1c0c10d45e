/*
 * Keeps registered nodes in one tsearch tree per slot and finds them by name. scl_node_add enters
 * a node, also on behalf of scl_node_alloc_with_slot; scl_node_find splits a full name into slot
 * and remaining name, and the node it returns can go to scl_handle for an incoming value or
 * scl_notify for outgoing text. The trees store the callers' pointers, so a node and its name must
 * stay alive and unchanged while registered.
 */
#include "scl.h"

#include <search.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bay_assert.h"
#include "param.h"
#include "twalk_arg.h"

#define SCL_SLOTS 238

namespace {
void* g_trees[SCL_SLOTS];

// A walk visits an inner node three times and a leaf once. Taking only postorder, the visit
// between the two subtrees, and leaf yields each node once, in name order.
void collect_action(const void* node, VISIT visit, int depth, void* arg) {
  (void)depth;
  if (visit == postorder || visit == leaf)
    static_cast<std::vector<struct scl_node*>*>(arg)->push_back(
        *static_cast<struct scl_node* const*>(node));
}
}  // namespace

int scl_node_cmp(const void* a, const void* b) {
  return strcmp(static_cast<const struct scl_node*>(a)->name,
                static_cast<const struct scl_node*>(b)->name);
}

struct scl_node* scl_node_alloc_with_slot(int slot, const char* name, scl_handler_fn handler,
                                          scl_notify_fn notify, void* data) {
  BAY_ASSERT(name);
  struct scl_node* node = static_cast<struct scl_node*>(calloc(1, sizeof(*node)));
  BAY_ASSERT(node);
  node->name = strdup(name);
  BAY_ASSERT(node->name);
  node->slot = slot;
  node->handler = handler;
  node->notify[0] = notify;
  node->notify[1] = nullptr;
  node->data = data;
  scl_node_add(node);
  return node;
}

int scl_node_add(struct scl_node* node) {
  BAY_ASSERT(node);
  BAY_ASSERT(node->name);
  BAY_ASSERT(node->slot >= 0 && node->slot < SCL_SLOTS);
  // On an equal name tsearch inserts nothing and returns the older entry, so a different pointer
  // here reveals the duplicate.
  void* found = tsearch(node, &g_trees[node->slot], scl_node_cmp);
  BAY_ASSERT(found);
  if (*static_cast<struct scl_node**>(found) != node) {
    printf("CRITICAL: already registered <%s>\n", node->name);
    fflush(stdout);
    exit(1);
  }
  return 0;
}

int scl_add_notification(struct scl_node* node, scl_notify_fn hook) {
  BAY_ASSERT(node);
  for (int i = 0; i < 2; i++) {
    if (!node->notify[i]) {
      node->notify[i] = hook;
      return 1;
    }
  }
  return 0;
}

int scl_handle(struct scl_node* node, const char* value) {
  BAY_ASSERT(node);
  BAY_ASSERT(node->handler);
  return node->handler(node, value);
}

int scl_notify(struct scl_node* node, const char* text, int len) {
  BAY_ASSERT(node);
  int result = 0;
  // Hooks returning -1 and then 1 give 1; a first hook returning 0 or more ends the loop before
  // the second.
  for (int i = 0; i < 2; i++) {
    if (!node->notify[i]) continue;
    result = node->notify[i](text, len);
    if (result < 0) continue;
    if (result == 0) printf("%s failed: %s", "scl_notify", text);
    break;
  }
  return result;
}

struct scl_node* scl_node_find(const char* full_name) {
  const char* rest = nullptr;
  int slot = retrieve_slot_param_name(full_name, &rest);
  if (slot < 0) {
    printf("scl_node_find: no slot info <%s>\n", full_name);
    return nullptr;
  }
  // The comparison reads only name, so a stack key with just that field set is enough.
  struct scl_node key;
  memset(&key, 0, sizeof(key));
  key.name = const_cast<char*>(rest);
  void* found = tfind(&key, &g_trees[slot], scl_node_cmp);
  return found ? *static_cast<struct scl_node**>(found) : nullptr;
}

void scl_dump(void) {
  for (int slot = 0; slot < SCL_SLOTS; slot++) {
    if (!g_trees[slot]) continue;
    printf("slot %d scl:\n", slot);
    std::vector<struct scl_node*> nodes;
    twalk_arg(g_trees[slot], collect_action, &nodes);
    for (struct scl_node* n : nodes)
      printf("%p: handler=%p, notify=%p, name=%s, data=%p\n", static_cast<void*>(n),
             reinterpret_cast<void*>(n->handler), reinterpret_cast<void*>(n->notify[0]), n->name,
             n->data);
  }
}
