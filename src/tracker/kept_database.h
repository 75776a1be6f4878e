#pragma once
// A connection that one thread keeps from one call to the next, for reads and writes it makes
// every second (the timer tick, the page's today totals): opening the file and reading its
// schema each time costs more than the queries themselves.
//
// Threads: one owner thread; not shared. The connection holds no statement between calls, so
// each call reads what other connections committed up to then.

#include <optional>

#include "common/result.h"
#include "state/app_state.h"
#include "store/database.h"

namespace pellwick::tracker {

class KeptDatabase {
 public:
  // The kept connection, opened through open_app_database when there is none. The error is the
  // open's text; the next call tries again.
  Result<store::Database*> get(const AppState& state);
  // Closes the connection after an operation on it failed, so that the next call starts from a
  // fresh one.
  void drop() { db_.reset(); }

 private:
  std::optional<store::Database> db_;
};

}  // namespace pellwick::tracker
