/*
 * Keeps the action and its argument in two globals for a wrapper to pass on, since plain twalk
 * calls its action without a user argument.
 */
#include "twalk_arg.h"

#include <cstdio>
#include <cstdlib>

namespace {
twalk_arg_action g_action = nullptr;
void* g_arg = nullptr;  // non-null while a walk runs

void action_wrapper(const void* node, VISIT visit, int depth) {
  g_action(node, visit, depth, g_arg);
}
}  // namespace

void twalk_arg(const void* root, twalk_arg_action action, void* arg) {
  if (g_arg) {
    fprintf(stderr, "ERROR: concurrent/recursive twalk_arg call detected\n");
    exit(1);
  }
  g_action = action;
  g_arg = arg;
  twalk(root, action_wrapper);
  g_arg = nullptr;
  g_action = nullptr;
}
