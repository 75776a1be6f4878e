#include "tracker/screenshot_encoder.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/base64.h"
#include "common/lanczos.h"

namespace pellwick::tracker {
namespace {

struct PictureFreer {
  void operator()(WebPPicture* picture) const noexcept { WebPPictureFree(picture); }
};
struct WriterClearer {
  void operator()(WebPMemoryWriter* writer) const noexcept { WebPMemoryWriterClear(writer); }
};

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
  const double scaled = std::round(static_cast<double>(side) * ratio);
  return static_cast<std::uint32_t>(std::max(1.0, scaled));
}

}  // namespace

ImageSize fit_into_screenshot(ImageSize size) {
  if (size.width == 0 || size.height == 0) return size;
  if (size.width == kScreenshotMaxWidth && size.height == kScreenshotMaxHeight) return size;
  const double ratio = std::min(static_cast<double>(kScreenshotMaxWidth) / size.width,
                                static_cast<double>(kScreenshotMaxHeight) / size.height);
  return {scaled_side(size.width, ratio), scaled_side(size.height, ratio)};
}

RgbaImage fit_screenshot(const RgbaImage& image) {
  const ImageSize target = fit_into_screenshot({image.width, image.height});
  if (target == ImageSize{image.width, image.height}) return image;
  return resize_lanczos3(image, target.width, target.height);
}

Result<std::vector<std::uint8_t>> encode_webp(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return make_error("Cannot encode an empty or malformed image");
  }
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return make_error("Image too large for WebP");
  }
  WebPConfig config;
  if (WebPConfigInit(&config) == 0) return make_error("WebP: library version mismatch");
  config.lossless = 0;
  config.alpha_compression = 1;
  config.quality = kScreenshotQuality;
  // libwebp's own helper thread for the analysis pass; the bytes are the same as without it.
  config.thread_level = 1;
  if (WebPValidateConfig(&config) == 0) return make_error("WebP: invalid configuration");

  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) return make_error("WebP: library version mismatch");
  std::unique_ptr<WebPPicture, PictureFreer> picture_owner(&picture);
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  if (WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.width * 4)) ==
      0) {
    return make_error("WebP: out of memory");
  }

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, WriterClearer> writer_owner(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (WebPEncode(&config, &picture) == 0) {
    return make_error("WebP encoding failed (error " + std::to_string(picture.error_code) + ")");
  }
  return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

Result<std::string> encode_screenshot(const RgbaImage& image) {
  auto webp = encode_webp(fit_screenshot(image));
  if (!webp) return std::move(webp).take_error();
  return base64_encode(*webp);
}

Result<std::string> capture_screen_webp_base64(platform::ScreenCapture& capture) {
  auto image = capture.capture_first_monitor();
  if (!image) return std::move(image).take_error();
  return encode_screenshot(*image);
}

}  // namespace pellwick::tracker
