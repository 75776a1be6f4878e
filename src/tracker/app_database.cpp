#include "tracker/app_database.h"

namespace pellwick::tracker {

Result<store::Database> open_app_database(const AppState& state) {
  return store::open_database(state.db_path());
}

}  // namespace pellwick::tracker
