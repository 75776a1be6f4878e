#include "store/pending_store.h"

namespace pellwick::store {
namespace {
Error todo() { return make_error("not implemented yet"); }
}  // namespace

Status insert_activity_log(Database&, std::string_view, std::string_view, std::string_view,
                           std::string_view, const std::optional<std::string>&, platform::Clock&) {
  return todo();
}
Status add_pending_screenshot(Database&, std::string_view, std::string_view, std::string_view,
                              platform::Clock&) {
  return todo();
}
Result<std::vector<PendingScreenshot>> get_pending_screenshots(Database&) { return todo(); }
Result<PendingUploads> collect_pending_uploads(const std::filesystem::path&,
                                               platform::TokenProtector&) {
  return make_error(std::string(kFailedToOpenDb));
}

}  // namespace pellwick::store
