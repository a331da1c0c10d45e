// Timed values: a value handed to a parameter's handler once its time has come.
#include <cstdio>
#include <ctime>
#include <string>

#include "bay_assert.h"
#include "bay_clock.h"
#include "param.h"

namespace {
struct timed_entry {
  struct param* param;  // null: free
  time_t due;
  std::string text;  // our own copy: callers' texts may not outlive the wait
};
timed_entry g_timed[TIMED_PARAM_MAX];
int g_timed_used = 0;  // entries in use so far (high-water mark)
time_t g_last_check = 0;

timed_entry* find_entry(const struct param* param) {
  for (int i = 0; i < g_timed_used; i++)
    if (g_timed[i].param == param) return &g_timed[i];
  return nullptr;
}

void free_entry(timed_entry* e) {
  e->param = nullptr;
  std::string().swap(e->text);
}
}  // namespace

void timed_param_set(struct param* param, int seconds, const char* text) {
  BAY_ASSERT(param);
  timed_entry* e = find_entry(param);
  if (!e) {
    if (seconds <= 0) return;
    for (int i = 0; i < g_timed_used && !e; i++)
      if (!g_timed[i].param) e = &g_timed[i];
    if (!e && g_timed_used < TIMED_PARAM_MAX) e = &g_timed[g_timed_used++];
    if (!e) {
      fprintf(stderr, "Timed parameter list is full.  Can't add: %s\n", param->name);
      return;
    }
  } else if (seconds == 0) {
    free_entry(e);
    return;
  }
  e->param = param;
  e->text = text ? text : "";
  e->due = bay_clock_seconds() + seconds;
}

void timed_param_cancel(struct param* param) {
  timed_entry* e = find_entry(param);
  if (e) free_entry(e);
}

int param_handle_timed(struct param* param, const char* now_text, int seconds,
                       const char* later_text) {
  int rc = param_handler(param, now_text);
  timed_param_set(param, seconds, later_text);
  return rc;
}

int param_handle_cancel_timed(struct param* param, const char* text) {
  timed_entry* e = find_entry(param);
  if (e && text && e->text == text) free_entry(e);
  return param_handler(param, text);
}

void timed_param_tick(void) {
  time_t now = bay_clock_seconds();
  if (now == g_last_check) return;
  g_last_check = now;
  for (int i = 0; i < g_timed_used; i++) {
    timed_entry& e = g_timed[i];
    if (!e.param || e.due >= now) continue;
    // Free the entry before the handler runs, so it may schedule anew.
    struct param* param = e.param;
    std::string text;
    text.swap(e.text);
    free_entry(&e);
    param_handler(param, text.c_str());
  }
}
