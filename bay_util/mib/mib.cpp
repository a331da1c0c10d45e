/*
 * Keeps the process-wide module name, suffix and base identifier for SNMP output, and prints text
 * in identifier spelling. The base must be set, by initialising or by its setter, before it is
 * read; initialising asserts that none is set yet. The base is an owned copy, while name and
 * suffix stay the caller's text and must outlive their use here.
 */
#include "mib.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sbp/sbp_assert.h"

namespace {
const char* module_name = nullptr;  // not copied: the caller's text
const char* suffix = nullptr;       // not copied
char* snmp_base = nullptr;          // owned
}  // namespace

const char* mib_init_snmp(const char* name, const char* sfx) {
  SBP_ASSERT(!snmp_base);
  SBP_ASSERT(name && sfx);
  module_name = name;
  suffix = sfx;
  // Suffix "7" gives "61837.1.1.7".
  std::string base = std::string("61837.1.1") + "." + sfx;
  snmp_base = strdup(base.c_str());
  SBP_ASSERT(snmp_base);
  return snmp_base;
}

const char* mib_get_snmp_base(void) {
  SBP_ASSERT(snmp_base);
  return snmp_base;
}

void mib_set_snmp_base(const char* s) {
  SBP_ASSERT(s);
  // Copying before the free lets s be the current base itself.
  char* copy = strdup(s);
  SBP_ASSERT(copy);
  std::free(snmp_base);
  snmp_base = copy;
}

const char* mib_get_module_name(void) {
  return module_name;
}
void mib_set_module_name(const char* name) {
  module_name = name;
}
const char* mib_get_suffix(void) {
  return suffix;
}
void mib_set_suffix(const char* sfx) {
  suffix = sfx;
}

void mib_reset_for_test(void) {
  std::free(snmp_base);
  snmp_base = nullptr;
  module_name = nullptr;
  suffix = nullptr;
}

// "Fan Speed" prints as fanSpeed and "3 volt" as v3Volt, since an identifier must begin with a
// letter. Null text prints only the padding.
void mib_print_identifier(const char* text, int width) {
  int printed = 0;
  bool upper_next = false;
  bool first = true;
  for (const char* p = text; p && *p; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (!std::isalnum(ch)) {
      upper_next = true;
      continue;
    }
    if (first) {
      if (!std::isalpha(ch)) {
        std::putchar('v');
        ++printed;
      }
      ch = static_cast<unsigned char>(std::tolower(ch));
      first = false;
    } else if (upper_next) {
      ch = static_cast<unsigned char>(std::toupper(ch));
    }
    upper_next = false;
    std::putchar(ch);
    ++printed;
  }
  while (printed < width) {
    std::putchar(' ');
    ++printed;
  }
}
