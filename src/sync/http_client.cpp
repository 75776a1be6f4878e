#include "sync/http_client.h"

#include <curl/curl.h>

#include <pthread.h>
#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace pellwick::sync {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// libcurl's process-wide set-up, once; every later call sees the first outcome.
bool global_init() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

// One request in flight: everything libcurl points into lives here until it ends.
struct Transfer {
  HttpRequest request;
  std::function<void(HttpResult)> done;
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::string response_body;
  std::size_t received = 0;   // body bytes of the final answer, read or dropped
  bool too_large = false;     // the body passed max_reply_bytes; the transfer was stopped
  bool headers_done = false;  // the final answer's header block has ended
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string setup_error;  // set when the request could not be prepared
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  transfer->received += n;
  if (transfer->received > transfer->request.bounds.max_reply_bytes) {
    transfer->too_large = true;
    return 0;  // stops the transfer (CURLE_WRITE_ERROR)
  }
  if (transfer->request.read_body) transfer->response_body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    // The blank line ends a header block; an interim 1xx answer has one of its own.
    long status = 0;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer->headers_done = true;
  }
  return n;
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  std::unique_ptr<CURLM, MultiCleanup> multi;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  bool stopping = false;                           // guarded by mutex

  // I/O thread only.
  std::deque<std::unique_ptr<Transfer>> waiting;  // ready, waiting for a free connection
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  Status prepare(Transfer& t) const;
  std::optional<SteadyClock::time_point> cutoff() const;
  static std::optional<SteadyClock::time_point> deadline_of(
      const Transfer& t, std::optional<SteadyClock::time_point> cut);
  void cut_all_active();
  void begin_waiting();
  void finish(CURL* easy, CURLcode code);
  long poll_timeout_ms() const;
  void run();
};

Status HttpClient::Impl::prepare(Transfer& transfer) const {
  Transfer* t = &transfer;
  t->easy.reset(curl_easy_init());
  CURL* e = t->easy.get();
  if (e == nullptr) return make_error("out of memory");
  const HttpRequest& r = t->request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_limit);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);

  std::vector<std::string> headers = r.headers;
  // Large bodies would otherwise wait for a "100 Continue" that not every server sends.
  headers.emplace_back("Expect:");
  if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (r.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      headers.emplace_back("Content-Type:");  // no body, so no form content type either
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  for (const std::string& h : headers) {
    if (h.find_first_of("\r\n") != std::string::npos || h.find('\0') != std::string::npos) {
      return make_error("invalid header");
    }
    curl_slist* next = curl_slist_append(t->headers.get(), h.c_str());
    if (next == nullptr) return make_error("out of memory");
    (void)t->headers.release();
    t->headers.reset(next);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
  return ok_status();
}

// Moves waiting requests into the multi handle while connections are free. The total time-out
// is set here, when the request begins, and never reaches past its deadline.
void HttpClient::Impl::begin_waiting() {
  const auto now = SteadyClock::now();
  const std::optional<SteadyClock::time_point> cut = cutoff();
  if (cut && *cut <= now) {
    // Quitting: nothing may go on past the cut-off.
    cut_all_active();
  }
  // A request whose deadline passes while every connection is busy fails then, not when a
  // connection comes free.
  for (auto it = waiting.begin(); it != waiting.end();) {
    const std::optional<SteadyClock::time_point> deadline = deadline_of(**it, cut);
    if (!deadline || *deadline > now) {
      ++it;
      continue;
    }
    std::unique_ptr<Transfer> t = std::move(*it);
    it = waiting.erase(it);
    if (t->done) t->done(make_error("deadline passed before the request was sent"));
  }
  const auto cap = static_cast<std::size_t>(std::max(1L, settings.max_host_connections));
  while (!waiting.empty() && active.size() < cap) {
    std::unique_ptr<Transfer> t = std::move(waiting.front());
    waiting.pop_front();
    std::chrono::milliseconds timeout = t->request.bounds.timeout;
    if (const auto deadline = deadline_of(*t, cut)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      if (timeout.count() == 0 || left < timeout) timeout = left;
    }
    CURL* easy = t->easy.get();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (CURLMcode mc = curl_multi_add_handle(multi.get(), easy); mc != CURLM_OK) {
      if (t->done) t->done(make_error(curl_multi_strerror(mc)));
      continue;
    }
    active.emplace(easy, std::move(t));
  }
}

std::optional<SteadyClock::time_point> HttpClient::Impl::cutoff() const {
  return settings.cutoff ? settings.cutoff->when() : std::nullopt;
}

std::optional<SteadyClock::time_point> HttpClient::Impl::deadline_of(
    const Transfer& t, std::optional<SteadyClock::time_point> cut) {
  const std::optional<SteadyClock::time_point>& own = t.request.bounds.deadline;
  if (!own) return cut;
  if (!cut) return own;
  return std::min(*own, *cut);
}

void HttpClient::Impl::cut_all_active() {
  while (!active.empty()) {
    CURL* easy = active.begin()->first;
    std::unique_ptr<Transfer> t = std::move(active.begin()->second);
    active.erase(active.begin());
    curl_multi_remove_handle(multi.get(), easy);
    if (t->done) t->done(make_error("deadline passed before the answer arrived"));
  }
}

void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
  auto it = active.find(easy);
  if (it == active.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);
  curl_multi_remove_handle(multi.get(), easy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  HttpResult result = make_error("");
  if (t->too_large) {
    result = make_error("reply larger than " + std::to_string(t->request.bounds.max_reply_bytes) +
                        " bytes");
  } else if (code == CURLE_OK || (status > 0 && t->headers_done)) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(t->response_body);
    response.body_complete = code == CURLE_OK;
    result = std::move(response);
  } else {
    result = make_error(t->error_buffer[0] != '\0' ? std::string(t->error_buffer)
                                                   : std::string(curl_easy_strerror(code)));
  }
  auto done = std::move(t->done);
  t.reset();
  if (done) done(std::move(result));
}

// Wakes the loop in time for the cut-off and for the earliest deadline of a request still
// waiting for a connection; libcurl's own time-outs wake it for the requests in progress.
long HttpClient::Impl::poll_timeout_ms() const {
  long wait = 1000;
  const auto now = SteadyClock::now();
  const std::optional<SteadyClock::time_point> cut = cutoff();
  auto until = [&](SteadyClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    wait = std::clamp(static_cast<long>(left), 0L, wait);
  };
  if (cut && !active.empty()) until(*cut);
  for (const auto& t : waiting) {
    if (const auto deadline = deadline_of(*t, cut)) until(*deadline);
  }
  return wait;
}

void HttpClient::Impl::run() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> fresh;
    bool stop = false;
    {
      std::lock_guard lock(mutex);
      fresh.swap(incoming);
      stop = stopping;
    }
    for (auto& t : fresh) {
      if (!t->setup_error.empty()) {
        if (t->done) t->done(make_error(t->setup_error));
        continue;
      }
      waiting.push_back(std::move(t));
    }
    if (stop) break;
    begin_waiting();

    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    if (!waiting.empty() &&
        active.size() < static_cast<std::size_t>(std::max(1L, settings.max_host_connections))) {
      continue;  // a connection came free: start the next request at once
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(poll_timeout_ms()), nullptr);
  }

  // Shutting down: whatever is still waiting or in flight fails.
  for (auto& t : waiting) {
    if (t->done) t->done(make_error("request cancelled"));
  }

  waiting.clear();
  while (!active.empty()) {
    CURL* easy = active.begin()->first;
    std::unique_ptr<Transfer> t = std::move(active.begin()->second);
    active.erase(active.begin());
    curl_multi_remove_handle(multi.get(), easy);
    if (t->done) t->done(make_error("request cancelled"));
  }
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Status HttpClient::start_io() {
  // The lambda holds the state, so that a client destroyed from inside a completion callback
  // (which lets the thread go instead of joining itself) leaves it to the thread.
  try {
    io_ = std::thread([impl = impl_] {
      pthread_setname_np(pthread_self(), "HTTP I/O");
      try {
        impl->run();
      } catch (...) {
        // Out of memory inside the loop: the client stops serving; its owner must not hang.
      }
    });
    return ok_status();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  } catch (const std::bad_alloc&) {
    return make_error("failed to spawn thread: out of memory");
  }
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpSettings& settings) {
  if (!global_init()) return make_error("libcurl could not be initialised");
  auto impl = std::make_shared<Impl>();
  impl->settings = settings;
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return make_error("libcurl multi handle could not be created");
  curl_multi_setopt(impl->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                    settings.max_host_connections);
  curl_multi_setopt(impl->multi.get(), CURLMOPT_MAXCONNECTS, settings.max_host_connections);
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(impl)));
  if (Status started = client->start_io(); !started) return make_error(started.error());
  return client;
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi.get());
  if (!io_.joinable()) return;
  // Joined, so that nothing of the client (its thread's exit handlers in libcurl and OpenSSL
  // included) still runs once it is gone; except from inside a completion callback (which
  // broke the contract by owning the client): the loop ends right after that callback returns,
  // on the thread let go here, which holds its own handle on the state.
  if (io_.get_id() == std::this_thread::get_id()) {
    io_.detach();
  } else {
    io_.join();
  }
}

void HttpClient::start(HttpRequest request, std::function<void(HttpResult)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  // Prepared on the caller's thread: its allocations then come from the same heap as the
  // caller's data, which a run with many uploads frees as it goes.
  if (Status prepared = impl_->prepare(*t); !prepared) t->setup_error = prepared.error();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi.get());
}

std::future<HttpResult> HttpClient::send(HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  start(std::move(request),
        [promise](HttpResult result) { promise->set_value(std::move(result)); });
  return future;
}

}  // namespace pellwick::sync
