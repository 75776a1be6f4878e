/*
 * Decides whether this process is the one running instance. It first registers a GApplication
 * under an id built from the identifier and the data directory; a remote owner is asked to
 * activate. It then takes an exclusive flock on the data directory, which covers the case where no
 * session bus gives the name any weight. UniqueFd keeps that lock's descriptor open for as long as
 * the SingleInstance lives.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "common/diagnostics.h"
#include "shell/instance_id.h"

namespace pellwick::shell {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// Any descriptor already held is closed before the other's is taken. Self-assignment is skipped,
// because otherwise the object would close its own descriptor and then keep the closed number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool SingleInstance::claim(const std::string& identifier, const std::string& data_dir,
                           std::function<void()> on_activate) {
  on_activate_ = std::move(on_activate);
  const std::string id = instance_application_id(identifier, data_dir);
  // If GApplication rejects the id, the bus step is skipped and the directory lock alone decides.
  if (g_application_id_is_valid(id.c_str())) {
    application_.reset(g_application_new(id.c_str(), static_cast<GApplicationFlags>(0)));
    g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate_signal), this);
    GError* raw_error = nullptr;
    const bool registered = g_application_register(application_.get(), nullptr, &raw_error);
    platform::GErrorPtr error(raw_error);
    if (registered && g_application_get_is_remote(application_.get())) {
      g_application_activate(application_.get());
      // The call is sent without waiting; it must leave before this process ends.
      if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get())) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      return false;
    }
    // A failed registration drops the application, so no activate signal will reach this object.
    if (!registered) application_.reset();
  }
  // Without a session bus GApplication registers locally and proves nothing; the lock on the
  // data directory covers that case (and is harmless beside the bus name).
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) return true;
  UniqueFd dir(open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return true;
  // Only EWOULDBLOCK means another process holds the lock. Any other flock failure still claims
  // the instance.
  if (flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  lock_ = std::move(dir);
  return true;
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (!instance->on_activate_) return;
  try {
    instance->on_activate_();
  } catch (const std::exception& e) {
    diagnostics()->err(std::string("activation failed: ") + e.what());
  } catch (...) {
    diagnostics()->err("activation failed");
  }
}

}  // namespace pellwick::shell
