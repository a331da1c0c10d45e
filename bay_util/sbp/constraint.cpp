/*
 * Describes which values are accepted, as a range, a list of choices, alarm bits or a reference to
 * an ext_obj, and encodes that description for the wire. The allocators set length to the encoded
 * size and each added entry raises it, so constraint_size is known before constraint_get writes
 * the bytes. The lookups and checks follow an extended reference one level to the constraint
 * behind it, while encoding sends just the object's identifier. Texts are copied on the way in and
 * freed by constraint_free.
 */
#include "constraint.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../mib/mib.h"  // identifiers of the MIB syntax
#include "ext_obj.h"
#include "sbp_assert.h"
#include "wire.h"

namespace {

// Zeroing matters: constraint_free frees a table when its pointer is set, so the tables a type
// does not use must stay null.
constraint* alloc_kind(int type, int length) {
  auto* c = static_cast<constraint*>(std::calloc(1, sizeof(constraint)));
  SBP_ASSERT(c);
  c->type = type;
  c->length = length;
  return c;
}

// length is the whole encoded size: two header bytes plus two or four bytes per number. A stepped
// 32-bit range has three numbers, so 2 + 3 * 4 = 14. constraint_get asserts that its output
// matches.
constraint* alloc_range(int kind, int length, int min, int max, int step, int s1, int s2) {
  constraint* c = alloc_kind(RANGE, length);
  c->range.kind = kind;
  c->range.min = min;
  c->range.max = max;
  c->range.step = step;
  c->range.scale1 = s1;
  c->range.scale2 = s2;
  return c;
}

char* copy_text(const char* text) {
  char* s = strdup(text ? text : "");
  SBP_ASSERT(s);
  return s;
}

// A zeroed table of entries, never empty, so that it is never null.
template <class Entry>
Entry* alloc_entries(int count) {
  auto* table =
      static_cast<Entry*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(Entry)));
  SBP_ASSERT(table);
  return table;
}

// Gives an entry its own copy of the text; returns its encoded length (NUL included).
template <class Entry>
int set_entry_text(Entry& e, const char* text) {
  e.text = copy_text(text);
  e.len = static_cast<int>(std::strlen(e.text)) + 1;
  return e.len;
}

// The constraint an extended reference stands for (one level).
const constraint* resolve(const constraint* c) {
  if (c && c->type == EXTENDED) {
    SBP_ASSERT(c->ext);
    return ext_obj_get_constraint(c->ext);
  }
  return c;
}

// A list mixes texts with numbers cast to pointers; anything up to 0xFFFF is taken as a number.
// Zero cannot be given as a number, because a null item ends the list.
bool is_value_item(const char* item) {
  return reinterpret_cast<uintptr_t>(item) <= 0xFFFF;
}

// A number sets the value of the next text, and each text after that counts on by one: 5, "a",
// "b", 9, "c" gives a=5, b=6, c=9. Without a leading number the values start at 0.
constraint* alloc_list(int type, va_list ap) {
  va_list count_ap;
  // Counting uses up its argument list, so it works on a copy and ap stays at the start for the
  // second pass.
  va_copy(count_ap, ap);
  int texts = 0;
  for (const char* item = va_arg(count_ap, const char*); item; item = va_arg(count_ap, const char*))
    if (!is_value_item(item)) ++texts;
  va_end(count_ap);

  constraint* c =
      type == CHOICE ? constraint_alloc_choices(texts) : constraint_alloc_choices_long(texts);
  int running = 0;
  for (const char* item = va_arg(ap, const char*); item; item = va_arg(ap, const char*)) {
    if (is_value_item(item)) {
      running = static_cast<int>(reinterpret_cast<uintptr_t>(item));
      continue;
    }
    constraint_add_choice(c, running, item);
    ++running;
  }
  return c;
}

// Writes a length byte and then len bytes, the closing NUL among them, so a text with its NUL has
// to fit in 255 bytes.
uint8_t* put_text(uint8_t* p, const char* text, int len) {
  *p++ = static_cast<uint8_t>(len);
  std::memcpy(p, text, static_cast<size_t>(len));
  return p + len;
}

}  // namespace

constraint* constraint_alloc_null(void) {
  return alloc_kind(CONSTRAINT_NONE, 2);
}
constraint* constraint_alloc_range(int min, int max) {
  return alloc_range(RANGE_16, 6, min, max, 0, 0, 0);
}
constraint* constraint_alloc_range32(int min, int max) {
  return alloc_range(RANGE_32, 10, min, max, 0, 0, 0);
}
constraint* constraint_alloc_range_step(int min, int max, int step) {
  return alloc_range(RANGE_STEP_16, 8, min, max, step, 0, 0);
}
constraint* constraint_alloc_range_step32(int min, int max, int step) {
  return alloc_range(RANGE_STEP_32, 14, min, max, step, 0, 0);
}
constraint* constraint_alloc_range_scaled(int min, int max, int first, int second) {
  return alloc_range(RANGE_SCALED_16, 10, min, max, 0, first, second);
}
constraint* constraint_alloc_range_scaled32(int min, int max, int first, int second) {
  return alloc_range(RANGE_SCALED_32, 18, min, max, 0, first, second);
}

// The 3 bytes are the header and a one-byte count. room is fixed: constraint_add_choice asserts
// rather than growing the table.
constraint* constraint_alloc_choices(int room) {
  constraint* c = alloc_kind(CHOICE, 3);
  c->choice.max_choices = room;
  c->choice.choice = alloc_entries<constraint_choice_entry>(room);
  return c;
}

constraint* constraint_alloc_choices_long(int room) {
  constraint* c = constraint_alloc_choices(room);
  c->type = CHOICE_LONG;
  c->length = 4;
  return c;
}

void constraint_add_choice(constraint* c, int value, const char* text) {
  SBP_ASSERT(constraint_is_choice(c));
  SBP_ASSERT(c->choice.num_choices < c->choice.max_choices);
  constraint_choice_entry& e = c->choice.choice[c->choice.num_choices++];
  e.value = value;
  // Two bytes of value and one length byte precede the text. "On" has len 3 and adds 6, which
  // takes an empty short list from 3 to 9.
  c->length += set_entry_text(e, text) + 3;
}

// ignored is there because va_start needs a named parameter; the items follow it and end with a
// null pointer.
constraint* constraint_alloc_choices_list(int ignored, ...) {
  va_list ap;
  va_start(ap, ignored);
  constraint* c = alloc_list(CHOICE, ap);
  va_end(ap);
  return c;
}

constraint* constraint_alloc_choices_long_list(int ignored, ...) {
  va_list ap;
  va_start(ap, ignored);
  constraint* c = alloc_list(CHOICE_LONG, ap);
  va_end(ap);
  return c;
}

// Makes one choice more than there are tabs, numbered from 0. Empty items count too: "a\t\tb"
// gives a=0, an empty text=1 and b=2, and a null text gives a single empty choice.
constraint* constraint_alloc_choices_tabbed(const char* text) {
  // Works on its own copy: the caller's text stays as it was.
  std::string all = text ? text : "";
  int count = 1;
  for (char ch : all)
    if (ch == '\t') ++count;
  constraint* c = constraint_alloc_choices_long(count);
  size_t start = 0;
  for (int value = 0; value < count; ++value) {
    size_t tab = all.find('\t', start);
    std::string item =
        all.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    constraint_add_choice(c, value, item.c_str());
    start = tab == std::string::npos ? all.size() : tab + 1;
  }
  return c;
}

constraint* constraint_alloc_string_choices(int room) {
  constraint* c = alloc_kind(STRING_CHOICE, 4);
  c->string_choice.max_choices = room;
  c->string_choice.choice = alloc_entries<constraint_string_entry>(room);
  return c;
}

void constraint_add_string_choice(constraint* c, const char* text) {
  SBP_ASSERT(constraint_is_string_choice(c));
  SBP_ASSERT(c->string_choice.num_choices < c->string_choice.max_choices);
  constraint_string_entry& e = c->string_choice.choice[c->string_choice.num_choices++];
  c->length += set_entry_text(e, text) + 1;
}

constraint* constraint_alloc_string_choices_list(const char* first, ...) {
  int count = 0;
  va_list ap;
  va_start(ap, first);
  for (const char* t = first; t; t = va_arg(ap, const char*)) ++count;
  va_end(ap);
  constraint* c = constraint_alloc_string_choices(count);
  // The second va_start begins again at the argument after first, since the counting loop has used
  // up the list.
  va_start(ap, first);
  for (const char* t = first; t; t = va_arg(ap, const char*)) constraint_add_string_choice(c, t);
  va_end(ap);
  return c;
}

// Arguments are pairs of severity and text, closed by -1 or by a null text. Bits are numbered from
// 0 in that order: 2, "Hot", 1, "Cold", -1 gives bit 0 severity 2 and bit 1 severity 1, with a
// length of 3 + 7 + 8 = 18.
constraint* __constraint_alloc_alarm(int severity, const char* text, ...) {
  struct bit_def {
    int severity;
    const char* text;
  };
  std::vector<bit_def> bits;
  va_list ap;
  va_start(ap, text);
  int s = severity;
  const char* t = text;
  while (s != -1 && t) {
    bits.push_back({s, t});
    s = va_arg(ap, int);
    // No text follows the closing -1, so it must be tested before the next va_arg.
    if (s == -1) break;
    t = va_arg(ap, const char*);
  }
  va_end(ap);

  constraint* c = alloc_kind(ALARM, 3);
  c->alarm.alarm = alloc_entries<constraint_alarm_entry>(static_cast<int>(bits.size()));
  for (const bit_def& b : bits) {
    constraint_alarm_entry& e = c->alarm.alarm[c->alarm.count];
    e.bit = c->alarm.count;
    e.severity = b.severity;
    c->length += set_entry_text(e, b.text) + 3;
    c->alarm.count++;
  }
  return c;
}

// Keeps the pointer itself; constraint_free leaves the object alone.
constraint* constraint_alloc_extended(ext_obj* obj) {
  constraint* c = alloc_kind(EXTENDED, 4);
  c->ext = obj;
  return c;
}

void constraint_free(constraint* c) {
  SBP_ASSERT(c);
  if (c->choice.choice) {
    for (int i = 0; i < c->choice.num_choices; ++i) std::free(c->choice.choice[i].text);
    std::free(c->choice.choice);
  }
  if (c->string_choice.choice) {
    for (int i = 0; i < c->string_choice.num_choices; ++i)
      std::free(c->string_choice.choice[i].text);
    std::free(c->string_choice.choice);
  }
  if (c->alarm.alarm) {
    for (int i = 0; i < c->alarm.count; ++i) std::free(c->alarm.alarm[i].text);
    std::free(c->alarm.alarm);
  }
  std::memset(c, 0, sizeof(*c));
  std::free(c);
}

int constraint_size(const constraint* c) {
  SBP_ASSERT(c);
  return c->length;
}

int constraint_get(const constraint* c, uint8_t* buf, int room) {
  SBP_ASSERT(c);
  SBP_ASSERT(buf);
  // Nothing is written when the room is too small; the 0 differs from any success, which takes at
  // least the 2 header bytes.
  if (room < c->length) return 0;
  uint8_t* ptr = buf;
  *ptr++ = static_cast<uint8_t>(c->type);
  *ptr++ = static_cast<uint8_t>(c->length - 2);
  switch (c->type) {
    case RANGE: {
      bool wide = c->range.kind == RANGE_32 || c->range.kind == RANGE_STEP_32 ||
                  c->range.kind == RANGE_SCALED_32;
      auto put = [&ptr, wide](int v) {
        ptr += wide ? write_u32_be(ptr, static_cast<uint32_t>(v))
                    : write_u16_be(ptr, static_cast<uint32_t>(v));
      };
      put(c->range.min);
      put(c->range.max);
      if (c->range.kind == RANGE_STEP_16 || c->range.kind == RANGE_STEP_32) put(c->range.step);
      if (c->range.kind == RANGE_SCALED_16 || c->range.kind == RANGE_SCALED_32) {
        put(c->range.scale1);
        put(c->range.scale2);
      }
      SBP_ASSERT(ptr - buf == c->length);
      break;
    }
    case CHOICE:
    case CHOICE_LONG:
      if (c->type == CHOICE)
        *ptr++ = static_cast<uint8_t>(c->choice.num_choices);
      else
        ptr += write_u16_be(ptr, static_cast<uint32_t>(c->choice.num_choices));
      for (int i = 0; i < c->choice.num_choices; ++i) {
        const constraint_choice_entry& e = c->choice.choice[i];
        ptr += write_u16_be(ptr, static_cast<uint32_t>(e.value));
        ptr = put_text(ptr, e.text, e.len);
      }
      break;
    case STRING_CHOICE:
      ptr += write_u16_be(ptr, static_cast<uint32_t>(c->string_choice.num_choices));
      for (int i = 0; i < c->string_choice.num_choices; ++i)
        ptr = put_text(ptr, c->string_choice.choice[i].text, c->string_choice.choice[i].len);
      break;
    case ALARM:
      *ptr++ = static_cast<uint8_t>(c->alarm.count);
      for (int i = 0; i < c->alarm.count; ++i) {
        const constraint_alarm_entry& e = c->alarm.alarm[i];
        *ptr++ = static_cast<uint8_t>(e.bit);
        *ptr++ = static_cast<uint8_t>(e.severity);
        ptr = put_text(ptr, e.text, e.len);
      }
      break;
    case EXTENDED:
      SBP_ASSERT(c->ext);
      ptr += write_u16_be(ptr, ext_obj_get_oid(c->ext));
      break;
    default:
      break;
  }
  return static_cast<int>(ptr - buf);
}

bool constraint_is_choice(const constraint* c) {
  c = resolve(c);
  return c && (c->type == CHOICE || c->type == CHOICE_LONG);
}

bool constraint_is_string_choice(const constraint* c) {
  c = resolve(c);
  return c && c->type == STRING_CHOICE;
}

// With duplicate values the first entry added wins. The text belongs to the constraint and is
// freed with it.
const char* constraint_get_choice_element(const constraint* c, int value) {
  c = resolve(c);
  SBP_ASSERT(c && (c->type == CHOICE || c->type == CHOICE_LONG));
  for (int i = 0; i < c->choice.num_choices; ++i)
    if (c->choice.choice[i].value == value) return c->choice.choice[i].text;
  return nullptr;
}

int constraint_get_num_choices(const constraint* c) {
  c = resolve(c);
  SBP_ASSERT(c && (c->type == CHOICE || c->type == CHOICE_LONG));
  return c->choice.num_choices;
}

// The match is exact, including case. An unknown name gives fallback, so it should be a number
// outside the list if the caller must tell the two apart.
int constraint_get_choice_value(const constraint* c, const char* name, int fallback) {
  SBP_ASSERT(name);
  c = resolve(c);
  SBP_ASSERT(c && (c->type == CHOICE || c->type == CHOICE_LONG));
  for (int i = 0; i < c->choice.num_choices; ++i)
    if (std::strcmp(c->choice.choice[i].text, name) == 0) return c->choice.choice[i].value;
  return fallback;
}

// Returns the factor between the new and the old width: 0..100 changed to 0..50 gives 0.5. kind
// and length stay, so a 16-bit range still encodes its new bounds in two bytes each.
double constraint_realloc_range(constraint* c, int min, int max) {
  SBP_ASSERT(c->type == RANGE);
  SBP_ASSERT(min != max);
  // Widths in 64 bits: a full 32-bit range must not overflow.
  double old_width = static_cast<double>(static_cast<int64_t>(c->range.max) - c->range.min);
  double new_width = static_cast<double>(static_cast<int64_t>(max) - min);
  c->range.min = min;
  c->range.max = max;
  // A zero-width old range maps nowhere: keep values as they are.
  if (old_width == 0) return 1.0;
  return new_width / old_width;
}

double constraint_realloc_range_scaled(constraint* c, int min, int max, int first, int second) {
  SBP_ASSERT(c->type == RANGE);
  c->range.scale1 = first;
  c->range.scale2 = second;
  return constraint_realloc_range(c, min, max);
}

constraint* constraint_set_extended(constraint* c, constraint* new_c) {
  SBP_ASSERT(c->type == EXTENDED);
  // resolve follows one level, so a nested reference would leave the lookups without a usable
  // constraint.
  SBP_ASSERT(new_c->type != EXTENDED);
  return ext_obj_set_constraint(c->ext, new_c);
}

// Tests 16-bit ranges without step or scale, and the choice lists; every other type or kind
// accepts any value, and so does a missing constraint.
bool constraint_check(const constraint* c, int value) {
  if (!c) return true;
  c = resolve(c);
  if (!c) return true;
  if (c->type == RANGE && c->range.kind == RANGE_16) {
    // A range with a negative bound may get its value as an unsigned 16-bit number: 0xFFFF becomes
    // 65535 - 65536 = -1. With both bounds at 0 or above the value is compared as it is.
    if ((c->range.min < 0 || c->range.max < 0) && value > 0x7FFF) value -= 0x10000;
    return c->range.min <= value && value <= c->range.max;
  }
  if (c->type == CHOICE || c->type == CHOICE_LONG) {
    for (int i = 0; i < c->choice.num_choices; ++i)
      if (c->choice.choice[i].value == value) return true;
    return false;
  }
  return true;
}

void constraint_print_mib_syntax(const constraint* c) {
  if (!c) return;
  if (c->type == EXTENDED) {
    c = resolve(c);
    if (!c) return;
    if (c->type == EXTENDED) {
      std::fprintf(stderr, "Extended constraint inside an extended constraint?!?\n");
      return;
    }
  }
  // Types other than ranges and integer choices print nothing here; alarms and string choices are
  // covered by constraint_print_mib_description.
  if (c->type == RANGE) {
    std::printf("(%d..%d)", c->range.min, c->range.max);
  } else if (c->type == CHOICE || c->type == CHOICE_LONG) {
    std::fputs(" {\n    ", stdout);
    for (int i = 0; i < c->choice.num_choices; ++i) {
      if (i) std::fputs(",\n    ", stdout);
      mib_print_identifier(c->choice.choice[i].text, 20);
      std::printf(" (%d)", c->choice.choice[i].value);
    }
    std::fputs("\n  }", stdout);
  }
}

void constraint_print_mib_description(const constraint* c) {
  c = resolve(c);
  if (!c) return;
  if (c->type == ALARM) {
    std::fputs(
        "\n    This status parameter is a bitfield where each bit\n"
        "    indicates a specific status. A value of zero means OK.\n"
        "    The status bits are defined as follows:",
        stdout);
    for (int i = 0; i < c->alarm.count; ++i) {
      int bit = c->alarm.alarm[i].bit;
      // Bit 3 gives 0x0008. Shifting a 32-bit number by 32 or more is undefined, so a bit outside
      // 0..31 prints a mask of 0.
      unsigned mask = bit >= 0 && bit < 32 ? (1u << bit) : 0u;
      std::printf("\n      0x%04x - %s", mask, c->alarm.alarm[i].text);
    }
    std::fputs("\n    All other values are undefined.", stdout);
  } else if (c->type == STRING_CHOICE) {
    std::fputs(
        "\n    This string parameter is normally selected from, but\n"
        "    is not limited to, one of the following choices:",
        stdout);
    for (int i = 0; i < c->string_choice.num_choices; ++i)
      std::printf("\n      %s", c->string_choice.choice[i].text);
  }
}
