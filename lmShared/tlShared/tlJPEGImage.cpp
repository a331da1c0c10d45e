#include "tlJPEGImage.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace tl {

namespace {

// libjpeg ends the program on an error unless told otherwise: jump back out
// of the library instead, so a bad image is a plain failure.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// Only plain data lives between setjmp and longjmp in these two functions.
bool Compress(const uint8_t* rgb, int width, int height, int quality, unsigned char** buffer,
              unsigned long* size) {
  jpeg_compress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = Quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb) + static_cast<size_t>(info.next_scanline) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Reads the header into width and height, then (when rgb is not null) the
// pixels; rgb must hold width * height * 3 bytes.
bool Decompress(const uint8_t* data, size_t size, int* width, int* height, uint8_t* rgb) {
  jpeg_decompress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = Quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  *width = static_cast<int>(info.image_width);
  *height = static_cast<int>(info.image_height);
  if (rgb) {
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = rgb + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

// Pictures larger than this many pixels are not decoded: a peer's header
// must not decide how much memory is taken.
constexpr int64_t kMaxDecodedPixels = 64 * 1024 * 1024;

}  // namespace

bool EncodeJPEG(const win32::Surface& surface, int quality, std::string& out) {
  if (surface.width <= 0 || surface.height <= 0) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(surface.width) * surface.height * 3);
  for (size_t i = 0; i < surface.pixels.size(); ++i) {
    const uint32_t p = surface.pixels[i];
    rgb[i * 3] = static_cast<uint8_t>(p & 0xFF);
    rgb[i * 3 + 1] = static_cast<uint8_t>((p >> 8) & 0xFF);
    rgb[i * 3 + 2] = static_cast<uint8_t>((p >> 16) & 0xFF);
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(rgb.data(), surface.width, surface.height, quality, &buffer, &size);
  if (ok) out.append(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return ok;
}

std::unique_ptr<win32::Surface> DecodeJPEG(const uint8_t* data, size_t size) {
  int width = 0, height = 0;
  if (!Decompress(data, size, &width, &height, nullptr)) return nullptr;
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxDecodedPixels)
    return nullptr;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  if (!Decompress(data, size, &width, &height, rgb.data())) return nullptr;
  auto surface = std::make_unique<win32::Surface>();
  surface->Resize(width, height);
  for (size_t i = 0; i < surface->pixels.size(); ++i)
    surface->pixels[i] = static_cast<uint32_t>(rgb[i * 3]) |
                         static_cast<uint32_t>(rgb[i * 3 + 1]) << 8 |
                         static_cast<uint32_t>(rgb[i * 3 + 2]) << 16;
  return surface;
}

}  // namespace tl
