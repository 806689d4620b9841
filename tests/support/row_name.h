// Test names for the rows of a parameterised table: each row's `name` field, which gtest
// requires to be letters, digits and underscores only.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};
