#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zv::testing {

// Compares `actual` with tests/fixtures/golden/<name>. With ZV_UPDATE_GOLDEN=1 in the
// environment the file is (re)written instead, for review in the diff.
::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual);

// Path of a file under tests/fixtures.
std::filesystem::path fixture_path(const std::string& relative);

}  // namespace zv::testing
