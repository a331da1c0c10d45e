// Software tracing for drivers: levels and flags as a trace provider uses them.
// Messages go to the in-flight recorder (kio::TraceLog) and, when the
// environment variable KMDF_TRACE_FILE names a file, are appended there too.
#pragma once

#include "km_types.h"

constexpr UCHAR TRACE_LEVEL_CRITICAL = 1;
constexpr UCHAR TRACE_LEVEL_ERROR = 2;
constexpr UCHAR TRACE_LEVEL_WARNING = 3;
constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

struct DRIVER_OBJECT;

// Starts and stops a trace provider (its control GUID as text).
void KmTraceStart(DRIVER_OBJECT* driver, const char* provider_guid);
void KmTraceStop(DRIVER_OBJECT* driver);
bool KmTraceRunning();
void KmTraceMessage(UCHAR level, ULONG flags, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
