#include "store/sync_store.h"

namespace pellwick::store {

void import_server_sessions(const std::filesystem::path&, const std::vector<SyncSession>&,
                            platform::Clock&) {}
void mark_uploaded(const std::filesystem::path&, const std::vector<SyncedSession>&,
                   const std::vector<std::int64_t>&) {}

}  // namespace pellwick::store
