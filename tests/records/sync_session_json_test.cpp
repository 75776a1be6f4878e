#include "records/sync_session_json.h"

#include <gtest/gtest.h>

#include <string>

namespace pellwick::records {
namespace {

// One element in object form; `fields` replaces or extends the members after "uuid".
std::string element(const std::string& fields) { return R"({"uuid":"s-1",)" + fields + "}"; }

const std::string kRest =
    R"("projectId":"p","userId":"u","organizationId":"o","startTime":1700000000000,)"
    R"("isActive":false,"idleSeconds":0,"deductedSeconds":0)";

TEST(SyncSessionJson, ReadsBothFormsInOrder) {
  const std::string body =
      " \t\r\n[" +
      element(R"("projectId":"p","userId":"u","organizationId":"o","startTime":-5,)"
              R"("endTime":1700000600000,"isActive":true,"idleSeconds":-3,"deductedSeconds":9)") +
      R"(, ["s-2","p\u00e9","u","o",9223372036854775807,null,false,0,-9223372036854775808]])" +
      " \n";
  auto list = deserialize_sync_session_list(body);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (SyncSession{"s-1", "p", "u", "o", -5, 1700000600000, true, -3, 9}));
  EXPECT_EQ((*list)[1], (SyncSession{"s-2", "p\xC3\xA9", "u", "o", INT64_MAX, std::nullopt, false,
                                     0, INT64_MIN}));
}

TEST(SyncSessionJson, AcceptedVariants) {
  const std::string cases[] = {
      "[]",
      " [ ] ",
      "[" + element(kRest) + "]",
      "[" + element(kRest + R"(,"endTime":null)") + "]",
      // Unknown members are skipped whatever they hold, including keys the record knows.
      "[" + element(kRest + R"(,"extra":{"uuid":[1,{"a":null}],"b":-0,"c":1e3},"more":[[]])") + "]",
  };
  for (const auto& body : cases) {
    auto list = deserialize_sync_session_list(body);
    ASSERT_TRUE(list) << body << ": " << list.error();
    for (const auto& session : *list) EXPECT_FALSE(session.end_time) << body;
  }
}

// An unknown member nested far deeper than any tree parser's default limit is skipped by
// counting, in both container kinds and mixed; the element still reads.
TEST(SyncSessionJson, SkipsDeeplyNestedUnknownMembers) {
  auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string cases[] = {
      nested(1000, "[", "]"),
      nested(1000, R"({"a":)", "}"),
      nested(1000, R"([{"uuid":)", "}]"),
      nested(50000, "[", "]"),
  };
  for (const auto& deep : cases) {
    auto list = deserialize_sync_session_list("[" + element(kRest + R"(,"extra":)" + deep) + "]");
    ASSERT_TRUE(list) << deep.substr(0, 20) << ": " << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].uuid, "s-1");
  }
  // A deep value in a known field's place is still the wrong type for it.
  EXPECT_EQ(deserialize_sync_session_list(
                "[" + element(kRest + R"(,"endTime":)" + nested(1000, "[", "]")) + "]")
                .error(),
            "invalid type: sequence, expected i64");
}

TEST(SyncSessionJson, RefusalsWithTheirTexts) {
  struct Case {
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      // The body as a whole.
      {"", nullptr},
      {"   ", nullptr},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"("[]")", R"(invalid type: string "[]", expected a sequence)"},
      {"[] x", "trailing characters"},
      {"[][]", "trailing characters"},
      {"[", nullptr},
      {"[" + element(kRest) + ",]", nullptr},
      {"[1]", "invalid type: integer `1`, expected struct SyncSession"},
      {"[null]", "invalid type: null, expected struct SyncSession"},
      // Integers: only plain integers in the signed 64-bit range.
      {"[" + element(kRest + R"(,"endTime":1700000000000.0)") + "]",
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":1e3)") + "]",
       "invalid type: floating point `1e3`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":-0)") + "]",
       "invalid value: integer `-0`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":9223372036854775808)") + "]",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":-9223372036854775809)") + "]",
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":99999999999999999999999)") + "]",
       "invalid value: integer `99999999999999999999999`, expected i64"},
      {"[" + element(kRest + R"(,"endTime":"1700000000000")") + "]",
       R"(invalid type: string "1700000000000", expected i64)"},
      {"[" + element(kRest + R"(,"endTime":[])") + "]", "invalid type: sequence, expected i64"},
      // Other field types.
      {"[" + element(kRest + R"(,"isActive":1)") + "]", nullptr},
      {R"([{"uuid":"s","projectId":"p","userId":"u","organizationId":"o","startTime":1,)"
       R"("isActive":1,"idleSeconds":0,"deductedSeconds":0}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([{"uuid":"s","projectId":"p","userId":"u","organizationId":null}])",
       "invalid type: null, expected a string"},
      {R"([{"uuid":{}}])", "invalid type: map, expected a string"},
      {R"([{"uuid":true}])", "invalid type: boolean `true`, expected a string"},
      // Keys.
      {"[" + element(kRest + R"(,"uuid":"again")") + "]", "duplicate field `uuid`"},
      {R"([{"uuid":"s","projectId":"p","userId":"u","organizationId":"o","isActive":true,)"
       R"("idleSeconds":0,"deductedSeconds":0}])",
       "missing field `startTime`"},
      {"[{}]", "missing field `uuid`"},
      {R"([{"UUID":"s"}])", "missing field `uuid`"},
      // Array form.
      {R"([["s","p","u","o",1,null,true,0]])",
       "invalid length 8, expected struct SyncSession with 9 elements"},
      {R"([["s","p","u","o",1,null,true,0,0,"x"]])",
       "invalid length 10, expected struct SyncSession with 9 elements"},
      {R"([["s","p","u","o",1,null,true,0,0,[]]])",
       "invalid length 10, expected struct SyncSession with 9 elements"},
      {R"([["s","p","u","o",1,null,"true",0,0]])",
       R"(invalid type: string "true", expected a boolean)"},
      // Malformed text inside a skipped value still refuses the body.
      {"[" + element(kRest + R"(,"extra":[1,})") + "]", nullptr},
  };
  for (const auto& c : cases) {
    auto list = deserialize_sync_session_list(c.body);
    ASSERT_FALSE(list) << c.body;
    if (c.error != nullptr) {
      EXPECT_EQ(list.error(), c.error) << c.body;
    }
    EXPECT_FALSE(list.error().empty()) << c.body;
  }
}

TEST(SyncSessionJson, OneBadElementRefusesTheWholeList) {
  const std::string body = "[" + element(kRest) + "," + element(kRest) + "," +
                           R"({"uuid":"s-3","organizationId":null}])";
  EXPECT_FALSE(deserialize_sync_session_list(body));
}

}  // namespace
}  // namespace pellwick::records
