// Paint tools of the plug-in's windows. The vertical gradient is the one of
// tlHSLUtils: both units expose the same routine, tl::DrawVerticalGradient.
#pragma once

#include "tlHSLUtils.h"
