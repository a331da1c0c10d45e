// Assertion of the card framework: names the function that broke its contract.
// Stays on in every build type (programming errors must never pass silently).
#pragma once

[[noreturn]] void bay_assert_fail(const char* expr, const char* file, int line, const char* func);

// Checks a programming-error condition; on failure prints
// "<file>:<line>: <function>: Assertion `<expr>' failed." to stderr and aborts.
#define BAY_ASSERT(expr) ((expr) ? (void)0 : bay_assert_fail(#expr, __FILE__, __LINE__, __func__))
