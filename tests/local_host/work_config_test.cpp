/*
 * Tests how the Work host's endpoint and state directory are chosen and which values are refused.
 * A location starts from built-in defaults, which a JSON configuration file can replace, and the
 * values in WorkEnv replace those of the file. The result is then held to strict rules: a numeric
 * loopback HTTP origin, and an absolute path that is no network share or device. The path check
 * and the size-limited reading are also tested alone. Tests that resolve a location share a
 * fixture with a temporary application data directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "local_host/work_location.h"
#include "platform/files.h"
#include "support/failure_texts.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

using namespace orv::local;
using namespace orv::local_host;
using orv::testing::TempDir;

namespace {

const std::string kNotAbsolute = "The Work configuration and state directory must use absolute local paths.";
const std::string kShare =
    "Network shares and device paths are not allowed for local Work configuration or credentials.";
const std::string kInvalid = "The native local-work configuration is invalid.";
const std::string kUnreadable = "The native local-work configuration could not be read.";
const std::string kTooLarge = "The local response exceeded the supported size.";
// This text is for input that cannot be read as a URL at all; kNotLoopback is for a URL that
// parses but names something not allowed.
const std::string kUnparsable = "The Work endpoint must be a numeric loopback HTTP URL.";
const std::string kNotLoopback =
    "Only a numeric loopback HTTP origin without credentials, a path, or a query is allowed.";

// Absolute local paths in the style of the system the tests run on.
#ifdef _WIN32
const std::string kFromFile = R"(C:\from\file)";
// A path is absolute only by the rules of its own system, so the override test needs a pair for
// each. With a POSIX path on Windows it would fail the absolute path check.
const std::string kFromEnv = R"(C:\from\env)";
#else
const std::string kFromFile = "/from/file";
const std::string kFromEnv = "/from/env";
#endif

// Creates the parent directories first, since a stream does not create them. Opening for output
// empties an existing file, so a later row can reuse the same path.
void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

// The style is passed in, not taken from the running system, so both sets of rules are tested
// everywhere.
TEST(CheckLocalPath, BothStyles) {
  struct Row {
    std::string path;
    PathStyle style;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {R"(C:\Users\me\AppData\Local\Nerith\Orvessa\work)", PathStyle::Windows, std::nullopt},
      {R"(\\?\C:\state)", PathStyle::Windows, std::nullopt},
      {R"(\\server\share\state)", PathStyle::Windows, kShare},
      {R"(\\?\UNC\server\share)", PathStyle::Windows, kShare},
      {R"(\\.\pipe\x)", PathStyle::Windows, kShare},
      {R"(\\?\Volume{1234}\x)", PathStyle::Windows, kShare},
      {R"(C:state)", PathStyle::Windows, kNotAbsolute},
      {R"(\state)", PathStyle::Windows, kNotAbsolute},
      {"work", PathStyle::Windows, kNotAbsolute},
      {"/home/me/state", PathStyle::Posix, std::nullopt},
      {"//server/share", PathStyle::Posix, kShare},
      {"work", PathStyle::Posix, kNotAbsolute},
  };
  for (const auto& r : rows) {
    const auto result = check_local_path(r.path, r.style);
    if (r.error) {
      ASSERT_FALSE(result) << r.path;
      EXPECT_EQ(result.error(), *r.error) << r.path;
    } else {
      EXPECT_TRUE(result) << r.path;
    }
  }
}

TEST(ReadBounded, LimitAndOneMore) {
  TempDir dir;
  // The limit is inclusive: 16384 bytes are returned whole, while one byte more gives an error and
  // no shortened content.
  write_file(dir.path() / "exact", std::string(16384, 'a'));
  write_file(dir.path() / "over", std::string(16385, 'a'));
  const auto exact = read_bounded(orv::platform::open_for_reading(dir.path() / "exact"), 16384);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 16384u);
  const auto over = read_bounded(orv::platform::open_for_reading(dir.path() / "over"), 16384);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
#ifdef _WIN32
  // A directory cannot be opened as a file at all.
  EXPECT_EQ(orv::platform::open_for_reading(dir.path()), -1);
#else
  // On POSIX a directory can be opened for reading and only the read itself fails, so this reaches
  // the read error and not the size error.
  const auto bad = read_bounded(::open(dir.path().c_str(), O_RDONLY), 16);  // a directory: read fails
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The local response could not be read. Check task history before retrying a send.");
#endif
}

// GoogleTest builds a new fixture object for each test, so each one has its own empty directory
// and no configuration file is left from another.
class ResolveTest : public ::testing::Test {
 protected:
  // Sets only the application data directory. The other settings stay unset, so a test adds just
  // the ones it is about.
  WorkEnv env() const {
    WorkEnv e;
    e.app_data_base = dir_.path();
    return e;
  }
  // The configuration file is looked up here as local-work.json, and the default state directory
  // is the work directory beside it.
  std::filesystem::path app_data() const { return dir_.path() / "Nerith" / "Orvessa"; }
  TempDir dir_;
};

TEST_F(ResolveTest, DefaultsWithoutFileOrVariables) {
  const auto config = resolve_work_location(env());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->endpoint_text, "http://127.0.0.1:19130/");
  EXPECT_EQ(config->state_dir, app_data() / "work");
  // Resolving only works out paths. The state directory it returns may not exist yet.
  EXPECT_FALSE(std::filesystem::exists(app_data())) << "nothing is created";
}

TEST_F(ResolveTest, MissingAppDataComesFirst) {
  WorkEnv e;
  // This file would cause an error of its own, so the text expected below shows which check runs
  // first.
  e.desktop_config = "/does/not/matter.json";
  const auto config = resolve_work_location(e);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "The local application data directory is unavailable.");
}

TEST_F(ResolveTest, ConfigurationFiles) {
  struct Row {
    std::string content;
    std::optional<std::string> error;
    std::string endpoint;
  };
  // The configuration may be an object or an array of exactly two values, endpoint first; one or
  // three are refused. A null counts as not given and leaves the default. An empty file is an
  // error, although a missing default file is not. Unknown or repeated members, text after the
  // value and bytes that are not UTF-8 are refused too. The last two rows are valid JSON and fail
  // only at the path check.
  const std::vector<Row> rows = {
      {"{}", std::nullopt, "http://127.0.0.1:19130/"},
      {R"({"endpoint": null})", std::nullopt, "http://127.0.0.1:19130/"},
      {" \r\n\t{\"endpoint\": \"http://127.0.0.2:4000\"}\n", std::nullopt, "http://127.0.0.2:4000/"},
      {R"(["http://[::1]:7000", null])", std::nullopt, "http://[::1]:7000/"},
      {R"([null, null])", std::nullopt, "http://127.0.0.1:19130/"},
      {"", kInvalid, ""},
      {R"({"endpoint": "http://127.0.0.1:1", "extra": 1})", kInvalid, ""},
      {R"({"endpoint": "http://127.0.0.1:1", "endpoint": "http://127.0.0.1:2"})", kInvalid, ""},
      {R"({"endpoint": 19130})", kInvalid, ""},
      {R"(["http://127.0.0.1:1"])", kInvalid, ""},
      {R"(["a", null, null])", kInvalid, ""},
      {"\"http://127.0.0.1:1\"", kInvalid, ""},
      {"{} x", kInvalid, ""},
      {"{\"endpoint\": \"\xFF\"}", kInvalid, ""},
      {R"({"state_dir": "relative/dir"})", kNotAbsolute, ""},
      {R"({"state_dir": "//server/share"})", kShare, ""},
  };
  for (const auto& r : rows) {
    // Each row overwrites the default file, which is found without naming it in the environment.
    write_file(app_data() / "local-work.json", r.content);
    const auto config = resolve_work_location(env());
    if (r.error) {
      ASSERT_FALSE(config) << r.content;
      EXPECT_EQ(config.error(), *r.error) << r.content;
    } else {
      ASSERT_TRUE(config) << r.content << ": " << config.error();
      EXPECT_EQ(config->endpoint_text, r.endpoint) << r.content;
    }
  }
}

TEST_F(ResolveTest, FileSizeLimit) {
  const std::string body = R"({"endpoint": "http://127.0.0.1:1"})";
  // The body has 34 bytes, so 16350 spaces bring the file to exactly 16384. Trailing spaces are
  // valid in JSON, so one more changes only the size.
  write_file(app_data() / "local-work.json", body + std::string(16384 - body.size(), ' '));
  EXPECT_TRUE(resolve_work_location(env()));
  write_file(app_data() / "local-work.json", body + std::string(16385 - body.size(), ' '));
  const auto over = resolve_work_location(env());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
}

TEST_F(ResolveTest, NamedFileMustExistButDefaultMayNot) {
  WorkEnv e = env();
  // A file that was asked for by name must be readable. Falling back to the defaults here would
  // hide a mistyped path.
  e.desktop_config = dir_.path() / "elsewhere.json";
  const auto missing = resolve_work_location(e);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kUnreadable);
  e.desktop_config = dir_.path();  // a directory cannot be opened as the file
  EXPECT_EQ(resolve_work_location(e).error(), kUnreadable);
  // The path rule is applied before the file is opened, so the error is about the path and not
  // about reading.
  e.desktop_config = "relative.json";
  EXPECT_EQ(resolve_work_location(e).error(), kNotAbsolute);
}

TEST_F(ResolveTest, VariablesOverrideTheFile) {
  // Written through the JSON library so that the backslashes of a Windows path are escaped.
  write_file(app_data() / "local-work.json",
             orv::json::Json{{"endpoint", "http://127.0.0.1:1"}, {"state_dir", kFromFile}}.dump());
  WorkEnv e = env();
  // With no variables set, the directory comes from the file. This shows that the file was read,
  // so the later values really replace it.
  EXPECT_EQ(resolve_work_location(e)->state_dir, kFromFile);
  e.work_url = "http://127.0.0.9:9";
  e.work_state_dir = kFromEnv;
  const auto config = resolve_work_location(e);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->endpoint_text, "http://127.0.0.9:9/");
  EXPECT_EQ(config->state_dir, kFromEnv);
  e.work_url = "";  // set but empty is refused, even with a good file value
  EXPECT_EQ(resolve_work_location(e).error(), kUnparsable);
}

TEST_F(ResolveTest, EndpointRules) {
  struct Row {
    std::string url;
    std::optional<std::string> text;
    std::string error = "";
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:19130", "http://127.0.0.1:19130/"},
      {"http://127.0.0.1:19130/", "http://127.0.0.1:19130/"},
      {"http://127.255.3.4:65535", "http://127.255.3.4:65535/"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1/"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      {"HTTP://127.0.0.1:5000", "http://127.0.0.1:5000/"},
      {"http://127.1:5000", "http://127.0.0.1:5000/"},
      {"http://127.0.0.1:80", "http://127.0.0.1/"},
      {"http://127.0.0.1", "http://127.0.0.1/"},
      {"not a url", std::nullopt, kUnparsable},
      {"/relative", std::nullopt, kUnparsable},
      {"http://127.0.0.1:99999", std::nullopt, kUnparsable},
      {"http://localhost:19130", std::nullopt, kNotLoopback},
      {"https://127.0.0.1:19130", std::nullopt, kNotLoopback},
      {"http://127.0.0.1:19130/api", std::nullopt, kNotLoopback},
      {"http://127.0.0.1:19130?", std::nullopt, kNotLoopback},
      {"http://127.0.0.1:19130#", std::nullopt, kNotLoopback},
      {"http://user@127.0.0.1:19130", std::nullopt, kNotLoopback},
      {"http://:pw@127.0.0.1:19130", std::nullopt, kNotLoopback},
      {"http://[::ffff:127.0.0.1]:19130", std::nullopt, kNotLoopback},
      {"http://127.0.0.1:0", std::nullopt, kNotLoopback},
      {"http://10.0.0.1:19130", std::nullopt, kNotLoopback},
      {"http://192.168.1.2:19130", std::nullopt, kNotLoopback},
  };
  for (const auto& r : rows) {
    WorkEnv e = env();
    // The URL is given as the variable, so no configuration file is needed and a failure can only
    // come from the endpoint rules.
    e.work_url = r.url;
    const auto config = resolve_work_location(e);
    if (r.text) {
      ASSERT_TRUE(config) << r.url << ": " << config.error();
      EXPECT_EQ(config->endpoint_text, *r.text) << r.url;
    } else {
      ASSERT_FALSE(config) << r.url;
      EXPECT_EQ(config.error(), r.error) << r.url;
    }
  }
}
