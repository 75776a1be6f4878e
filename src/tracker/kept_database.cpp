#include "tracker/kept_database.h"

#include "tracker/app_database.h"

namespace pellwick::tracker {

Result<store::Database*> KeptDatabase::get(const AppState& state) {
  if (!db_) {
    Result<store::Database> opened = open_app_database(state);
    if (!opened) return std::move(opened).take_error();
    db_ = std::move(opened).value();
  }
  return &*db_;
}

}  // namespace pellwick::tracker
