// Uploaded screenshots leave no readable trace in the database file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/pending_store.h"
#include "store/sync_store.h"
#include "store_test_support.h"

namespace pellwick::store {
namespace {

using testing::FakeClock;
using testing::StoreTest;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(StoreTest, MarkedScreenshotsAreOverwritten) {
  // Large enough for overflow pages as well as the row's own page.
  std::string picture;
  while (picture.size() < 20'000) picture += "PRIVATE-SCREEN-CONTENT-";
  {
    Database db = fresh_db();
    FakeClock clock;
    ASSERT_TRUE(add_pending_screenshot(db, "s", "p", picture, clock).ok());
    ASSERT_TRUE(add_pending_screenshot(db, "s", "p", "kept", clock).ok());
  }
  ASSERT_NE(file_bytes(path).find("PRIVATE-SCREEN-CONTENT-"), std::string::npos);
  ASSERT_TRUE(mark_uploaded(path, {}, {1}).ok());
  Database db = fresh_db();
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pending_screenshots"), "1");
  EXPECT_EQ(file_bytes(path).find("PRIVATE-SCREEN"), std::string::npos);
}

}  // namespace
}  // namespace pellwick::store
