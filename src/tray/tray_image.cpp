#include "tray/tray_image.h"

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
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "common/lanczos.h"
#include "common/utf8.h"
#include "tray/tray_assets.h"

namespace pellwick::tray {
namespace {

constexpr float kTextPixels = 168.0f;  // descender to ascender on the 4x canvas
constexpr std::uint32_t kCanvasHeight = 256;
constexpr std::uint32_t kLogoSize = 256;
constexpr int kTextOriginX = 384;
constexpr float kTextColour[4] = {10.0f, 10.0f, 10.0f, 255.0f};
constexpr std::uint32_t kIconHeight = 64;
constexpr float kCornerRadius = 8.0f;

struct LibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// A rasterised glyph: coverage 0..255 over its whole-pixel box, rows top to bottom; (left, top)
// is the box's top-left corner relative to the pen position on the canvas.
struct GlyphBitmap {
  long left = 0;
  long top = 0;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> coverage;
};

// The parsed font. FreeType faces are not thread-safe; the generator's lock covers every use.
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
    if (!FT_IS_SCALABLE(face) || face->ascender - face->descender <= 0) fail();
    scale_ = kTextPixels / static_cast<float>(face->ascender - face->descender);
    ascent_ = static_cast<float>(face->ascender) * scale_;
    // Font units to 26.6 pixels, as a 16.16 factor.
    outline_scale_ =
        static_cast<FT_Fixed>(std::lround(static_cast<double>(scale_) * 64.0 * 65536.0));
  }

  float scale() const { return scale_; }
  float ascent() const { return ascent_; }

  // Glyph index through the character map; 0 when the font has none.
  FT_UInt glyph_of(char32_t cp) { return FT_Get_Char_Index(face_.get(), cp); }

  // Horizontal advance in font units.
  float advance(FT_UInt glyph) {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_.get(), glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return static_cast<float>(adv);
  }

  // Rasterises `glyph` with its origin at (tx / 64, baseline) in pixel space (y down), tx in
  // 26.6 units. Empty for a glyph without an outline.
  GlyphBitmap rasterise(FT_UInt glyph, long tx, float baseline) {
    GlyphBitmap out;
    if (FT_Load_Glyph(face_.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return out;
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return out;
    FT_Outline* outline = &slot->outline;
    FT_Matrix m{outline_scale_, 0, 0, outline_scale_};
    FT_Outline_Transform(outline, &m);
    // y up in FreeType: a point p above the baseline lands at y_down = baseline - p.
    FT_Outline_Translate(outline, tx, -std::lround(baseline * 64.0f));
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    const long left = static_cast<long>(std::floor(static_cast<double>(box.xMin) / 64.0));
    const long right = static_cast<long>(std::ceil(static_cast<double>(box.xMax) / 64.0));
    const long bottom = static_cast<long>(std::floor(static_cast<double>(box.yMin) / 64.0));
    const long top = static_cast<long>(std::ceil(static_cast<double>(box.yMax) / 64.0));
    if (right <= left || top <= bottom) return out;
    const auto w = static_cast<unsigned>(right - left);
    const auto h = static_cast<unsigned>(top - bottom);
    FT_Outline_Translate(outline, -left * 64, -bottom * 64);
    std::vector<unsigned char> buffer(std::size_t{w} * h, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = static_cast<int>(w);
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library_.get(), outline, &bitmap) != 0) return out;
    // Row 0 of a bitmap with positive pitch is its top row, at y_down = -top.
    out.left = left;
    out.top = -top;
    out.width = w;
    out.height = h;
    out.coverage = std::move(buffer);
    return out;
  }

 private:
  [[noreturn]] static void fail() {
    diagnostics()->err("Error constructing Font");
    std::abort();
  }

  LibraryPtr library_;
  FacePtr face_;
  float scale_ = 0.0f;
  float ascent_ = 0.0f;
  FT_Fixed outline_scale_ = 0;
};

std::optional<RgbaImage> decode_png(std::span<const unsigned char> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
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
std::optional<RgbaImage> make_logo_block() {
  return []() -> std::optional<RgbaImage> {
    std::optional<RgbaImage> logo = decode_png(tray_logo_png());
    if (!logo) return std::nullopt;
    RgbaImage scaled = resize_lanczos3(*logo, kLogoSize, kLogoSize);
    RgbaImage out{kLogoSize, kLogoSize, std::vector<std::uint8_t>(scaled.pixels.size(), 255)};
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4) {
      const std::uint8_t* src = &scaled.pixels[i];
      std::uint8_t* dst = &out.pixels[i];
      if (src[3] == 0) continue;
      if (src[3] == 255) {
        std::copy(src, src + 4, dst);
        continue;
      }
      const float a = static_cast<float>(src[3]) / 255.0f;
      const float b = static_cast<float>(dst[3]) / 255.0f;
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
}

void round_corners(RgbaImage& img) {
  const std::uint32_t w = img.width;
  const std::uint32_t h = img.height;
  const auto r = static_cast<std::uint32_t>(kCornerRadius);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (!(y < r || y >= h - r)) continue;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!(x < r || x >= w - r)) continue;
      const float fx = static_cast<float>(x) + 0.5f;
      const float fy = static_cast<float>(y) + 0.5f;
      const float dx = x < r ? fx - kCornerRadius : fx - static_cast<float>(w - r);
      const float dy = y < r ? fy - kCornerRadius : fy - static_cast<float>(h - r);
      const float d2 = dx * dx + dy * dy;
      std::uint8_t* px = &img.pixels[(std::size_t{y} * w + x) * 4];
      if (d2 > (kCornerRadius + 1.0f) * (kCornerRadius + 1.0f)) {
        std::fill(px, px + 4, std::uint8_t{0});
        continue;
      }
      const float f = std::clamp(kCornerRadius + 0.5f - std::sqrt(d2), 0.0f, 1.0f);
      if (f < 1.0f) {
        px[3] = static_cast<std::uint8_t>(std::clamp(f * static_cast<float>(px[3]), 0.0f, 255.0f));
      }
    }
  }
}

// Where each glyph of a text goes: the glyph and its pen position in 26.6 units.
struct Placement {
  FT_UInt glyph = 0;
  long tx = 0;
  bool operator==(const Placement&) const = default;
};

// Draws icons one after another, reusing what the previous icon left: the canvas, the vertical
// filter pass of every canvas column and the unrounded result. A new text redraws only the
// canvas columns under glyphs that moved or changed, refilters those columns and recomputes the
// output columns whose filter reaches them; the arithmetic per column is the one of the full
// resample, so the picture is the same bit for bit. Not thread-safe: the owner holds `mutex`.
class IconGenerator {
 public:
  IconGenerator() : logo_(make_logo_block()), rows_(lanczos3_taps(kCanvasHeight, kIconHeight)) {
    // The vertical pass of a column depends on nothing but that column, so the logo's columns
    // and a white column are filtered once here.
    const std::vector<std::uint8_t> white(std::size_t{kCanvasHeight} * 4, 255);
    white_mid_.assign(std::size_t{kIconHeight} * 4, 0.0f);
    lanczos3_vertical_pass(white.data(), 1, rows_, 0, 1, white_mid_.data());
    if (logo_) {
      logo_mid_.assign(std::size_t{kIconHeight} * kLogoSize * 4, 0.0f);
      lanczos3_vertical_pass(logo_->pixels.data(), kLogoSize, rows_, 0, kLogoSize,
                             logo_mid_.data());
    }
    origin_y_ = static_cast<long>(std::trunc(128.0f - font_.ascent() / 2.0f)) - 25;
  }

  std::mutex mutex;

  std::uint32_t text_width(std::string_view text) {
    std::vector<Placement> ignored;
    return lay_out(text, ignored);
  }

  RgbaImage icon(std::string_view text) {
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->first == text) {
        // Most recent first, so that the oldest is the one dropped.
        std::rotate(recent_.begin(), it, it + 1);
        return recent_.front().second;
      }
    }
    std::vector<Placement> placed;
    const std::uint32_t width = 512 + lay_out(text, placed);
    if (width != canvas_.width) reset(width);
    redraw(placed);

    RgbaImage icon{canvas_.width / 4, kIconHeight, output_};
    round_corners(icon);
    if (recent_.size() == kRecentTexts) recent_.pop_back();
    recent_.insert(recent_.begin(), {std::string(text), icon});
    return icon;
  }

 private:
  static constexpr std::size_t kRecentTexts = 8;
  static constexpr std::size_t kMaxGlyphs = 512;

  // Fills `placed` with the glyphs and pen positions; returns the text width. Pen positions are
  // sums of the font's advances scaled in single precision.
  std::uint32_t lay_out(std::string_view text, std::vector<Placement>& placed) {
    if (text.empty()) return 0;
    float x = 0.0f;
    for (char32_t cp : decode_utf8_lenient(text)) {
      const FT_UInt glyph = font_.glyph_of(cp);
      placed.push_back({glyph, std::lround(x * 64.0f)});
      x += font_.advance(glyph) * font_.scale();
    }
    return 1 + static_cast<std::uint32_t>(std::ceil(x));
  }

  const GlyphBitmap& bitmap(const Placement& p) {
    const auto key = std::pair{p.glyph, p.tx};
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    if (glyphs_.size() >= kMaxGlyphs) glyphs_.clear();
    return glyphs_.emplace(key, font_.rasterise(p.glyph, p.tx, font_.ascent())).first->second;
  }

  // The canvas columns [first, last) that a glyph's box covers, before clipping.
  std::pair<long, long> columns_of(const Placement& p) {
    const GlyphBitmap& g = bitmap(p);
    const long first = kTextOriginX + g.left;
    return {first, first + static_cast<long>(g.width)};
  }

  // A canvas of a new width: logo and white, no text yet, every output column to be computed.
  void reset(std::uint32_t width) {
    canvas_.width = width;
    canvas_.height = kCanvasHeight;
    canvas_.pixels.assign(std::size_t{width} * kCanvasHeight * 4, 255);
    mid_.resize(std::size_t{kIconHeight} * width * 4);
    for (std::uint32_t y = 0; y < kIconHeight; ++y) {
      float* row = &mid_[std::size_t{y} * width * 4];
      for (std::uint32_t x = 0; x < width; ++x) {
        std::copy_n(&white_mid_[std::size_t{y} * 4], 4, row + std::size_t{x} * 4);
      }
      if (logo_) {
        std::copy_n(&logo_mid_[std::size_t{y} * kLogoSize * 4], kLogoSize * 4, row);
      }
    }
    if (logo_) {
      for (std::uint32_t y = 0; y < kLogoSize; ++y) {
        const std::uint8_t* src = &logo_->pixels[std::size_t{y} * kLogoSize * 4];
        std::copy(src, src + kLogoSize * 4, &canvas_.pixels[std::size_t{y} * width * 4]);
      }
    }
    cols_ = lanczos3_taps(width, width / 4);
    output_.assign(std::size_t{width / 4} * kIconHeight * 4, 0);
    lanczos3_horizontal_pass(mid_.data(), width, kIconHeight, cols_, 0, width / 4, output_.data(),
                             width / 4);
    placed_.clear();
  }

  void redraw(const std::vector<Placement>& placed) {
    long first = std::numeric_limits<long>::max();
    long last = std::numeric_limits<long>::min();
    auto widen = [&](const Placement& p) {
      const auto [a, b] = columns_of(p);
      if (b <= a) return;
      first = std::min(first, a);
      last = std::max(last, b);
    };
    for (std::size_t i = 0; i < std::max(placed.size(), placed_.size()); ++i) {
      const bool in_old = i < placed_.size();
      const bool in_new = i < placed.size();
      if (in_old && in_new && placed_[i] == placed[i]) continue;
      if (in_old) widen(placed_[i]);
      if (in_new) widen(placed[i]);
    }
    placed_ = placed;
    const long cw = canvas_.width;
    first = std::max(first, 0L);
    last = std::min(last, cw);
    if (last <= first) return;
    const auto x0 = static_cast<std::size_t>(first);
    const auto x1 = static_cast<std::size_t>(last);

    // The columns go back to logo and white, then every glyph that reaches them is blended in
    // again in text order, as a full drawing would have done.
    for (std::size_t y = 0; y < kCanvasHeight; ++y) {
      std::uint8_t* row = &canvas_.pixels[y * canvas_.width * 4];
      std::fill(row + x0 * 4, row + x1 * 4, std::uint8_t{255});
      if (logo_ && x0 < kLogoSize) {
        const std::size_t end = std::min<std::size_t>(x1, kLogoSize);
        std::copy(&logo_->pixels[(y * kLogoSize + x0) * 4],
                  &logo_->pixels[(y * kLogoSize + end) * 4], row + x0 * 4);
      }
    }
    for (const Placement& p : placed) {
      const auto [a, b] = columns_of(p);
      if (a < last && b > first) blend(bitmap(p), first, last);
    }

    lanczos3_vertical_pass(canvas_.pixels.data(), canvas_.width, rows_, x0, x1, mid_.data());
    // Taps start at non-decreasing source columns, so the output columns that read [x0, x1)
    // form one run.
    std::size_t out0 = cols_.size();
    std::size_t out1 = 0;
    for (std::size_t x = 0; x < cols_.size(); ++x) {
      const LanczosTaps& t = cols_[x];
      if (t.first < x1 && t.first + t.weights.size() > x0) {
        out0 = std::min(out0, x);
        out1 = x + 1;
      }
    }
    if (out1 > out0) {
      lanczos3_horizontal_pass(mid_.data(), canvas_.width, kIconHeight, cols_, out0, out1,
                               output_.data(), canvas_.width / 4);
    }
  }

  // Blends a glyph in the text colour over the canvas, limited to columns [first, last).
  void blend(const GlyphBitmap& g, long first, long last) {
    const long cw = canvas_.width;
    const long ch = canvas_.height;
    for (unsigned row = 0; row < g.height; ++row) {
      const long y = origin_y_ + g.top + static_cast<long>(row);
      if (y < 0 || y >= ch) continue;
      for (unsigned col = 0; col < g.width; ++col) {
        const unsigned char coverage = g.coverage[std::size_t{row} * g.width + col];
        if (coverage == 0) continue;
        const long x = kTextOriginX + g.left + static_cast<long>(col);
        if (x < first || x >= last || x < 0 || x >= cw) continue;
        const float c = std::min(1.0f, static_cast<float>(coverage) / 255.0f);
        std::uint8_t* px = &canvas_.pixels[(static_cast<std::size_t>(y) * canvas_.width +
                                            static_cast<std::size_t>(x)) *
                                           4];
        for (int k = 0; k < 4; ++k) {
          const float v = c * kTextColour[k] + (1.0f - c) * static_cast<float>(px[k]);
          px[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
      }
    }
  }

  TrayFont font_;
  const std::optional<RgbaImage> logo_;
  const std::vector<LanczosTaps> rows_;
  std::vector<float> white_mid_;  // one column of the vertical pass over white
  std::vector<float> logo_mid_;   // the logo's columns of the vertical pass
  long origin_y_ = 0;

  std::map<std::pair<FT_UInt, long>, GlyphBitmap> glyphs_;
  RgbaImage canvas_;                  // width 0 until the first icon
  std::vector<float> mid_;            // vertical pass of every canvas column, 64 rows
  std::vector<LanczosTaps> cols_;     // horizontal taps for the canvas width
  std::vector<std::uint8_t> output_;  // the icon before its corners are cut
  std::vector<Placement> placed_;     // the text drawn on the canvas now
  std::vector<std::pair<std::string, RgbaImage>> recent_;  // most recent first
};

IconGenerator& generator() {
  static IconGenerator instance;
  return instance;
}

}  // namespace

std::uint32_t tray_text_width(std::string_view text) {
  IconGenerator& g = generator();
  std::lock_guard lock(g.mutex);
  return g.text_width(text);
}

RgbaImage generate_tray_icon(std::string_view text) {
  IconGenerator& g = generator();
  std::lock_guard lock(g.mutex);
  return g.icon(text);
}

}  // namespace pellwick::tray
