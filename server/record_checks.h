#pragma once
// The checks every session, activity sample and screenshot passes before it is stored: ids in
// their form, times near the server's clock and in order, idle and deducted time within the
// session's length, counts not negative. Each failure names the field, for a 400 reply.
// Pure functions: any thread.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "request_bodies.h"
#include "server_store.h"

namespace pellwick::server {

struct RecordBounds {
  // How far before the server's clock a time may lie: sessions recorded offline are sent late.
  std::int64_t past_ms = 400LL * 86'400'000;
  // How far after it: a client whose clock runs ahead of the server's.
  std::int64_t future_ms = 86'400'000;
  // Idle and deducted seconds may exceed the session's length by this much: the client books
  // an idle pause against its clock at the pause's end, which a crash can leave a heartbeat
  // (about a second) after the session's recorded end.
  std::int64_t idle_slack_seconds = 60;
  // Longest project id (the server's own ids are UUIDs).
  std::size_t project_id_bytes = 256;
};

// `where` prefixes the error text ("sessions[3]: ").
Status check_session(const SessionIn& session, std::int64_t now_ms, const RecordBounds& bounds,
                     const std::string& where);
Status check_screenshot(const ScreenshotRequest& shot, std::int64_t now_ms,
                        const RecordBounds& bounds);

}  // namespace pellwick::server
