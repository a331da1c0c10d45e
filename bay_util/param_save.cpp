// Save file, autosave countdown and stepwise save of persistent parameters.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bay_assert.h"
#include "event_comm.h"
#include "param.h"
#include "param_internal.h"

namespace {
int g_countdown = 0;

// State of one save spread over several calls. The first num_to_save entries of list get written
// and next is the index of the coming one; a run is over once next reaches num_to_save. A non-null
// file marks a run that has begun writing and not ended.
struct stepwise_save {
  std::vector<struct param*> list;  // persistent ones first
  int num_to_save = 0;
  int total = 0;
  int next = 0;
  FILE* file = nullptr;
  std::string temp_name;
  std::string file_name;
};
stepwise_save g_step;

int highest_level(const std::vector<struct param*>& params) {
  int high = 0;
  for (const struct param* param : params)
    if (param->persist_level > high) high = param->persist_level;
  return high;
}

// Makes the renamed file's directory entry durable too.
int sync_folder(const std::string& file_name) {
  // The folder is the text before the last slash: "/a/b" gives "/a", "/b" gives "/" and a bare "b"
  // gives ".".
  size_t slash = file_name.rfind('/');
  std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file_name.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  close(fd);
  return rc;
}

// Flushes, syncs and closes; any failure counts.
int finish_file(FILE* file) {
  int rc = 0;
  if (fflush(file) != 0 || ferror(file)) rc = -1;
  if (rc == 0 && fsync(fileno(file)) != 0) rc = -1;
  if (fclose(file) != 0) rc = -1;
  return rc;
}

// Puts a complete temporary file in place of the real one.
int commit_file(const std::string& temp_name, const std::string& file_name) {
  if (rename(temp_name.c_str(), file_name.c_str()) != 0) {
    fprintf(stderr, "rename %s: %s\n", temp_name.c_str(), strerror(errno));
    unlink(temp_name.c_str());
    return -1;
  }
  // The new file is already in place here, so a failed folder sync does not turn the save into a
  // failure.
  sync_folder(file_name);
  return 0;
}
}  // namespace

int param_save_line(struct param* param, FILE* file) {
  BAY_ASSERT(param);
  BAY_ASSERT(file);
  int n;
  // The string test also covers dropdowns, so these are saved by their text and not by the number
  // in value.
  if (param_is_string(param))
    n = fprintf(file, "slot%d_%s=%s\n", param->slot, param->name, param_get_string(param));
  else if (param_is_binary(param))
    n = fprintf(file, "slot%d_%s=%s\n", param->slot, param->name, param_hex_text(param).c_str());
  else
    n = fprintf(file, "slot%d_%s=%d\n", param->slot, param->name, param->value);
  return n < 0 ? -1 : 0;
}

int param_save_all(struct param* param, const char* file_name) {
  BAY_ASSERT(param);
  BAY_ASSERT(file_name != ((void*)0));
  // Same folder as the target, since rename cannot cross file systems.
  std::string temp_name = std::string(file_name) + "-";
  std::vector<struct param*> params = param_collect_slot(param->slot);
  int high = highest_level(params);

  FILE* file = fopen(temp_name.c_str(), "we");
  if (!file) {
    fprintf(stderr, "open %s: %s\n", temp_name.c_str(), strerror(errno));
    return -1;
  }
  int rc = 0;
  // One pass per level over the name-ordered list: levels 2, 5 and 3 come out as 5, 3, 2. The
  // break leaves just the inner loop; the rc test ends the outer one.
  for (int level = high; level >= 2 && rc == 0; level--)
    for (struct param* p : params)
      if (p->persist_level == level && param_save_line(p, file) != 0) {
        rc = -1;
        break;
      }
  int saved_errno = errno;
  if (finish_file(file) != 0 && rc == 0) {
    rc = -1;
    saved_errno = errno;
  }
  if (rc != 0) {
    fprintf(stderr, "write %s: %s\n", temp_name.c_str(), strerror(saved_errno));
    unlink(temp_name.c_str());
    return -1;
  }
  return commit_file(temp_name, file_name);
}

void param_autosave_arm(void) {
  g_countdown = PARAM_AUTOSAVE_START;
}
void param_autosave_cancel(void) {
  g_countdown = 0;
}
int param_autosave_pending(void) {
  return g_countdown > 0;
}

// A countdown of 3 lowered by 5 stops at 0 and returns 1; the next call finds it at 0 and returns
// 0, so the caller sees a single expiry per arming.
int param_autosave_tick(int step) {
  if (g_countdown < 1) return 0;
  g_countdown -= step;
  if (g_countdown < 0) g_countdown = 0;
  return g_countdown == 0;
}

int param_autosave_tick_one(void) {
  return param_autosave_tick(1);
}

void param_save_partially_prepare(struct param* any) {
  BAY_ASSERT(any);
  if (g_step.file) {
    // A new preparation abandons a run in progress.
    fclose(g_step.file);
    g_step.file = nullptr;
    unlink(g_step.temp_name.c_str());
  }
  std::vector<struct param*> params = param_collect_slot(any->slot);
  g_step.num_to_save = 0;
  g_step.total = 0;
  int high = 0;
  for (struct param* p : params) {
    g_step.total++;
    if (p->persist_level >= 2) g_step.num_to_save++;
    if (p->persist_level > high) high = p->persist_level;
    if (high >= 6) printf("level=%d param=%s\n", high, p->name);
  }
  printf("Param level %d, num to save %d total %d\n", high, g_step.num_to_save, g_step.total);
  g_step.list.clear();
  // Going down from the highest level puts everything from level 2 up into the first num_to_save
  // places. The list holds pointers, so each value is read when its line is written, not here.
  for (int level = high; level >= 0; level--)
    for (struct param* p : params)
      if (p->persist_level == level) g_step.list.push_back(p);
  // Marks the run as finished, so that param_save_partially does nothing until
  // param_save_partially_start rewinds next.
  g_step.next = g_step.num_to_save;
}

void param_save_partially_start(void) {
  g_step.next = 0;
  printf("Start saving params...\n");
}

// Also true after an abandoned run, so success has to be read from the result of
// param_save_partially.
int param_save_partially_done(void) {
  return g_step.next >= g_step.num_to_save;
}

int param_save_partially(const char* file_name) {
  BAY_ASSERT(file_name);
  if (g_step.next >= g_step.num_to_save) return 0;
  // The name is taken over when the file is opened; later steps of the run keep using the stored
  // one.
  if (!g_step.file) {
    g_step.file_name = file_name;
    g_step.temp_name = g_step.file_name + "-";
    g_step.file = fopen(g_step.temp_name.c_str(), "we");
    if (!g_step.file) {
      fprintf(stderr, "open %s: %s\n", g_step.temp_name.c_str(), strerror(errno));
      return -1;
    }
  }
  // With 100 parameters to save the calls end at 48, 96 and 100, so the third one finishes the
  // file.
  int end = g_step.next + PARAM_SAVE_STEP_LINES;
  if (end > g_step.num_to_save) end = g_step.num_to_save;
  for (; g_step.next < end; g_step.next++) {
    if (param_save_line(g_step.list[static_cast<size_t>(g_step.next)], g_step.file) != 0) {
      fprintf(stderr, "write %s: %s\n", g_step.temp_name.c_str(), strerror(errno));
      fclose(g_step.file);
      g_step.file = nullptr;
      unlink(g_step.temp_name.c_str());
      g_step.next = g_step.num_to_save;  // abandoned; the old file stays
      return -1;
    }
  }
  if (g_step.next < g_step.num_to_save) {
    // Spread the writing over the calls instead of holding it in the buffer.
    fflush(g_step.file);
    return 0;
  }
  FILE* file = g_step.file;
  // Cleared first because finish_file closes the stream even on failure, and a later prepare would
  // otherwise close it again.
  g_step.file = nullptr;
  if (finish_file(file) != 0) {
    fprintf(stderr, "write %s: %s\n", g_step.temp_name.c_str(), strerror(errno));
    unlink(g_step.temp_name.c_str());
    return -1;
  }
  if (commit_file(g_step.temp_name, g_step.file_name) != 0) return -1;
  event_comm_broadcast_string("core_config_save=0\n");
  printf("Done saving params\n");
  return 0;
}
