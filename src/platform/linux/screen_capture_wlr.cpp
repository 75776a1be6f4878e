#include "platform/linux/screen_capture_wlr.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/pixel_layout.h"
#include "wayland/wlr-screencopy-unstable-v1-client-protocol.h"

namespace pellwick::platform {
namespace {

template <typename T, void (*Destroy)(T*)>
struct ProxyDeleter {
  void operator()(T* proxy) const noexcept {
    if (proxy != nullptr) Destroy(proxy);
  }
};
template <typename T, void (*Destroy)(T*)>
using Proxy = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

using DisplayPtr = Proxy<wl_display, wl_display_disconnect>;
using RegistryPtr = Proxy<wl_registry, wl_registry_destroy>;
using ShmPtr = Proxy<wl_shm, wl_shm_destroy>;
using OutputPtr = Proxy<wl_output, wl_output_destroy>;
using ManagerPtr = Proxy<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using FramePtr = Proxy<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;
using BufferPtr = Proxy<wl_buffer, wl_buffer_destroy>;
using PoolPtr = Proxy<wl_shm_pool, wl_shm_pool_destroy>;

constexpr std::uint32_t kScreencopyVersion = 3;

// A wl_buffer over an anonymous shared-memory file of one size and format; the mapping and the
// file go away with it.
class ShmBuffer {
 public:
  static Result<std::unique_ptr<ShmBuffer>> create(wl_shm* shm, std::uint32_t format,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t stride) {
    auto buffer = std::unique_ptr<ShmBuffer>(new ShmBuffer);
    buffer->format_ = format;
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->stride_ = stride;
    buffer->size_ = static_cast<std::size_t>(stride) * height;
    if (buffer->size_ == 0 || buffer->size_ > 0x7FFFFFFF) {
      return make_error("Unsupported screen size");
    }
    buffer->fd_ = memfd_create("pellwick-screen", MFD_CLOEXEC);
    if (buffer->fd_ < 0 || ftruncate(buffer->fd_, static_cast<off_t>(buffer->size_)) != 0) {
      return make_error("Cannot allocate the screen buffer");
    }
    void* data = mmap(nullptr, buffer->size_, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->fd_, 0);
    if (data == MAP_FAILED) return make_error("Cannot allocate the screen buffer");
    buffer->data_ = static_cast<std::uint8_t*>(data);
    // The pool may go as soon as the buffer is made; the buffer keeps the memory.
    PoolPtr pool(wl_shm_create_pool(shm, buffer->fd_, static_cast<std::int32_t>(buffer->size_)));
    buffer->buffer_.reset(wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(width),
                                                    static_cast<std::int32_t>(height),
                                                    static_cast<std::int32_t>(stride), format));
    if (!pool || !buffer->buffer_) return make_error("Cannot allocate the screen buffer");
    return buffer;
  }

  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() {
    buffer_.reset();
    if (data_ != nullptr) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
  }

  bool fits(std::uint32_t format, std::uint32_t width, std::uint32_t height,
            std::uint32_t stride) const {
    return format == format_ && width == width_ && height == height_ && stride == stride_;
  }
  wl_buffer* buffer() const { return buffer_.get(); }
  const std::uint8_t* data() const { return data_; }

 private:
  ShmBuffer() = default;

  std::uint32_t format_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::size_t size_ = 0;
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  BufferPtr buffer_;
};

// The channel masks of the 32-bit shm formats a compositor offers for screencopy, read as
// little-endian words. Other formats are refused.
Result<PixelLayout> layout_of(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                              std::uint32_t stride) {
  PixelLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bytes_per_line = stride;
  layout.bits_per_pixel = 32;
  layout.msb_first = false;
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      layout.red_mask = 0xFF0000;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF;
      return layout;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      layout.red_mask = 0xFF;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF0000;
      return layout;
    default:
      return make_error("Unsupported pixel format");
  }
}

void flip_rows(RgbaImage& image) {
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> swap(row);
  for (std::uint32_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = image.pixels.data() + top * row;
    std::uint8_t* b = image.pixels.data() + bottom * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
}

// What one frame's events said.
struct FrameState {
  std::uint32_t version = 1;
  bool has_shm = false;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool buffer_done = false;
  bool y_invert = false;
  bool ready = false;
  bool failed = false;

  // Version 3 lists every buffer type and then says buffer_done; older ones offer the one shm
  // buffer and expect the copy at once.
  bool described() const { return failed || buffer_done || (version < 3 && has_shm); }
  bool finished() const { return ready || failed; }
};

void on_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
  auto* frame = static_cast<FrameState*>(data);
  frame->has_shm = true;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->stride = stride;
}
void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<FrameState*>(data)->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}
void on_failed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->failed = true;
}
void on_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void on_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->buffer_done = true;
}

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    on_buffer, on_flags, on_ready, on_failed, on_damage, on_dmabuf, on_buffer_done,
};

class WlrScreenCapture final : public ScreenCapture {
 public:
  static std::unique_ptr<WlrScreenCapture> connect() {
    auto capture = std::unique_ptr<WlrScreenCapture>(new WlrScreenCapture);
    capture->display_.reset(wl_display_connect(nullptr));
    if (!capture->display_) return nullptr;
    capture->registry_.reset(wl_display_get_registry(capture->display_.get()));
    if (!capture->registry_) return nullptr;
    wl_registry_add_listener(capture->registry_.get(), &kRegistryListener, capture.get());
    if (wl_display_roundtrip(capture->display_.get()) < 0) return nullptr;
    if (!capture->manager_ || !capture->shm_) return nullptr;
    return capture;
  }

  Result<RgbaImage> capture_first_monitor() override {
    if (wl_display_get_error(display_.get()) != 0) {
      return make_error("Lost the connection to the Wayland display");
    }
    // Outputs announced or removed since the last capture.
    if (wl_display_roundtrip(display_.get()) < 0) {
      return make_error("Lost the connection to the Wayland display");
    }
    if (outputs_.empty()) return make_error("No monitor found");

    FrameState state;
    state.version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(manager_.get()));
    FramePtr frame(zwlr_screencopy_manager_v1_capture_output(manager_.get(), 0,
                                                             outputs_.front().output.get()));
    if (!frame) return make_error("Cannot read the screen image");
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);
    if (Status waited = dispatch_until([&] { return state.described(); }); !waited) {
      return make_error(waited.error());
    }
    if (state.failed || !state.has_shm) return make_error("Cannot read the screen image");

    Result<PixelLayout> layout = layout_of(state.format, state.width, state.height, state.stride);
    if (!layout) return make_error(layout.error());
    if (!buffer_ || !buffer_->fits(state.format, state.width, state.height, state.stride)) {
      buffer_.reset();
      Result<std::unique_ptr<ShmBuffer>> made =
          ShmBuffer::create(shm_.get(), state.format, state.width, state.height, state.stride);
      if (!made) return make_error(made.error());
      buffer_ = std::move(*made);
    }
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer_->buffer());
    if (Status waited = dispatch_until([&] { return state.finished(); }); !waited) {
      return make_error(waited.error());
    }
    if (!state.ready) return make_error("Cannot read the screen image");

    Result<RgbaImage> image = pixels_to_rgba(*layout, buffer_->data());
    if (image && state.y_invert) flip_rows(*image);
    return image;
  }

 private:
  struct Output {
    std::uint32_t name = 0;
    OutputPtr output;
  };

  WlrScreenCapture() = default;

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WlrScreenCapture*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
      auto* output =
          static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
      if (output != nullptr) self->outputs_.push_back({name, OutputPtr(output)});
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
      self->shm_.reset(
          static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               !self->manager_) {
      self->manager_.reset(static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface,
                           std::min(version, kScreencopyVersion))));
    }
  }

  static void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WlrScreenCapture*>(data);
    std::erase_if(self->outputs_, [name](const Output& output) { return output.name == name; });
  }

  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

  // Reads and dispatches events until `done` holds, the connection fails or kWlrCaptureWaitMs
  // pass without it.
  template <typename Done>
  Status dispatch_until(Done done) {
    wl_display* display = display_.get();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWlrCaptureWaitMs);
    for (;;) {
      if (wl_display_dispatch_pending(display) < 0) break;
      if (done()) return ok_status();
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
          return make_error("Lost the connection to the Wayland display");
        }
      }
      if (done()) {
        wl_display_cancel_read(display);
        return ok_status();
      }
      wl_display_flush(display);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{wl_display_get_fd(display), POLLIN, 0};
      const int polled = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
      if (polled <= 0) {
        wl_display_cancel_read(display);
        if (polled == 0) return make_error("The compositor did not answer the screen copy");
        continue;  // interrupted by a signal
      }
      if (wl_display_read_events(display) < 0) break;
    }
    return make_error("Lost the connection to the Wayland display");
  }

  DisplayPtr display_;
  RegistryPtr registry_;
  ShmPtr shm_;
  ManagerPtr manager_;
  std::vector<Output> outputs_;  // in the order announced
  std::unique_ptr<ShmBuffer> buffer_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_wlr_screen_capture() { return WlrScreenCapture::connect(); }

}  // namespace pellwick::platform
