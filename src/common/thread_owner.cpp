#include "common/thread_owner.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace pellwick {
namespace {

constexpr const char* kIdleWorker = "idle worker";
constexpr const char* kShuttingDown = "shutting down";

struct Task {
  std::string name;
  std::function<void()> run;
};

// The kernel's name of a thread (what ps, top and /proc show): the owner's name cut to the
// 15 bytes the kernel keeps.
std::string system_name(const std::string& name) { return name.substr(0, 15); }

void run_guarded(std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // Dropped: no exception crosses the thread's edge.
  }
  body = nullptr;  // what the body captured is released before the thread reports its end
}

}  // namespace

struct ThreadOwner::State {
  struct Entry {
    std::string name;  // a worker's is its current task's
    bool ended = false;
    std::thread thread;
  };

  mutable std::mutex mutex;
  std::condition_variable work_ready;  // workers: a task was queued, or the shut-down began
  std::condition_variable stop;        // wait_ms
  std::condition_variable ended;       // shutdown: an entry ended
  bool stopping = false;
  std::list<Entry> entries;  // stable addresses: each thread holds its own entry
  std::deque<Task> queue;
  std::vector<std::function<void()>> wakes;  // run once, when the shut-down begins
  std::size_t idle = 0;                      // workers waiting for a task
  std::size_t workers = 0;                   // task workers started
  std::function<void(std::function<void()>)> poster;

  // Joins and forgets entries that have ended. Their threads no longer take the lock, so joining
  // under it waits only for their last instructions.
  void reap_locked() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->ended && it->thread.get_id() != std::this_thread::get_id()) {
        if (it->thread.joinable()) it->thread.join();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }

  void mark_ended(Entry& entry) {
    std::lock_guard lock(mutex);
    entry.ended = true;
    ended.notify_all();
  }

  using Body = std::shared_ptr<std::function<void(Entry&)>>;

  // Starts `body` on a new thread with its own entry. Under the lock. On failure the entry is
  // gone and the error is returned; `body` is left unrun to the caller, whose copy is released
  // after the lock (what it captured may call back into the owner).
  Status spawn_locked(std::string name, const Body& body) {
    reap_locked();
    Entry& entry = entries.emplace_back();
    entry.name = std::move(name);
    try {
      entry.thread = std::thread([&entry, body, label = system_name(entry.name)] {
        pthread_setname_np(pthread_self(), label.c_str());
        (*body)(entry);
      });
      return ok_status();
    } catch (const std::system_error& e) {
      entries.pop_back();
      return make_error(std::string("failed to spawn thread: ") + e.what());
    } catch (const std::bad_alloc&) {
      entries.pop_back();
      return make_error("failed to spawn thread: out of memory");
    }
  }

  // A task worker: takes queued tasks until the shut-down begins.
  static void work(const std::shared_ptr<State>& self, Entry& entry) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->work_ready.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
      --self->idle;
      if (self->queue.empty()) break;  // stopping
      Task task = std::move(self->queue.front());
      self->queue.pop_front();
      entry.name = std::move(task.name);
      lock.unlock();
      run_guarded(task.run);
      lock.lock();
      entry.name = kIdleWorker;
    }
    entry.ended = true;
    self->ended.notify_all();
  }
};

ThreadOwner::ThreadOwner() : state_(std::make_shared<State>()) {}

ThreadOwner::~ThreadOwner() { (void)shutdown(std::chrono::milliseconds(0)); }

void ThreadOwner::set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::lock_guard lock(state_->mutex);
  state_->poster = std::move(poster);
}

namespace {

Status start_owned(const std::shared_ptr<ThreadOwner::State>& state, std::string name,
                   std::function<void()> body) {
  auto held = std::make_shared<std::function<void(ThreadOwner::State::Entry&)>>(
      [state, body = std::move(body)](ThreadOwner::State::Entry& e) mutable {
        run_guarded(body);
        state->mark_ended(e);
      });
  std::lock_guard lock(state->mutex);
  if (state->stopping) return make_error(kShuttingDown);
  return state->spawn_locked(std::move(name), held);
}

}  // namespace

Status ThreadOwner::start_thread(std::string name, std::function<void()> body) {
  return start_owned(state_, std::move(name), std::move(body));
}

void ThreadOwner::wake_at_stop(std::function<void()> wake) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->wakes.push_back(std::move(wake));
      return;
    }
  }
  run_guarded(wake);
}

Status ThreadOwner::run_task(std::string name, std::function<void()> task) {
  std::function<void()> unrun;  // a refused task dies after the lock is let go
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) {
    unrun = std::move(task);
    return make_error(kShuttingDown);
  }
  state_->queue.push_back(Task{std::move(name), std::move(task)});
  state_->work_ready.notify_one();
  // Each waiting worker takes one queued task; with more tasks than waiting workers another
  // worker is started, up to kTaskWorkers.
  if (state_->queue.size() <= state_->idle || state_->workers >= kTaskWorkers) {
    return ok_status();
  }
  Status started = state_->spawn_locked(
      kIdleWorker, std::make_shared<std::function<void(State::Entry&)>>(
                       [state = state_](State::Entry& e) { State::work(state, e); }));
  if (started) {
    ++state_->workers;
  } else if (state_->workers == 0) {
    // No worker will ever take it.
    unrun = std::move(state_->queue.back().run);
    state_->queue.pop_back();
    return started;
  }
  return ok_status();
}

void ThreadOwner::post_to_main(std::function<void()> task) {
  std::function<void(std::function<void()>)> poster;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    poster = state_->poster;
  }
  if (poster) poster(std::move(task));
}

bool ThreadOwner::stopping() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

bool ThreadOwner::wait_ms(std::int64_t ms) {
  std::unique_lock lock(state_->mutex);
  if (ms <= 0) return !state_->stopping;
  return !state_->stop.wait_for(lock, std::chrono::milliseconds(ms),
                                [this] { return state_->stopping; });
}

std::vector<std::string> ThreadOwner::shutdown(std::chrono::milliseconds limit) {
  std::deque<Task> dropped;
  std::vector<std::function<void()>> wakes;
  std::vector<std::string> still_running;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->poster = nullptr;
  dropped.swap(state_->queue);
  wakes.swap(state_->wakes);
  state_->work_ready.notify_all();
  state_->stop.notify_all();
  // The wakes run outside the lock: they may call back into the owner.
  lock.unlock();
  for (std::function<void()>& wake : wakes) run_guarded(wake);
  lock.lock();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  (void)state_->ended.wait_until(lock, deadline, [this] {
    for (const State::Entry& e : state_->entries) {
      if (!e.ended) return false;
    }
    return true;
  });
  state_->reap_locked();
  for (State::Entry& e : state_->entries) {
    if (!e.ended) still_running.push_back(e.name);
    // What has not ended is let go: it ends with the process, or later on its own.
    if (e.thread.joinable()) e.thread.detach();
  }
  lock.unlock();
  return still_running;
}

std::size_t ThreadOwner::live_threads() const {
  std::lock_guard lock(state_->mutex);
  std::size_t live = 0;
  for (const State::Entry& e : state_->entries) live += e.ended ? 0 : 1;
  return live;
}

}  // namespace pellwick
