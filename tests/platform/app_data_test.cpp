#include "platform/app_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace orv::platform;

namespace {

#ifdef _WIN32
// Sets a variable of the process environment for one scope, in UTF-16 as the system holds it.
struct Env {
  std::wstring name;
  std::optional<std::wstring> saved;
  Env(std::wstring n, std::optional<std::wstring> value) : name(std::move(n)) {
    wchar_t buffer[32768];
    if (GetEnvironmentVariableW(name.c_str(), buffer, 32768) > 0) saved = buffer;
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  ~Env() { SetEnvironmentVariableW(name.c_str(), saved ? saved->c_str() : nullptr); }
};
#else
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
#endif

}  // namespace

#ifdef _WIN32

TEST(AppData, OnlyLocalAppDataAsUnicodeText) {
  struct Row {
    std::optional<std::wstring> local;
    std::optional<std::wstring> folder;
  };
  const std::vector<Row> rows = {
      {L"C:\\Users\\me\\AppData\\Local", L"C:\\Users\\me\\AppData\\Local\\Nerith\\Orvessa"},
      // Letters beyond Latin-1 and beyond the Basic Multilingual Plane come through unchanged.
      {L"C:\\Users\\Zo\u00eb\u4e2d\U0001F600", L"C:\\Users\\Zo\u00eb\u4e2d\U0001F600\\Nerith\\Orvessa"},
      {std::nullopt, std::nullopt},
      {L"", std::nullopt},
      // A relative path would put the files wherever the program was started.
      {L"AppData\\Local", std::nullopt},
      {L"\\Users\\me", std::nullopt},
      // Unpaired surrogates are not Unicode text: as if the variable were unset.
      {std::wstring(L"C:\\Users\\") + wchar_t(0xD800) + L"x", std::nullopt},
      {std::wstring(L"C:\\Users\\") + wchar_t(0xDC00), std::nullopt},
      {std::wstring(L"C:\\Users\\x") + wchar_t(0xD83D), std::nullopt},
  };
  // The Linux stand-ins mean nothing here.
  Env xdg(L"XDG_DATA_HOME", L"C:\\x"), home(L"HOME", L"C:\\h");
  for (const auto& r : rows) {
    Env local(L"LOCALAPPDATA", r.local);
    const auto folder = app_data_folder();
    ASSERT_EQ(folder.has_value(), r.folder.has_value()) << (r.local ? r.local->size() : 0);
    if (folder) {
      EXPECT_EQ(folder->native(), *r.folder);
      EXPECT_FALSE(std::filesystem::exists(*folder));  // nothing is created
    }
  }
}

#else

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
      // Empty names no folder; a value that is not UTF-8 text is a folder that cannot be named.
      {"", "/x", "/h", "/x/Nerith/Orvessa"},
      {"/l\xff", "/x", "/h", std::nullopt},
      // A relative path names no folder either (it would be wherever the program was started).
      {"l", "/x", "/h", "/x/Nerith/Orvessa"},
      {"l", "x", "/h", "/h/.local/share/Nerith/Orvessa"},
      {std::nullopt, "./x", "h", std::nullopt},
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

#endif
