// Where the single-instance lock lives when the session has no runtime directory: a folder in the
// shared temporary directory that anyone could have made first.
#include "main/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using orv::app::instance_directory;
using orv::testing::TempDir;

TEST(SingleInstance, TheSharedFallbackFolderCountsOnlyWhenPrivateAndOurs) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string name = "orvessa-desktop-" + std::to_string(::getuid());
  struct Row {
    std::string what;
    std::function<void(const fs::path& base)> prepare;
    bool usable;
  };
  const Row rows[] = {
      {"nothing there yet: made private", [](const fs::path&) {}, true},
      {"our own private folder", [&](const fs::path& b) { ::mkdir((b / name).c_str(), 0700); }, true},
      {"a folder others may enter",
       [&](const fs::path& b) {
         ::mkdir((b / name).c_str(), 0700);
         ::chmod((b / name).c_str(), 0777);
       },
       false},
      {"a link to a private folder",
       [&](const fs::path& b) {
         ::mkdir((b / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(b / "elsewhere", b / name);
       },
       false},
      {"a file", [&](const fs::path& b) { std::ofstream(b / name) << "x"; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir base;
    row.prepare(base.path());
    const fs::path dir = instance_directory(base.path());
    if (!row.usable) {
      EXPECT_TRUE(dir.empty()) << dir;
      continue;
    }
    ASSERT_EQ(dir, base.path() / name);
    struct stat info {};
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

// One process per folder: a tool never runs beside another holder, and the program does not run
// beside a tool (it says so instead of waiting to be brought forward).
TEST(SingleInstance, AFolderHeldByOneProcessIsRefusedToTheNext) {
  using orv::app::SingleInstance;
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  TempDir data;
  const fs::path folder = data.path() / "Nerith" / "Orvessa";
  {
    auto [outcome, tool] = SingleInstance::claim(folder, SingleInstance::Role::Tool);
    ASSERT_EQ(outcome, SingleInstance::Outcome::First);
    EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Tool).first, SingleInstance::Outcome::Busy);
    EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Program).first, SingleInstance::Outcome::Busy);
    // Another folder is free.
    EXPECT_EQ(SingleInstance::claim(data.path() / "other", SingleInstance::Role::Tool).first,
              SingleInstance::Outcome::First);
  }
  auto [outcome, program] = SingleInstance::claim(folder, SingleInstance::Role::Program);
  ASSERT_EQ(outcome, SingleInstance::Outcome::First);
  EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Tool).first, SingleInstance::Outcome::Busy);
  program.reset();
  // A process that coordinates in another runtime directory (another login) still finds the folder
  // taken, whether or not the folder itself exists yet.
  auto [first, holder] = SingleInstance::claim(folder, SingleInstance::Role::Tool);
  ASSERT_EQ(first, SingleInstance::Outcome::First);
  TempDir elsewhere;
  ::chmod(elsewhere.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", elsewhere.path().c_str(), 1);
  EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Tool).first, SingleInstance::Outcome::Busy);
  EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Program).first, SingleInstance::Outcome::Busy);
  std::filesystem::create_directories(folder);
  EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Tool).first, SingleInstance::Outcome::Busy);
  holder.reset();
  EXPECT_EQ(SingleInstance::claim(folder, SingleInstance::Role::Tool).first, SingleInstance::Outcome::First);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// A later start hands the running copy its launcher's activation token, so that the window may
// take the focus where focus stealing is prevented; and a copy that ends leaves nothing behind in
// the runtime directory.
TEST(SingleInstance, ALaterStartPassesItsActivationTokenAndNothingIsLeftBehind) {
  using orv::app::SingleInstance;
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  TempDir data;
  const fs::path folder = data.path() / "Nerith" / "Orvessa";
  auto [outcome, first] = SingleInstance::claim(folder);
  ASSERT_EQ(outcome, SingleInstance::Outcome::First);
  std::promise<std::string> asked;
  first->on_raise([&](const std::string& token) { asked.set_value(token); });
  ::setenv("DESKTOP_STARTUP_ID", "launcher-1234_TIME5678", 1);
  EXPECT_EQ(SingleInstance::claim(folder).first, SingleInstance::Outcome::Forwarded);
  ::unsetenv("DESKTOP_STARTUP_ID");
  auto token = asked.get_future();
  ASSERT_EQ(token.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(token.get(), "launcher-1234_TIME5678");
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime.path()), {}), 2);  // its lock and socket
  first.reset();
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime.path()), {}), 0);
  // The folder is free again at once.
  EXPECT_EQ(SingleInstance::claim(folder).first, SingleInstance::Outcome::First);
  ::unsetenv("XDG_RUNTIME_DIR");
}
