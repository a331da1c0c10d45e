/*
 * Converts surfaces to PNG and back through libpng's simplified API, with a packed buffer of three
 * bytes per pixel between the two layouts. The two readers open the image from memory or from a
 * file and pass the png_image on to Finish, which decodes the pixels and fills the surface.
 * Failure returns false, with a message when the caller supplied a string.
 */
#include "png_io.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace win32 {

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

bool WritePng(const Surface& surface, const std::string& path, std::string* error) {
  if (surface.width <= 0 || surface.height <= 0) {
    SetError(error, "empty image");
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(surface.width);
  image.height = static_cast<png_uint_32>(surface.height);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(static_cast<std::size_t>(surface.width) * surface.height * 3);
  for (std::size_t i = 0; i < surface.pixels.size(); ++i) {
    // Red is the low byte: 0x000780FA is stored as FA 80 07. The buffer is sized from width and
    // height, so pixels must not hold more than width * height entries.
    const std::uint32_t p = surface.pixels[i];
    rgb[3 * i] = static_cast<png_byte>(p & 0xFF);
    rgb[3 * i + 1] = static_cast<png_byte>((p >> 8) & 0xFF);
    rgb[3 * i + 2] = static_cast<png_byte>((p >> 16) & 0xFF);
  }
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    SetError(error, std::string("cannot write ") + path + ": " + image.message);
    return false;
  }
  return true;
}

static bool Finish(png_image& image, Surface& out, std::string* error) {
  // Beginning the read sets format to the file's own, and PNG_IMAGE_SIZE depends on it, so the RGB
  // choice has to come before the buffer is sized.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    SetError(error, image.message);
    png_image_free(&image);
    return false;
  }
  // Resized after a successful decode, so a failed read leaves the caller's surface as it was.
  out.Resize(static_cast<int>(image.width), static_cast<int>(image.height));
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = static_cast<std::uint32_t>(rgb[3 * i]) |
                    (static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8) |
                    (static_cast<std::uint32_t>(rgb[3 * i + 2]) << 16);
  }
  return true;
}

bool ReadPng(const std::uint8_t* data, std::size_t size, Surface& out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (data == nullptr || png_image_begin_read_from_memory(&image, data, size) == 0) {
    SetError(error, data == nullptr ? "no data" : image.message);
    png_image_free(&image);
    return false;
  }
  return Finish(image, out, error);
}

bool ReadPngFile(const std::string& path, Surface& out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    SetError(error, std::string("cannot read ") + path + ": " + image.message);
    png_image_free(&image);
    return false;
  }
  return Finish(image, out, error);
}

}  // namespace win32
