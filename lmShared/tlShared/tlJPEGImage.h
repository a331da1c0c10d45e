// Baseline JPEG coding of pixel surfaces through libjpeg-turbo: the image
// form of bitmaps attached to XML packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gdi/surface.h"

namespace tl {

// Quality of the JPEG images the packets attach.
constexpr int kPacketJPEGQuality = 80;

// Appends the surface as a baseline JPEG; false (out unchanged) for an empty
// surface or a coding failure.
bool EncodeJPEG(const win32::Surface& surface, int quality, std::string& out);
// The image in data as a new surface, or null when it is not a JPEG image
// that decodes.
std::unique_ptr<win32::Surface> DecodeJPEG(const uint8_t* data, size_t size);

}  // namespace tl
