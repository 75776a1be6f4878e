#include "app/context_builder.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace pellwick::app {
namespace {

void* run_body(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_large_stack(std::function<void()> body) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) {
    return make_error(std::string("unable to create thread with 8MiB stack: ") +
                      std::strerror(err));
  }
  std::unique_ptr<pthread_attr_t, void (*)(pthread_attr_t*)> guard(
      &attr, [](pthread_attr_t* a) { pthread_attr_destroy(a); });
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, kContextStackBytes);
  if (err == 0) err = pthread_create(&thread, &attr, run_body, &body);
  if (err != 0) {
    return make_error(std::string("unable to create thread with 8MiB stack: ") +
                      std::strerror(err));
  }
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace pellwick::app
