// The encrypted store against a real Secret Service (tests/support/run-keyring gives each run a
// fresh, unlocked one).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "session/secure_store.h"
#include "support/work_host_process.h"

using namespace orv::session;
using orv::json::Json;
using orv::testing::TempDir;

namespace {

const std::string kDamaged = "Your saved session is damaged. Sign out and reconnect.";

std::string text_of(SessionFailure f) { return std::string(failure_text(f)); }

}  // namespace

TEST(SecureStore, RoundTripFolderModesAndContent) {
  TempDir dir;
  const auto folder = dir.path() / "Nerith" / "Orvessa";
  EXPECT_EQ(read_secure_item(folder, "auth").value(), std::nullopt);  // no folder: no item
  const Json item = {{"refresh_token", "r-123"}, {"user_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
  ASSERT_TRUE(write_secure_item(folder, "auth", item).has_value());
  EXPECT_EQ(read_secure_item(folder, "auth").value(), item);
  // Only for this user; nothing but the item in the folder, and no plaintext in it.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder / "auth.bin").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(folder / "auth.bin", std::ios::binary);
  const std::string sealed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(sealed.find("r-123"), std::string::npos);
  EXPECT_EQ(sealed.size(), 24 + orv::json::dump(item).size() + 16);  // nonce, ciphertext, tag
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  // A rewrite replaces the item.
  ASSERT_TRUE(write_secure_item(folder, "auth", Json{{"v", 2}}).has_value());
  EXPECT_EQ(read_secure_item(folder, "auth").value(), Json({{"v", 2}}));
}

TEST(SecureStore, AFileOpensOnlyUnderItsOwnName) {
  TempDir dir;
  ASSERT_TRUE(write_secure_item(dir.path(), "auth", Json{{"a", 1}}).has_value());
  std::filesystem::copy_file(dir.path() / "auth.bin", dir.path() / "refs_x.bin");
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "refs:x").error()), kDamaged);
  // "refs.x" maps to the same file but is another name: its entropy differs too.
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "refs.x").error()), kDamaged);
}

TEST(SecureStore, DamagedFiles) {
  TempDir dir;
  const auto write_raw = [&](const std::string& bytes) {
    std::ofstream(dir.path() / "auth.bin", std::ios::binary) << bytes;
  };
  struct Row {
    std::string name;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"empty", ""},
      {"too short", "short"},
      {"one byte over the limit", std::string(131073, 'x')},
      {"garbage of the limit", std::string(131072, 'x')},
  };
  for (const auto& r : rows) {
    write_raw(r.bytes);
    EXPECT_EQ(text_of(read_secure_item(dir.path(), "auth").error()), kDamaged) << r.name;
  }
  // A flipped bit anywhere in a good file.
  ASSERT_TRUE(write_secure_item(dir.path(), "auth", Json{{"a", 1}}).has_value());
  std::fstream f(dir.path() / "auth.bin", std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(30);
  f.put('\x7f');
  f.close();
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "auth").error()), kDamaged);
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "a b").error()), "Your secure session could not be addressed.");
  EXPECT_EQ(text_of(write_secure_item(dir.path(), "a/b", Json()).error()),
            "Your secure session could not be addressed.");
}

TEST(SecureStore, FolderThatCannotBeCreated) {
  TempDir dir;
  std::ofstream(dir.path() / "Nerith") << "a file where the folder should be";
  EXPECT_EQ(text_of(write_secure_item(dir.path() / "Nerith" / "Orvessa", "auth", Json{{"a", 1}}).error()),
            "Your secure session folder could not be created.");
}

TEST(SecureStore, ClearRemovesOnlyBinFiles) {
  TempDir dir;
  ASSERT_TRUE(write_secure_item(dir.path(), "auth", Json{{"a", 1}}).has_value());
  ASSERT_TRUE(write_secure_item(dir.path(), "refs:u", Json{{"b", 2}}).has_value());
  for (const std::string name : {"notes.txt", "KEEP.BIN", "auth.bin.txt", ".bin", "~write-1234.bin"})
    std::ofstream(dir.path() / name) << "x";
  EXPECT_TRUE(clear_secure_items(dir.path()));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"KEEP.BIN", "auth.bin.txt", "notes.txt"}));
  // A directory named like an item cannot be deleted as a file: a failure, and the rest still go.
  std::filesystem::create_directory(dir.path() / "stuck.bin");
  std::ofstream(dir.path() / "other.bin") << "x";
  EXPECT_FALSE(clear_secure_items(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.bin"));
  EXPECT_TRUE(clear_secure_items(dir.path() / "missing"));
}

TEST(SecureStore, AWriterKilledAtAnyMomentLeavesAWholeItem) {
  TempDir dir;
  // Large items make each write take long enough to be caught in the middle.
  const auto item = [](int i) { return Json{{"v", i}, {"pad", std::string(60000, static_cast<char>('a' + i % 26))}}; };
  ASSERT_TRUE(write_secure_item(dir.path(), "auth", item(0)).has_value());  // the key is now held in memory
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      for (int i = 1;; ++i) (void)write_secure_item(dir.path(), "auth", item(i));
    }
    usleep(static_cast<useconds_t>(2000 + round * 700));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const auto read = read_secure_item(dir.path(), "auth");
    ASSERT_TRUE(read.has_value()) << "round " << round << ": " << text_of(read.error());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((**read)["pad"].get<std::string>().size(), 60000u);
  }
  // Leftovers of killed writers are never read as items and go with the next sign-out.
  EXPECT_TRUE(clear_secure_items(dir.path()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
