// The graphics objects of the component model: colours, pen, brush, font,
// canvas and bitmap.
#pragma once

#include "tbitmap.h"
#include "tbrush.h"
#include "tcanvas.h"
#include "tcolor.h"
#include "tfont.h"
#include "tpen.h"
