// The encrypted store against the system's data protection: on Linux a real Secret Service
// (tests/support/run-keyring gives each run a fresh, unlocked one), on Windows the system's own.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>

#include "session/secure_store.h"
#include "support/temp_dir.h"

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
  // Nothing but the item in the folder, and no plaintext in it.
  std::string sealed;
  {
    std::ifstream in(folder / "auth.bin", std::ios::binary);
    sealed.assign(std::istreambuf_iterator<char>(in), {});
  }  // closed: Windows cannot replace a file that is still open
  EXPECT_EQ(sealed.find("r-123"), std::string::npos);
#ifdef _WIN32
  // The file is exactly the system's protected blob, opened for this user with the tag, a colon
  // and the item's name as the entropy.
  const std::string entropy = "com.nerith.orvessa.desktop.secure-item.v1:auth";
  DATA_BLOB blob{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&blob, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData),
            R"({"refresh_token":"r-123","user_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  LocalFree(out.pbData);
#else
  // Only for this user.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder / "auth.bin").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(sealed.size(), 24 + orv::json::dump(item).size() + 16);  // nonce, ciphertext, tag
#endif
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
  // A changed byte in a good file.
  ASSERT_TRUE(write_secure_item(dir.path(), "auth", Json{{"a", 1}}).has_value());
  const auto size = static_cast<long>(std::filesystem::file_size(dir.path() / "auth.bin"));
#ifdef _WIN32
  // Bytes in the blob's tail (sealed data and signature). Wine checks only those and ignores
  // changes to the head's key id, algorithm and salt fields, which Windows refuses too.
  const std::vector<long> offsets = {size - 40, size - 1};
#else
  const std::vector<long> offsets = {30, size / 2, size - 1};
#endif
  for (const long offset : offsets) {
    ASSERT_TRUE(write_secure_item(dir.path(), "auth", Json{{"a", 1}}).has_value());
    {
      std::fstream f(dir.path() / "auth.bin", std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(offset);
      const char was = static_cast<char>(f.get());
      f.seekp(offset);
      f.put(static_cast<char>(was ^ 0x01));
    }
    const auto read = read_secure_item(dir.path(), "auth");
    ASSERT_FALSE(read.has_value()) << "offset " << offset;
    EXPECT_EQ(text_of(read.error()), kDamaged) << "offset " << offset;
  }
  // Anything but a regular file is refused as it is opened, without blocking on a pipe.
  std::filesystem::remove(dir.path() / "auth.bin");
  std::filesystem::create_directory(dir.path() / "auth.bin");
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "auth").error()), kDamaged) << "a folder";
#ifndef _WIN32
  std::filesystem::remove(dir.path() / "auth.bin");
  ASSERT_EQ(::mkfifo((dir.path() / "auth.bin").c_str(), 0600), 0);
  EXPECT_EQ(text_of(read_secure_item(dir.path(), "auth").error()), kDamaged) << "a pipe";
#endif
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
#ifndef _WIN32
  // A folder that is there but cannot be listed may hold items: not cleared. (Here it cannot be
  // opened because the process has no descriptor left; a root test run ignores permissions.)
  std::ofstream(dir.path() / "kept.bin") << "x";
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spent;
  for (int fd; (fd = ::dup(0)) >= 0;) spent.push_back(fd);
  const bool cleared = clear_secure_items(dir.path());
  for (const int fd : spent) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_FALSE(cleared);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kept.bin"));
#endif
}

TEST(SecureStore, TextThatIsNotUtf8IsNeverChangedSilently) {
  TempDir dir;
  EXPECT_EQ(text_of(write_secure_item(dir.path(), "auth", Json{{"refresh_token", "r\xff"}}).error()),
            "Your secure session could not be saved.");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "auth.bin"));
}

TEST(SecureStore, AWriterKilledAtAnyMomentLeavesAWholeItem) {
#ifdef _WIN32
  GTEST_SKIP() << "kills a forked writer; Windows has no fork";
#else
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
#endif
}
