#include "records/session_upload_json.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace pellwick::records {
namespace {

TEST(SessionUploadJson, SortedKeysNullsAndAbsentLogs) {
  SessionUpload open{"s-1", "p", 1000, std::nullopt, true, -4, 0, 7, 8, std::nullopt};
  EXPECT_EQ(boost::json::serialize(serialize_session_upload(open)),
            R"({"deductedSeconds":0,"endTime":null,"idleSeconds":-4,"isActive":true,)"
            R"("keyboardEvents":7,"mouseEvents":8,"projectId":"p","startTime":1000,"uuid":"s-1"})");
}

TEST(SessionUploadJson, BodyWithLogsInOrder) {
  SessionUpload closed{"s-2",
                       "p\"/\xC3\xA9",
                       1,
                       2,
                       false,
                       3,
                       4,
                       5,
                       6,
                       std::vector<ActivityLog>{{10, "vim", "a.txt", std::nullopt},
                                                {15, "Firefox", "Tab\n", "https://x"}}};
  SessionUpload open{"s-3", "p", 1, std::nullopt, true, 0, 0, 0, 0, std::nullopt};
  EXPECT_EQ(
      serialize_session_upload_body({closed, open}),
      R"([{"activityLogs":[{"appName":"vim","timestamp":10,"url":null,"windowTitle":"a.txt"},)"
      R"({"appName":"Firefox","timestamp":15,"url":"https://x","windowTitle":"Tab\n"}],)"
      R"("deductedSeconds":4,"endTime":2,"idleSeconds":3,"isActive":false,)"
      R"("keyboardEvents":5,"mouseEvents":6,"projectId":"p\"/é","startTime":1,"uuid":"s-2"},)"
      R"({"deductedSeconds":0,"endTime":null,"idleSeconds":0,"isActive":true,)"
      R"("keyboardEvents":0,"mouseEvents":0,"projectId":"p","startTime":1,"uuid":"s-3"}])");
  EXPECT_EQ(serialize_session_upload_body({}), "[]");
}

}  // namespace
}  // namespace pellwick::records
