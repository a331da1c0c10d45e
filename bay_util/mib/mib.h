// SNMP numbering of a device: module name, base identifier under the
// maker's enterprise number and identifier spelling.
#pragma once

#include <cstdint>

// The big-endian writers (write_u16_be, write_u32_be) belong to the wire
// format of the card protocol and live there.
#include "../sbp/wire.h"

const char* mib_init_snmp(const char* module_name, const char* suffix);
const char* mib_get_snmp_base(void);
void mib_set_snmp_base(const char* s);
const char* mib_get_module_name(void);
void mib_set_module_name(const char* name);
const char* mib_get_suffix(void);
void mib_set_suffix(const char* suffix);

// Prints text as an SMIv2 identifier, padded with blanks to width.
void mib_print_identifier(const char* text, int width);

// Test hook: forget the base so that a test may initialise again.
void mib_reset_for_test(void);
