// The GDI canvas: device contexts over pixel surfaces, drawing objects,
// regions, drawing and text. Include this for the whole interface.
#pragma once

#include "gdi_dc.h"
#include "gdi_draw.h"
#include "gdi_objects.h"
#include "gdi_regions.h"
#include "gdi_text.h"
#include "gdi_types.h"
#include "surface.h"
#include "sys_colors.h"
