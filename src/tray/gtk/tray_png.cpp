#include "tray/gtk/tray_png.h"

#include <png.h>

#include <cstdint>

namespace pellwick::tray::gtk {
namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return make_error("tray image has no pixels or the wrong number of them");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return make_error("cannot create a PNG writer");
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (!info) return make_error("cannot create a PNG writer");

  std::string out;
  // libpng reports errors by longjmp; nothing with a destructor is created between here and
  // the end of the writing below.
  if (setjmp(png_jmpbuf(png))) return make_error("PNG encoding failed");
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Small files on a tmpfs that the tray host reads at once: speed over size. Stored blocks (no
  // deflate, no row filter) cost a copy and a checksum to write and to read back.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 0);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + row * stride));
  }
  png_write_end(png, nullptr);
  return out;
}

}  // namespace pellwick::tray::gtk
