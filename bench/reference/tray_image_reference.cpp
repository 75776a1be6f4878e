// The drawing of the tray icon and the Lanczos3 filter as they were before they were made
// incremental and vectorised: kept here, unchanged, so that the benchmarks can compare the two
// in the same run.
#include "reference/tray_image_reference.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "reference/lanczos_reference.h"
#include "tray/tray_assets.h"

namespace pellwick::reference {
namespace {

using tray::tray_font_bytes;
using tray::tray_logo_png;

constexpr float kTextPixels = 168.0f;  // descender to ascender on the 4x canvas
constexpr std::uint32_t kCanvasHeight = 256;
constexpr std::uint32_t kLogoSize = 256;
// The text starts at x = 384, which leaves a 128-pixel gap after the 256-pixel logo. The canvas
// width of 512 plus the text width then leaves another 128 pixels after the text.
constexpr int kTextOriginX = 384;
// Alpha is blended like the colour channels, so it stays 255 over the opaque canvas.
constexpr float kTextColour[4] = {10.0f, 10.0f, 10.0f, 255.0f};
constexpr std::uint32_t kIconHeight = 64;
// Measured in icon pixels, after the downscale; round_corners truncates it to 8 for its loop
// bounds.
constexpr float kCornerRadius = 8.0f;

// These deleters let unique_ptr release the FreeType objects. face_ is declared after library_, so
// it is destroyed first, before the library it came from.
struct LibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// Decodes UTF-8 leniently into code points; a malformed sequence yields U+FFFD for its first
// byte and decoding goes on with the next byte.
std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    // Lead bytes 0x80–0xBF and 0xF8–0xFF match no branch and leave len at 0, so they decode as
    // invalid.
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07u;
    }
    // A sequence cut off by the end of the text is invalid.
    bool valid = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. For example, C0 80 decodes to
    // 0, which is below 0x80, so it becomes U+FFFD.
    const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.push_back(cp);
      i += static_cast<std::size_t>(len);
    } else {
      out.push_back(U'\uFFFD');
      // Only one byte is skipped, so the bytes that follow are decoded again. E2 82 41 gives
      // U+FFFD, then U+FFFD for the stray 82, then 'A'.
      ++i;
    }
  }
  return out;
}

// The parsed font. FreeType faces are not thread-safe, so every use goes through `mutex`.
class TrayFont {
 public:
  TrayFont() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) fail();
    library_.reset(lib);
    const std::span<const unsigned char> bytes = tray_font_bytes();
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library_.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                           &face) != 0) {
      fail();
    }
    face_.reset(face);
    // A non-scalable face, or a zero or negative height, aborts the process here, before the
    // division below.
    if (!FT_IS_SCALABLE(face) || face->ascender - face->descender <= 0) fail();
    // Maps ascender-minus-descender onto kTextPixels. For ascender 800 and descender -200, scale
    // is 168/1000 = 0.168 and ascent is 134.4.
    scale_ = kTextPixels / static_cast<float>(face->ascender - face->descender);
    ascent_ = static_cast<float>(face->ascender) * scale_;
    // Font units to 26.6 pixels, as a 16.16 factor.
    outline_scale_ =
        static_cast<FT_Fixed>(std::lround(static_cast<double>(scale_) * 64.0 * 65536.0));
  }

  // Callers must hold this lock around every glyph_of, advance and draw. reference_tray_icon holds
  // it across both layout and drawing.
  std::mutex mutex;

  float scale() const { return scale_; }
  float ascent() const { return ascent_; }

  // Glyph index through the character map; 0 when the font has none.
  FT_UInt glyph_of(char32_t cp) { return FT_Get_Char_Index(face_.get(), cp); }

  // Horizontal advance in font units.
  float advance(FT_UInt glyph) {
    FT_Fixed adv = 0;
    // If the advance cannot be read, it counts as zero and the next glyph starts at the same pen
    // position.
    if (FT_Get_Advance(face_.get(), glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return static_cast<float>(adv);
  }

  // Rasterises `glyph` with its origin at (pen_x, baseline) in pixel space (y down). Calls
  // `plot(x, y, coverage 0..255)` for every pixel of its bounding box. Nothing for a glyph
  // without an outline.
  template <typename Plot>
  void draw(FT_UInt glyph, float pen_x, float baseline, Plot&& plot) {
    // The glyph is loaded unscaled, in font units, so that outline_scale_ alone maps it to pixels.
    if (FT_Load_Glyph(face_.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
    FT_Outline* outline = &slot->outline;
    FT_Matrix m{outline_scale_, 0, 0, outline_scale_};
    FT_Outline_Transform(outline, &m);
    // y up in FreeType: a point p above the baseline lands at y_down = baseline - p.
    FT_Outline_Translate(outline, std::lround(pen_x * 64.0f), -std::lround(baseline * 64.0f));
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    // The control box, in 26.6 units, is widened outward to whole pixels.
    const long left = static_cast<long>(std::floor(static_cast<double>(box.xMin) / 64.0));
    const long right = static_cast<long>(std::ceil(static_cast<double>(box.xMax) / 64.0));
    const long bottom = static_cast<long>(std::floor(static_cast<double>(box.yMin) / 64.0));
    const long top = static_cast<long>(std::ceil(static_cast<double>(box.yMax) / 64.0));
    if (right <= left || top <= bottom) return;
    const auto w = static_cast<unsigned>(right - left);
    const auto h = static_cast<unsigned>(top - bottom);
    // Shifts the outline so the box's bottom-left corner sits at the bitmap origin.
    FT_Outline_Translate(outline, -left * 64, -bottom * 64);
    std::vector<unsigned char> buffer(std::size_t{w} * h, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = static_cast<int>(w);
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library_.get(), outline, &bitmap) != 0) return;
    // Row 0 of a bitmap with positive pitch is its top row, at y_down = -top.
    for (unsigned row = 0; row < h; ++row) {
      for (unsigned col = 0; col < w; ++col) {
        plot(left + static_cast<long>(col), -top + static_cast<long>(row),
             buffer[std::size_t{row} * w + col]);
      }
    }
  }

 private:
  // Construction errors end the process instead of throwing.
  [[noreturn]] static void fail() {
    std::fputs("Error constructing Font\n", stderr);
    std::abort();
  }

  LibraryPtr library_;
  FacePtr face_;
  float scale_ = 0.0f;
  float ascent_ = 0.0f;
  FT_Fixed outline_scale_ = 0;
};

TrayFont& tray_font() {
  // A function-local static, so the font is built once, on the first call, even when several
  // threads call at once.
  static TrayFont font;
  return font;
}

std::optional<RgbaImage> decode_png(std::span<const unsigned char> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The format is set after begin_read and before PNG_IMAGE_SIZE. The buffer size depends on it,
  // and finish_read converts to RGBA; a stride of 0 lets libpng compute the rows.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// The 256 x 256 logo block composited over opaque white; empty when the logo cannot be decoded
// (the block then stays white).
const std::optional<RgbaImage>& logo_block() {
  static const std::optional<RgbaImage> block = []() -> std::optional<RgbaImage> {
    std::optional<RgbaImage> logo = decode_png(tray_logo_png());
    if (!logo) return std::nullopt;
    // The logo is scaled to 256 x 256 whatever its own aspect ratio.
    RgbaImage scaled = reference_resize_lanczos3(*logo, kLogoSize, kLogoSize);
    RgbaImage out{kLogoSize, kLogoSize, std::vector<std::uint8_t>(scaled.pixels.size(), 255)};
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4) {
      const std::uint8_t* src = &scaled.pixels[i];
      std::uint8_t* dst = &out.pixels[i];
      // A fully transparent pixel leaves the white in place; a fully opaque one is copied as it
      // is.
      if (src[3] == 0) continue;
      if (src[3] == 255) {
        std::copy(src, src + 4, dst);
        continue;
      }
      const float a = static_cast<float>(src[3]) / 255.0f;
      const float b = static_cast<float>(dst[3]) / 255.0f;
      // The destination is always opaque white, so b is 1 and out_a is 1. A half-alpha red of 200
      // (a ≈ 0.502) gives 0.784·0.502 + 0.498 ≈ 0.892, which truncates to 227.
      const float out_a = a + b - a * b;
      for (int c = 0; c < 3; ++c) {
        const float lc = static_cast<float>(src[c]) / 255.0f;
        const float cc = static_cast<float>(dst[c]) / 255.0f;
        const float v = (lc * a + cc * b * (1.0f - a)) / out_a;
        dst[c] = static_cast<std::uint8_t>(v * 255.0f);
      }
      dst[3] = static_cast<std::uint8_t>(out_a * 255.0f);
    }
    return out;
  }();
  return block;
}

// Pen positions of each glyph and the text width, by the font's advances in single precision.
struct Layout {
  // glyphs and pen_x are parallel vectors with one entry per decoded code point, including U+FFFD
  // replacements.
  std::vector<FT_UInt> glyphs;
  std::vector<float> pen_x;
  std::uint32_t width = 0;
};

Layout lay_out(TrayFont& font, std::string_view text) {
  Layout layout;
  // Empty text gives width 0; any other text gets at least 1.
  if (text.empty()) return layout;
  float x = 0.0f;
  for (char32_t cp : decode_utf8(text)) {
    const FT_UInt glyph = font.glyph_of(cp);
    layout.glyphs.push_back(glyph);
    layout.pen_x.push_back(x);
    x += font.advance(glyph) * font.scale();
  }
  // The extra pixel covers the last advance's fraction. An advance total of x = 301.2 gives width
  // 1 + 302 = 303.
  layout.width = 1 + static_cast<std::uint32_t>(std::ceil(x));
  return layout;
}

void round_corners(RgbaImage& img) {
  const std::uint32_t w = img.width;
  const std::uint32_t h = img.height;
  const auto r = static_cast<std::uint32_t>(kCornerRadius);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Only pixels inside the four r x r corner squares are visited.
    if (!(y < r || y >= h - r)) continue;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!(x < r || x >= w - r)) continue;
      const float fx = static_cast<float>(x) + 0.5f;
      const float fy = static_cast<float>(y) + 0.5f;
      // The offset is measured from the corner circle's centre, at r or at w - r and h - r on each
      // axis.
      const float dx = x < r ? fx - kCornerRadius : fx - static_cast<float>(w - r);
      const float dy = y < r ? fy - kCornerRadius : fy - static_cast<float>(h - r);
      const float d2 = dx * dx + dy * dy;
      std::uint8_t* px = &img.pixels[(std::size_t{y} * w + x) * 4];
      // Pixels more than radius + 1 from the centre are cleared in all four channels.
      if (d2 > (kCornerRadius + 1.0f) * (kCornerRadius + 1.0f)) {
        std::fill(px, px + 4, std::uint8_t{0});
        continue;
      }
      // Coverage falls linearly from 1 at distance 7.5 to 0 at 8.5. At d = 8.2, f = 0.3, so alpha
      // 255 becomes 76 while RGB is kept.
      const float f = std::clamp(kCornerRadius + 0.5f - std::sqrt(d2), 0.0f, 1.0f);
      if (f < 1.0f) {
        px[3] = static_cast<std::uint8_t>(std::clamp(f * static_cast<float>(px[3]), 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace

RgbaImage reference_tray_icon(std::string_view text) {
  TrayFont& font = tray_font();
  // The font and logo are fetched before the lock, so their one-time setup runs outside it.
  const std::optional<RgbaImage>& logo = logo_block();

  RgbaImage canvas;
  {
    std::lock_guard lock(font.mutex);
    const Layout layout = lay_out(font, text);
    // 256 for the logo, 128 of gap before the text, the text width, and 128 after it.
    canvas.width = 512 + layout.width;
    canvas.height = kCanvasHeight;
    canvas.pixels.assign(std::size_t{canvas.width} * canvas.height * 4, 255);

    if (logo) {
      // The logo rows fill the left 256 columns; the canvas height equals kLogoSize, so every row
      // is covered.
      for (std::uint32_t y = 0; y < kLogoSize; ++y) {
        const std::uint8_t* src = &logo->pixels[std::size_t{y} * kLogoSize * 4];
        std::copy(src, src + kLogoSize * 4, &canvas.pixels[std::size_t{y} * canvas.width * 4]);
      }
    }

    // The baseline passed to draw is the ascent, so this is the y of the ascender line. With
    // ascent 134.4: trunc(128 − 67.2) − 25 = 35, and the baseline falls near y = 169.
    const auto origin_y = static_cast<long>(std::trunc(128.0f - font.ascent() / 2.0f)) - 25;
    const long cw = canvas.width;
    const long ch = canvas.height;
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
      font.draw(layout.glyphs[i], layout.pen_x[i], font.ascent(),
                [&](long gx, long gy, unsigned char coverage) {
                  if (coverage == 0) return;
                  const long x = kTextOriginX + gx;
                  const long y = origin_y + gy;
                  // Coverage falling outside the canvas is dropped.
                  if (x < 0 || y < 0 || x >= cw || y >= ch) return;
                  const float c = std::min(1.0f, static_cast<float>(coverage) / 255.0f);
                  std::uint8_t* px = &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width +
                                                     static_cast<std::size_t>(x)) *
                                                    4];
                  for (int k = 0; k < 4; ++k) {
                    // The text colour is blended over what is already there by coverage, and the
                    // result is truncated rather than rounded.
                    const float v = c * kTextColour[k] + (1.0f - c) * static_cast<float>(px[k]);
                    px[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
                  }
                });
    }
  }

  // A 4x downscale: the width division drops any remainder, and 256 rows become 64.
  RgbaImage icon = reference_resize_lanczos3(canvas, canvas.width / 4, kIconHeight);
  // The corners are rounded at icon resolution, after the resize, so the filter does not blur
  // them.
  round_corners(icon);
  return icon;
}

}  // namespace pellwick::reference
