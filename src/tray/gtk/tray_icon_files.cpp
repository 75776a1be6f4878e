/*
 * Writes one icon as a set of PNG files in a hicolor-style folder of its own, and removes such a
 * set again. write_tray_icon_files pairs each image in `sizes` with the entry of kTrayIconSizes at
 * the same index, encodes it, creates its <s>x<s>/apps folder and writes it, then writes the last
 * image once more at the top of the set. Any failure removes what was already written through
 * remove_tray_icon_files, which is also how callers drop a set they no longer show.
 */
#include "tray/gtk/tray_icon_files.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tray/gtk/tray_png.h"
#include "tray/gtk/tray_tile.h"

namespace pellwick::tray::gtk {
namespace {

std::string size_dir(const std::string& theme_dir, std::uint32_t size) {
  const std::string side = std::to_string(size);
  return theme_dir + "/hicolor/" + side + "x" + side + "/apps";
}

Status write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return make_error("cannot write " + path);
  return ok_status();
}

}  // namespace

std::string TrayIconFiles::path(std::uint32_t size) const {
  return size_dir(theme_dir, size) + "/" + icon_name + ".png";
}

Result<TrayIconFiles> write_tray_icon_files(const std::string& dir,
                                            const std::vector<RgbaImage>& sizes) {
  // Shared by every call and every thread; fetch_add(1) + 1 makes the first set of a process
  // number 1, so with pid 1234 the tags run tray-1234-1, tray-1234-2 and so on.
  static std::atomic<unsigned long long> counter{0};
  // The loop below reads sizes[i] as the square of kTrayIconSizes[i], so the count must match
  // exactly.
  if (sizes.size() != kTrayIconSizes.size()) return make_error("tray icon sizes missing");
  const std::string tag =
      "tray-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1);
  TrayIconFiles files{dir + "/" + tag, "pellwick-" + tag};
  // Leaves nothing of the set behind: removal ignores files and folders that were never created.
  auto fail = [&](const std::string& error) -> Result<TrayIconFiles> {
    remove_tray_icon_files(files);
    return make_error(error);
  };
  std::string largest;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Result<std::string> png = encode_png(sizes[i]);
    if (!png) return fail(png.error());
    const std::string folder = size_dir(files.theme_dir, kTrayIconSizes[i]);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("cannot create " + folder);
    if (Status written = write_file(files.path(kTrayIconSizes[i]), *png); !written) {
      return fail(written.error());
    }
    // After the loop this holds the last image, which is the 64-pixel square given the ascending
    // order of kTrayIconSizes.
    largest = std::move(*png);
  }
  if (Status written = write_file(files.theme_dir + "/" + files.icon_name + ".png", largest);
      !written) {
    return fail(written.error());
  }
  return files;
}

void remove_tray_icon_files(const TrayIconFiles& files) {
  // An empty theme_dir would turn every path below into one under the root folder.
  if (files.empty()) return;
  for (const std::uint32_t size : kTrayIconSizes) {
    g_unlink(files.path(size).c_str());
    const std::string folder = size_dir(files.theme_dir, size);
    // g_rmdir removes only empty folders, so apps goes first and then its <s>x<s> parent, once the
    // file inside is gone.
    g_rmdir(folder.c_str());
    g_rmdir(folder.substr(0, folder.rfind('/')).c_str());  // <s>x<s>
  }
  g_rmdir((files.theme_dir + "/hicolor").c_str());
  g_unlink((files.theme_dir + "/" + files.icon_name + ".png").c_str());
  // Last, after the top-level PNG and hicolor, since the folder must be empty by then.
  g_rmdir(files.theme_dir.c_str());
}

}  // namespace pellwick::tray::gtk
