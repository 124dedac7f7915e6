#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kelto::test {

// A folder of the running test's own under the temporary folder: made empty when the test starts, removed when it
// ends. Its name is prefix + the test's name, so a folder left by a crashed run is easy to place.
class TTestFolder {
 public:
  explicit TTestFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path as text ending in a separator, to join file names onto.
  std::string Text() const { return (path_ / "").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kelto::test
