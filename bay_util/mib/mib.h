// SNMP numbering of a device: module name, base identifier under the
// maker's enterprise number, identifier spelling and the big-endian writers
// that the protocol encodings share.
#pragma once

#include <cstdint>

const char* mib_init_snmp(const char* module_name, const char* suffix);
const char* mib_get_snmp_base(void);
void mib_set_snmp_base(const char* s);
const char* mib_get_module_name(void);
void mib_set_module_name(const char* name);
const char* mib_get_suffix(void);
void mib_set_suffix(const char* suffix);

// Prints text as an SMIv2 identifier, padded with blanks to width.
void mib_print_identifier(const char* text, int width);

int write_u16_be(uint8_t* buf, uint32_t value);
int write_u32_be(uint8_t* buf, uint32_t value);

// Test hook: forget the base so that a test may initialise again.
void mib_reset_for_test(void);
