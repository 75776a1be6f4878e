/*
 * Checks the tray icon PNG writer and encoder. write_tray_png is called twice into a per-process
 * temporary directory that does not exist yet, and the test reads back the first file's signature
 * and its IHDR width and height. encode_png is given an empty image and an image whose pixel
 * buffer is one byte short.
 */
#include "shell/tray_png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pellwick::shell {
namespace {

// Reads four bytes from `at` as a big-endian unsigned integer, which is how PNG stores header
// fields: bytes 00 00 00 28 give 40. The unsigned char casts keep bytes above 0x7f from
// sign-extending into the upper bits.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

RgbaImage image(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel, so 40 by 20 needs 3200 bytes. The values i*7 wrap modulo 256, so the
  // pixels are not all the same.
  RgbaImage result{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    result.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return result;
}

TEST(TrayPng, WritesFreshFilesOfTheImageSize) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("pellwick-tray-test-" + std::to_string(getpid())) / "sub";
  Result<std::string> first = write_tray_png(dir.string(), image(40, 20));
  Result<std::string> second = write_tray_png(dir.string(), image(40, 20));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // Two writes of the same image must return different paths, so each call makes a new file rather
  // than overwriting the last one.
  EXPECT_NE(*first, *second);
  // Masking with perms::all keeps only the mode bits, which must be exactly owner read, write and
  // execute.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  std::ifstream in(*first, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 24u);
  // A PNG file starts with this 8-byte signature. The first chunk's 4-byte length follows at 8,
  // its type at 12, and the IHDR width and height at 16 and 20.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 40u);
  EXPECT_EQ(big_endian(png, 20), 20u);
  // Removes the per-process directory, the parent of "sub", together with both files.
  std::filesystem::remove_all(dir.parent_path());
}

TEST(TrayPng, RefusesImagesWithoutTheirPixels) {
  EXPECT_FALSE(encode_png(RgbaImage{}).ok());
  RgbaImage short_image = image(4, 4);
  // This leaves 63 of the 4*4*4 = 64 bytes the size calls for.
  short_image.pixels.pop_back();
  EXPECT_FALSE(encode_png(short_image).ok());
}

}  // namespace
}  // namespace pellwick::shell
