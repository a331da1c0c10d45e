// Resources linked into the shared library: the default scroll-bar skin
// "SBIMG". The bytes are embedded at build time from resources/sbimg.png.
#pragma once

namespace tl {

// Registers the library's resources (once; later calls do nothing).
void LinkSharedResources();

}  // namespace tl
