// Profiles for tests, built from JSON text as a user would write them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "profile.h"

namespace quelbrix::sim::testing_support {

inline Profile MustParse(const std::string& json) {
  ProfileLoad load = ParseProfile(json, "test.json");
  EXPECT_TRUE(load.profile.has_value()) << load.error;
  return load.profile.value_or(Profile{});
}

inline Profile MustLoad(const std::string& name) {
  ProfileLoad load = LoadProfile(std::string(QUELBRIX_SIM_PROFILE_DIR) + "/" + name);
  EXPECT_TRUE(load.profile.has_value()) << load.error;
  return load.profile.value_or(Profile{});
}

}  // namespace quelbrix::sim::testing_support
