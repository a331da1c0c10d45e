// Constraints of protocol parameters: which values a parameter may take and
// how the configuration tool offers them, with their wire encoding.
#pragma once

#include <cstdint>

struct ext_obj;

enum constraint_type {
  CONSTRAINT_NONE = 0,
  RANGE = 1,
  CHOICE = 2,
  CHOICE_LONG = 3,
  STRING_CHOICE = 4,
  ALARM = 10,
  EXTENDED = 11,
};

// Sub-kinds of a range; the sub-kind itself is not sent on the wire.
enum constraint_range_kind {
  RANGE_16 = 0,
  RANGE_32 = 1,
  RANGE_STEP_16 = 2,
  RANGE_STEP_32 = 3,
  RANGE_SCALED_16 = 4,
  RANGE_SCALED_32 = 5,
};

struct constraint_choice_entry {
  int value;
  char* text;
  int len;  // text length + 1
};

struct constraint_string_entry {
  char* text;
  int len;
};

struct constraint_alarm_entry {
  int bit;
  int severity;
  char* text;
  int len;
};

struct constraint {
  int type;
  int length;  // size of the wire encoding
  struct {
    int kind;
    int min, max, step, scale1, scale2;
  } range;
  struct {
    int num_choices;
    int max_choices;
    constraint_choice_entry* choice;
  } choice;
  struct {
    int num_choices;
    int max_choices;
    constraint_string_entry* choice;
  } string_choice;
  struct {
    int count;
    constraint_alarm_entry* alarm;
  } alarm;
  ext_obj* ext;
};

constraint* constraint_alloc_null(void);
constraint* constraint_alloc_range(int min, int max);
constraint* constraint_alloc_range32(int min, int max);
constraint* constraint_alloc_range_step(int min, int max, int step);
constraint* constraint_alloc_range_step32(int min, int max, int step);
constraint* constraint_alloc_range_scaled(int min, int max, int first, int second);
constraint* constraint_alloc_range_scaled32(int min, int max, int first, int second);
constraint* constraint_alloc_choices(int room);
constraint* constraint_alloc_choices_long(int room);
void constraint_add_choice(constraint* c, int value, const char* text);
// Items after the ignored argument: const char * texts, or values no larger
// than 0xFFFF passed as pointers, ended by a null item.
constraint* constraint_alloc_choices_list(int ignored, ...);
constraint* constraint_alloc_choices_long_list(int ignored, ...);
constraint* constraint_alloc_choices_tabbed(const char* text);
constraint* constraint_alloc_string_choices(int room);
void constraint_add_string_choice(constraint* c, const char* text);
constraint* constraint_alloc_string_choices_list(const char* first, ...);
// Severity and text pairs, ended by a severity of -1 or a null text.
constraint* __constraint_alloc_alarm(int severity, const char* text, ...);
constraint* constraint_alloc_extended(ext_obj* obj);

void constraint_free(constraint* c);
int constraint_size(const constraint* c);
int constraint_get(const constraint* c, uint8_t* buf, int room);
bool constraint_is_choice(const constraint* c);
bool constraint_is_string_choice(const constraint* c);
const char* constraint_get_choice_element(const constraint* c, int value);
int constraint_get_num_choices(const constraint* c);
int constraint_get_choice_value(const constraint* c, const char* name, int fallback);
double constraint_realloc_range(constraint* c, int min, int max);
double constraint_realloc_range_scaled(constraint* c, int min, int max, int first, int second);
constraint* constraint_set_extended(constraint* c, constraint* new_c);
bool constraint_check(const constraint* c, int value);
void constraint_print_mib_syntax(const constraint* c);
void constraint_print_mib_description(const constraint* c);
