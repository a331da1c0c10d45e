// Trace provider of the driver and its flags.
#pragma once

#include "kmdf.h"

// Control GUID of the driver's trace provider.
#define WPP_CONTROL_GUID_TEXT "{5D87363A-41E0-48AF-997E-266725D43580}"

constexpr ULONG TRACE_DRIVER = 0x01;
constexpr ULONG TRACE_DEVICE = 0x02;
constexpr ULONG TRACE_QUEUE = 0x04;
constexpr ULONG TRACE_HARDWARE = 0x08;
constexpr ULONG TRACE_INTERRUPT = 0x10;

#define WPP_INIT_TRACING(driver_object, registry_path) \
  KmTraceStart(driver_object, WPP_CONTROL_GUID_TEXT)
#define WPP_CLEANUP(driver_object) KmTraceStop(driver_object)
#define TraceEvents(level, flags, ...) KmTraceMessage(level, flags, __func__, __VA_ARGS__)
