/*
 * Runs a system tray on its own X connection for the GUI tests. start opens the display, creates
 * the tray window, claims the screen's tray selection and announces it with a MANAGER message,
 * then runs State::run on a thread that docks each icon sending a dock request. The destructor
 * writes to the wake pipe so that the thread's poll returns, and joins the thread. State's
 * destructor then closes the display and both ends of the pipe. docked counts dock requests and
 * can be read from any thread.
 */
#include "xembed_tray.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace pellwick::shell::testing {

// Shared by start, the tray thread and the destructor. The thread is joined in ~XEmbedTray, before
// state_ and with it this State are destroyed.
struct XEmbedTray::State {
  Display* display = nullptr;
  Window window = 0;
  Atom opcode = 0;
  Atom xembed = 0;
  int wake[2] = {-1, -1};  // written once to end the thread
  std::atomic<int> docked{0};
  std::thread thread;

  ~State() {
    if (display) XCloseDisplay(display);  // also gives the selection up
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  // System tray protocol: opcode 0 asks to dock the window in data.l[2].
  void dock(Window icon) {
    // In the save-set, the icon goes back to the root window when this tray closes, rather
    // than being destroyed with the tray's window. Counted first: the icon may see itself
    // embedded before this thread runs again.
    docked.fetch_add(1);
    XAddToSaveSet(display, icon);
    XReparentWindow(display, icon, window, 0, 0);
    XMapWindow(display, icon);
    // XEMBED_EMBEDDED_NOTIFY tells the icon that it is embedded and, in data.l[3], which window
    // embeds it.
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    notify.xclient.data.l[3] = static_cast<long>(window);
    notify.xclient.data.l[4] = 0;  // protocol version
    XSendEvent(display, icon, False, NoEventMask, &notify);
    // Sends the queued requests now. Otherwise the thread could go back to waiting in poll with
    // them still unsent.
    XFlush(display);
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      // Drains the events Xlib has already read before polling again. Events already in Xlib's
      // buffer would not make the socket readable, so poll would not wake for them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.format == 32 && event.xclient.data.l[1] == 0) {
          dock(static_cast<Window>(event.xclient.data.l[2]));
        }
      }
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (poll(fds, 2, -1) < 0) continue;
      // Any activity on the wake pipe ends the thread. The byte itself is never read.
      if (fds[1].revents != 0) return;
    }
  }
};

std::unique_ptr<XEmbedTray> XEmbedTray::start() {
  auto state = std::make_unique<State>();
  // On every early return, the unique_ptr destroys State, which closes whatever it has opened. No
  // thread has started yet at any of these points.
  if (pipe(state->wake) != 0) return nullptr;
  state->display = XOpenDisplay(nullptr);
  if (!state->display) return nullptr;
  Display* display = state->display;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  state->window = XCreateSimpleWindow(display, root, 0, 0, 64, 64, 0, 0, 0);
  state->opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  state->xembed = XInternAtom(display, "_XEMBED", False);
  const Atom selection =
      XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  XSetSelectionOwner(display, selection, state->window, CurrentTime);
  // XSetSelectionOwner reports no failure itself, so the owner is read back. If another tray holds
  // the selection, start returns nothing.
  if (XGetSelectionOwner(display, selection) != state->window) return nullptr;

  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(state->window);
  // The MANAGER message goes to the root window with StructureNotifyMask, so clients that watch
  // the root for a tray learn that this one has started.
  XSendEvent(display, root, False, StructureNotifyMask, &manager);
  XFlush(display);

  State* raw = state.get();
  // The thread keeps a raw pointer. State stays at the same address inside the unique_ptr moved
  // into XEmbedTray, so the pointer stays valid until the destructor joins the thread.
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<XEmbedTray>(new XEmbedTray(std::move(state)));
}

XEmbedTray::XEmbedTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

XEmbedTray::~XEmbedTray() {
  const char byte = 1;
  // Retries the write until it succeeds, so the thread is always woken; otherwise the join below
  // would wait forever.
  while (write(state_->wake[1], &byte, 1) < 0) {
  }
  state_->thread.join();
}

int XEmbedTray::docked() const { return state_->docked.load(); }

}  // namespace pellwick::shell::testing
