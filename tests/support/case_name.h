#pragma once
// The name generator of parameterised suites whose cases carry their own `name` field, so
// that the test list shows "Suite/Test/KeepAsText" rather than a dump of the case's bytes.
// Names must be unique in the suite and hold only letters, digits and underscores. A case
// struct also gives gtest a PrintTo that writes its name, for the "GetParam() = ..." note.

#include <gtest/gtest.h>

#include <string>

namespace pellwick::testing {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

}  // namespace pellwick::testing
