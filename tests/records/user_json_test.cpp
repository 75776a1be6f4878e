#include "records/user_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

namespace pellwick::records {
namespace {

const char* const kFullUser =
    R"({"uuid":"u-1","name":"Ada","email":"ada@example.com","token":"t.1",)"
    R"("refresh_token":"r.1","projects":[{"id":"p1","name":"One"},{"id":"p2","name":"Two"}],)"
    R"("current_project_id":"p2"})";

User full_user() {
  return User{"u-1", "Ada", "ada@example.com", "t.1", "r.1", {{"p1", "One"}, {"p2", "Two"}}, "p2"};
}

Result<User> read(const std::string& text) { return deserialize_user(boost::json::parse(text)); }

TEST(UserJson, ReadsObjectAndArrayForms) {
  auto object = read(kFullUser);
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, full_user());

  auto array = read(R"(["u-1","Ada","ada@example.com","t.1","r.1",)"
                    R"([["p1","One"],{"name":"Two","id":"p2"}],"p2"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, full_user());
}

TEST(UserJson, OptionalFieldsAndTextsAsTheyStand) {
  struct Case {
    const char* text;
    std::optional<std::string> refresh_token;
    std::optional<std::string> current_project_id;
  };
  const Case cases[] = {
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[]})", {}, {}},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[],"refresh_token":null,)"
       R"("current_project_id":null})",
       {},
       {}},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[],"refresh_token":"",)"
       R"("current_project_id":"not-listed","extra":{"x":[1,2]}})",
       "", "not-listed"},
      {R"(["u","n","e","t",null,[],null])", {}, {}},
  };
  for (const auto& c : cases) {
    auto user = read(c.text);
    ASSERT_TRUE(user) << c.text << ": " << user.error();
    EXPECT_EQ(user->refresh_token, c.refresh_token) << c.text;
    EXPECT_EQ(user->current_project_id, c.current_project_id) << c.text;
    EXPECT_TRUE(user->projects.empty());
  }
}

TEST(UserJson, RefusalTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // Not an object or array.
      {R"("user")", R"(invalid type: string "user", expected struct User)"},
      {"null", "invalid type: null, expected struct User"},
      {"true", "invalid type: boolean `true`, expected struct User"},
      {"12", "invalid type: integer `12`, expected struct User"},
      {"1.5", "invalid type: floating point `1.5`, expected struct User"},
      // Field types.
      {R"({"uuid":"u","name":"n","email":"e","token":null,"projects":[]})",
       "invalid type: null, expected a string"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":null})",
       "invalid type: null, expected a sequence"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[{"id":7,"name":"x"}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":["p1"]})",
       R"(invalid type: string "p1", expected struct Project)"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[],"refresh_token":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"uuid":"u","name":"n","email":["e"],"token":"t","projects":[]})",
       "invalid type: sequence, expected a string"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[],"current_project_id":1.0})",
       "invalid type: floating point `1.0`, expected a string"},
      // Members are visited in ascending key order, whatever the text's order.
      {R"({"uuid":1,"name":2,"email":"e","token":"t","projects":[]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"uuid":1,"projects":null})", "invalid type: null, expected a sequence"},
      // Missing fields, in declaration order; keys are case-sensitive.
      {R"({"UUID":"u","name":"n","email":"e","token":"t","projects":[]})", "missing field `uuid`"},
      {R"({"uuid":"u","email":"e","projects":[]})", "missing field `name`"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t"})", "missing field `projects`"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[{}]})", "missing field `id`"},
      {R"({"uuid":"u","name":"n","email":"e","token":"t","projects":[{"id":"p"}]})",
       "missing field `name`"},
      // Array forms.
      {R"(["u","n","e"])", "invalid length 3, expected struct User with 7 elements"},
      {R"(["u","n","e","t",null,[],null,"x"])",
       "invalid length 8, expected fewer elements in array"},
      {R"(["u",2])", "invalid type: integer `2`, expected a string"},
      {R"(["u","n","e","t",null,[["p"]],null])",
       "invalid length 1, expected struct Project with 2 elements"},
      {R"(["u","n","e","t",null,[["p","n","x"]],null])",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto user = read(c.text);
    ASSERT_FALSE(user) << c.text;
    EXPECT_EQ(user.error(), c.error) << c.text;
  }
}

TEST(UserJson, WritesDeclarationOrderCompactWithNulls) {
  EXPECT_EQ(serialize_user(full_user()), kFullUser);
  EXPECT_EQ(serialize_user(User{"u", "n", "e", "t", {}, {}, {}}),
            R"({"uuid":"u","name":"n","email":"e","token":"t","refresh_token":null,)"
            R"("projects":[],"current_project_id":null})");
}

TEST(UserJson, WrittenTextReadsBackUnchanged) {
  User user{"u\"\\\n", "Zoë \x01", "e", "t", "", {{"", "tab\t"}}, "\xE2\x82\xAC"};
  const auto text = serialize_user(user);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto back = deserialize_user_object(boost::json::parse(text).as_object());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, user);
}

}  // namespace
}  // namespace pellwick::records
