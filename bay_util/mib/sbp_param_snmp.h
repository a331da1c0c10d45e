// SNMP attributes of protocol parameters, their requests, and the printed
// object-ID table and MIB fragments.
#pragma once

#include <cstdint>

struct sbp_param;

const char* sbp_param_set_snmp_oid(sbp_param* param, const char* value);
const char* sbp_param_set_snmp_trap(sbp_param* param, const char* value);
const char* sbp_param_set_snmp_desc(sbp_param* param, const char* value);
void sbp_param_set_snmp_type(sbp_param* param, int type);
const char* sbp_param_get_snmp_desc(const sbp_param* param);

// Request handlers (types 0x56, 0x57, 0x58, 0x5B).
int sbp_param_get_snmp_base(uint8_t* buf, int room);
int sbp_param_get_snmp_oid(sbp_param* param, uint8_t* buf, int room);
int sbp_param_get_snmp_trap(sbp_param* param, uint8_t* buf, int room);
int sbp_param_get_snmp_type(sbp_param* param, uint8_t* buf, int room);

void sbp_param_dump_c_table(int slot, int order);
void sbp_param_print_mib_syntax(const sbp_param* param);
// Prints one kind of MIB fragment for every parameter of the slot (mode 0
// notifications, 1 object list, 2 object definitions, 3 object names, 4
// notification names); the walk action takes {mode, counter}.
struct sbp_snmp_dump_walk {
  int mode;
  int counter;
};
void __sbp_param_dump_snmp_notify(sbp_param* param, void* walk);
void sbp_param_dump_snmp(int slot, int mode);
