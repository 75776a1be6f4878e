#include "records/json_args.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace pellwick::records {
namespace {

const boost::json::object kArgs =
    boost::json::parse(R"({"projectId":"p1","idleTime":301,"keep":true,"neg":-9223372036854775808,)"
                       R"("nothing":null,"frac":1.0,"exp":1e3,"big":9223372036854775808,)"
                       R"("digits":"12","one":1,"list":[]})")
        .as_object();

TEST(JsonArgs, ReadsEachTypeStrictly) {
  EXPECT_EQ(*arg_string(kArgs, "projectId"), "p1");
  EXPECT_EQ(*arg_int64(kArgs, "idleTime"), 301);
  EXPECT_EQ(*arg_int64(kArgs, "neg"), INT64_MIN);
  EXPECT_EQ(*arg_bool(kArgs, "keep"), true);
  ASSERT_TRUE(arg_value(kArgs, "nothing"));
  EXPECT_TRUE((*arg_value(kArgs, "nothing"))->is_null());
}

TEST(JsonArgs, RefusalTexts) {
  auto as_status = [](auto result) -> Status {
    if (result) return ok_status();
    return std::move(result).take_error();
  };
  const struct {
    Status status;
    const char* error;
  } cases[] = {
      {as_status(arg_string(kArgs, "missing")), "missing field `missing`"},
      {as_status(arg_string(kArgs, "nothing")), "invalid type: null, expected a string"},
      {as_status(arg_string(kArgs, "one")), "invalid type: integer `1`, expected a string"},
      {as_status(arg_int64(kArgs, "nothing")), "invalid type: null, expected i64"},
      {as_status(arg_int64(kArgs, "frac")), "invalid type: floating point `1.0`, expected i64"},
      {as_status(arg_int64(kArgs, "exp")), "invalid type: floating point `1000.0`, expected i64"},
      {as_status(arg_int64(kArgs, "big")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {as_status(arg_int64(kArgs, "digits")), R"(invalid type: string "12", expected i64)"},
      {as_status(arg_bool(kArgs, "one")), "invalid type: integer `1`, expected a boolean"},
      {as_status(arg_bool(kArgs, "list")), "invalid type: sequence, expected a boolean"},
      {as_status(arg_bool(kArgs, "missing")), "missing field `missing`"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.error;
    EXPECT_EQ(c.status.error(), c.error);
  }
}

}  // namespace
}  // namespace pellwick::records
