// Everything a kernel driver includes: kernel types and services, the driver
// framework and tracing.
#pragma once

#include "km_kernel.h"
#include "km_trace.h"
#include "km_types.h"
#include "km_wdf.h"
