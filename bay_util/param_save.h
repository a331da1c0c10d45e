// Persistence of core parameters: save file, autosave countdown, stepwise
// save and timed values. Included by param.h.
#pragma once
#include <cstdio>

struct param;

#define PARAM_AUTOSAVE_START 1800
#define PARAM_SAVE_STEP_LINES 48
#define TIMED_PARAM_MAX 10

// Writes every persistent parameter of the slot of `any` ("slot%d_%s=%s\n" or
// "=%d\n", levels high to 2, names in byte order) to file_name + "-", syncs
// it and its folder and renames it over file_name. Returns 0, or -1 (reported;
// the temporary file removed, the old file untouched).
int param_save_all(struct param* any, const char* file_name);
// Writes the parameter's save line; returns 0 or -1 on a write error.
int param_save_line(struct param* param, FILE* file);
// Countdown = 1800.
void param_autosave_arm(void);
// Countdown = 0.
void param_autosave_cancel(void);
// Countdown above 0.
int param_autosave_pending(void);
// Lowers the countdown by step (not below 0); 1 exactly when it reached 0 now.
int param_autosave_tick(int step);
// param_autosave_tick(1).
int param_autosave_tick_one(void);
// Builds the stepwise-save list for the slot of `any` (complete until started).
void param_save_partially_prepare(struct param* any);
// Starts a stepwise save: prints "Start saving params...\n".
void param_save_partially_start(void);
// Whether the stepwise save has written everything.
int param_save_partially_done(void);
// Writes the next 48 lines to file_name + "-"; when done renames it over
// file_name, broadcasts "core_config_save=0\n" and prints "Done saving params\n".
// Returns 0, or -1 on a failure (the run is abandoned, the old file kept).
int param_save_partially(const char* file_name);
// Schedules (seconds > 0) or cancels (0) a timed value; the text is copied.
void timed_param_set(struct param* param, int seconds, const char* text);
// Frees the parameter's timed entry, if any.
void timed_param_cancel(struct param* param);
// param_handler with now_text, then timed_param_set with later_text.
int param_handle_timed(struct param* param, const char* now_text, int seconds,
                       const char* later_text);
// Cancels a timed entry holding this text, then param_handler with it.
int param_handle_cancel_timed(struct param* param, const char* text);
// Hands due timed values to their handlers (once per clock second).
void timed_param_tick(void);
