// Shared between the parameter store and its persistence.
#pragma once
#include <string>
#include <vector>

#include "param.h"

// The slot's parameters in name order (collected first, so callers may do
// anything with them, including walks of their own).
std::vector<struct param*> param_collect_slot(int slot);
// Lowercase hexadecimal text of a binary parameter's bytes.
std::string param_hex_text(const struct param* param);
