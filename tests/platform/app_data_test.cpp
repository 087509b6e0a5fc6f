#include "platform/app_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace orv::platform;

namespace {

struct Env {
  std::string name;
  std::optional<std::string> saved;
  Env(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) saved = v;
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~Env() {
    if (saved)
      setenv(name.c_str(), saved->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

TEST(AppData, FollowsTheVariablesInOrder) {
  struct Row {
    std::optional<std::string> local, xdg, home;
    std::optional<std::string> folder;
  };
  const std::vector<Row> rows = {
      {"/l", "/x", "/h", "/l/Nerith/Orvessa"},
      {std::nullopt, "/x", "/h", "/x/Nerith/Orvessa"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/Nerith/Orvessa"},
      {std::nullopt, "", "/h", "/h/.local/share/Nerith/Orvessa"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    Env a("LOCALAPPDATA", r.local), b("XDG_DATA_HOME", r.xdg), c("HOME", r.home);
    const auto folder = app_data_folder();
    ASSERT_EQ(folder.has_value(), r.folder.has_value());
    if (folder) {
      EXPECT_EQ(folder->string(), *r.folder);
      EXPECT_FALSE(std::filesystem::exists(*folder));  // nothing is created
    }
  }
}
