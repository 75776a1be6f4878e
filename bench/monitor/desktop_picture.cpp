#include "monitor/desktop_picture.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>

namespace pellwick::bench {
namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
struct LayoutFree {
  void operator()(PangoLayout* l) const noexcept { g_object_unref(l); }
};
struct FontFree {
  void operator()(PangoFontDescription* f) const noexcept { pango_font_description_free(f); }
};

void fill(cairo_t* cr, double x, double y, double w, double h, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void text(cairo_t* cr, const char* font, double x, double y, const std::string& line, double r,
          double g, double b) {
  std::unique_ptr<PangoLayout, LayoutFree> layout(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontFree> description(
      pango_font_description_from_string(font));
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), line.c_str(), -1);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
}

// A window frame: shadow, title bar with its title and buttons, white client area.
void window(cairo_t* cr, double x, double y, double w, double h, const std::string& title) {
  fill(cr, x + 4, y + 4, w, h, 0.10, 0.12, 0.16);
  fill(cr, x, y, w, 30, 0.20, 0.22, 0.26);
  text(cr, "DejaVu Sans Bold 10", x + 12, y + 7, title, 0.92, 0.92, 0.92);
  for (int i = 0; i < 3; ++i) {
    cairo_set_source_rgb(cr, i == 0 ? 0.9 : 0.6, i == 0 ? 0.35 : 0.6, i == 0 ? 0.3 : 0.6);
    cairo_arc(cr, x + w - 20 - i * 22, y + 15, 6, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  }
  fill(cr, x, y + 30, w, h - 30, 1, 1, 1);
}

const char* const kCode[] = {
    "#include \"tracker/screenshot_encoder.h\"",
    "",
    "namespace pellwick::tracker {",
    "",
    "Result<std::string> encode_screenshot(const RgbaImage& image) {",
    "  auto webp = encode_webp(fit_screenshot(image));",
    "  if (!webp) return std::move(webp).take_error();",
    "  return base64_encode(*webp);",
    "}",
    "",
    "// The size that fits `size` into 800 x 600 keeping its aspect ratio.",
    "ImageSize fit_into_screenshot(ImageSize size) {",
    "  if (size.width == 0 || size.height == 0) return size;",
    "  const double ratio = std::min(800.0 / size.width, 600.0 / size.height);",
    "  return {scaled_side(size.width, ratio), scaled_side(size.height, ratio)};",
    "}",
    "",
    "void TimerThread::step(const Clock& clock) {",
    "  const std::int64_t now = clock.now_ms();",
    "  if (now - last_tick_ < kTickMs) return;",
    "  last_tick_ = now;",
    "  for (auto& listener : listeners_) listener->on_tick(now);",
    "}",
};

const char* const kWords[] = {"the",     "session", "upload",  "screen",   "project", "daily",
                              "report",  "time",    "working", "tracker",  "server",  "page",
                              "account", "minutes", "review",  "changes",  "design",  "notes",
                              "with",    "and",     "from",    "between",  "release", "meeting",
                              "a",       "for",     "into",    "customer", "budget",  "of"};

}  // namespace

std::vector<std::uint32_t> rendered_desktop(int width, int height) {
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  std::mt19937 random(11);

  // Wallpaper: a soft diagonal gradient with two large blurred discs.
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, width, height);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.28, 0.46);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.42, 0.22, 0.40);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  for (int i = 0; i < 2; ++i) {
    cairo_pattern_t* glow = cairo_pattern_create_radial(400 + i * 1100, 300 + i * 500, 10,
                                                        400 + i * 1100, 300 + i * 500, 380);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.9, 0.7, 0.35);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 0.9, 0.7, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
  }

  // Top panel.
  fill(cr, 0, 0, width, 28, 0.12, 0.12, 0.14);
  text(cr, "DejaVu Sans 10", 12, 5, "Activities    Files    Editor    Browser", 0.9, 0.9, 0.9);
  text(cr, "DejaVu Sans Bold 10", width / 2.0 - 60, 5, "Thu 17 Dec  11:42", 0.95, 0.95, 0.95);

  // Code editor with a gutter of line numbers and coloured code.
  window(cr, 40, 60, 980, 960, "screenshot_encoder.cpp - Editor");
  fill(cr, 40, 90, 56, 930, 0.95, 0.95, 0.96);
  const int code_lines = 52;
  for (int i = 0; i < code_lines; ++i) {
    const double y = 96 + i * 17.5;
    text(cr, "DejaVu Sans Mono 9", 50, y, std::to_string(i + 1), 0.55, 0.55, 0.6);
    const std::string line = kCode[i % (sizeof kCode / sizeof kCode[0])];
    const bool comment = line.rfind("//", 0) == 0 || line.find("  //") == 0;
    const bool keyword = line.rfind("#", 0) == 0 || line.rfind("namespace", 0) == 0;
    text(cr, "DejaVu Sans Mono 9", 108, y, line,
         comment   ? 0.35
         : keyword ? 0.55
                   : 0.12,
         comment ? 0.55 : 0.15,
         comment   ? 0.35
         : keyword ? 0.55
                   : 0.2);
  }

  // Browser: toolbar, address bar, a heading, paragraphs and a photograph.
  const double bx = 930;
  const double by = 110;
  window(cr, bx, by, 950, 900, "Weekly report - Browser");
  fill(cr, bx, by + 30, 950, 40, 0.93, 0.93, 0.94);
  fill(cr, bx + 90, by + 38, 760, 24, 1, 1, 1);
  text(cr, "DejaVu Sans 9", bx + 100, by + 43, "https://intranet.example.org/reports/week-51", 0.2,
       0.2, 0.25);
  text(cr, "DejaVu Serif Bold 20", bx + 40, by + 90, "Weekly report: week 51", 0.1, 0.1, 0.15);
  double y = by + 140;
  for (int paragraph = 0; paragraph < 3; ++paragraph) {
    for (int line = 0; line < 6; ++line, y += 21) {
      std::string words;
      while (words.size() < (line == 5 ? 50u : 95u)) {
        if (!words.empty()) words += ' ';
        words += kWords[random() % (sizeof kWords / sizeof kWords[0])];
      }
      text(cr, "DejaVu Sans 11", bx + 40, y, words, 0.15, 0.15, 0.18);
    }
    y += 16;
  }
  // A photograph: sky, hills and fine grain.
  const int px = static_cast<int>(bx) + 40;
  const int py = static_cast<int>(y) + 10;
  const int pw = 520;
  const int ph = std::min(300, static_cast<int>(by) + 890 - py);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::normal_distribution<double> grain(0.0, 6.0);
  for (int j = 0; j < ph; ++j) {
    for (int i = 0; i < pw; ++i) {
      const double hill = ph * 0.55 + 30 * std::sin(i / 70.0) + 15 * std::sin(i / 23.0);
      double r, g, b;
      if (j < hill) {
        r = 120 + 60.0 * j / ph;
        g = 170 + 40.0 * j / ph;
        b = 230 - 20.0 * j / ph;
      } else {
        r = 60 + 40 * std::sin(i / 9.0) * std::sin(j / 7.0);
        g = 110 + 30 * std::sin(i / 13.0 + j / 11.0);
        b = 50;
      }
      const double n = grain(random);
      auto clamp = [](double v) {
        return static_cast<std::uint32_t>(std::fmin(255, std::fmax(0, v)));
      };
      const std::uint32_t pixel = (clamp(r + n) << 16) | (clamp(g + n) << 8) | clamp(b + n);
      std::memcpy(data + static_cast<std::size_t>(py + j) * stride + (px + i) * 4, &pixel, 4);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  text(cr, "DejaVu Sans Oblique 9", px + pw + 20, py + 10, "Figure 1: the site visit", 0.3, 0.3,
       0.35);

  // Dock.
  fill(cr, width / 2.0 - 300, height - 60, 600, 52, 0.15, 0.15, 0.18);
  for (int i = 0; i < 8; ++i) {
    cairo_set_source_rgb(cr, 0.3 + 0.08 * i, 0.5 + 0.05 * (i % 3), 0.8 - 0.07 * i);
    cairo_rectangle(cr, width / 2.0 - 280 + i * 72, height - 54, 40, 40);
    cairo_fill(cr);
  }

  cairo_surface_flush(surface.get());
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(&pixels[static_cast<std::size_t>(row) * width],
                data + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width) * 4);
  }
  for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

std::vector<std::uint32_t> busy_synthetic(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t r = static_cast<std::uint32_t>(x * 255 / width);
      std::uint32_t g = static_cast<std::uint32_t>(y * 255 / height);
      std::uint32_t b = ((x / 64 + y / 48) % 2) * 200;
      if ((y / 16) % 3 == 0 && (x / 8) % 5 != 0) r = g = b = random() % 2 ? 20 : 235;
      pixels[static_cast<std::size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  return pixels;
}

}  // namespace pellwick::bench
