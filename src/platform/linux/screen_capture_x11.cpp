#include "platform/linux/screen_capture_x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <vector>

#include "platform/linux/pixel_layout.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x_image_layout.h"

namespace pellwick::platform {
namespace {

struct Rect {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

struct ImageDestroyer {
  void operator()(XImage* image) const noexcept {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

struct MonitorsFreer {
  void operator()(XRRMonitorInfo* monitors) const noexcept {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
};

Result<RgbaImage> convert(const XImage& image) {
  return pixels_to_rgba(layout_of(image), reinterpret_cast<const std::uint8_t*>(image.data));
}

// One shared-memory image, torn down in the order the server needs: detach on the server,
// then free the image header (its data is the segment, not malloc'd), then unmap.
class ShmImage {
 public:
  ShmImage(Display* display, const Rect& rect) : display_(display) {
    const int screen = DefaultScreen(display);
    image_.reset(XShmCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                 nullptr, &info_, rect.width, rect.height));
    if (!image_) return;
    const auto size = static_cast<std::size_t>(image_->bytes_per_line) * rect.height;
    info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    void* address = shmat(info_.shmid, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1)) {
      info_.shmaddr = static_cast<char*>(address);
      image_->data = info_.shmaddr;
      info_.readOnly = False;
      x11::ErrorTrap trap(display);
      // A remote client, or a server that refuses the segment, raises an error here.
      attached_ = XShmAttach(display, &info_) != 0 && !trap.failed();
    }
    // Once the server holds it (or failed to), the segment is marked for removal: it goes away
    // with its last detach, even if the process dies.
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  ~ShmImage() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (image_) image_->data = nullptr;
    image_.reset();
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
  }

  bool fits(const Rect& rect) const {
    return image_ && static_cast<unsigned>(image_->width) == rect.width &&
           static_cast<unsigned>(image_->height) == rect.height;
  }

  // The screen area at `rect` (of the image's size) into the segment; false when the server
  // refused.
  bool grab(const Rect& rect) {
    if (!attached_) return false;
    return XShmGetImage(display_, DefaultRootWindow(display_), image_.get(), rect.x, rect.y,
                        AllPlanes) != 0;
  }

  const XImage& image() const { return *image_; }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  ImagePtr image_;
  bool attached_ = false;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  X11ScreenCapture() : display_(x11::open_x_display()) {
    if (!display_) return;
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(display_.get(), &major, &minor, &pixmaps) != 0;
  }

  Result<RgbaImage> capture_first_monitor() override {
    if (!display_) return make_error("Cannot open the X display");
    auto monitors = list_monitors();
    if (!monitors) return std::move(monitors).take_error();
    if (monitors->empty()) return make_error("No monitor found");
    const Rect& rect = monitors->front();
    if (use_shm_) {
      // The segment is kept from one capture to the next while the monitor keeps its size.
      if (!shm_ || !shm_->fits(rect)) {
        shm_.reset();
        shm_ = std::make_unique<ShmImage>(display_.get(), rect);
      }
      if (shm_->grab(rect)) return convert(shm_->image());
      shm_.reset();
    }
    ImagePtr image(XGetImage(display_.get(), DefaultRootWindow(display_.get()), rect.x, rect.y,
                             rect.width, rect.height, AllPlanes, ZPixmap));
    if (!image) return make_error("Cannot read the screen image");
    return convert(*image);
  }

 private:
  // The monitors in the order XRandR lists them, with the primary one first.
  Result<std::vector<Rect>> list_monitors() {
    Display* d = display_.get();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(d, &event_base, &error_base) == 0 ||
        XRRQueryVersion(d, &major, &minor) == 0 || major < 1 || (major == 1 && minor < 5)) {
      return make_error("XRandR 1.5 is not available");
    }
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFreer> monitors(
        XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
    if (!monitors && count != 0) return make_error("Cannot list the monitors");
    std::vector<std::pair<bool, Rect>> listed;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors.get()[i];
      if (m.width <= 0 || m.height <= 0) continue;
      listed.push_back({m.primary != 0, Rect{m.x, m.y, static_cast<unsigned>(m.width),
                                             static_cast<unsigned>(m.height)}});
    }
    std::stable_partition(listed.begin(), listed.end(), [](const auto& m) { return m.first; });
    std::vector<Rect> rects;
    for (const auto& m : listed) rects.push_back(m.second);
    return rects;
  }

  // Declared after the display: destroyed first, while the connection is still open.
  x11::DisplayPtr display_;
  bool use_shm_ = false;
  std::unique_ptr<ShmImage> shm_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace pellwick::platform
