/*
 * Checks tables of paths against the PathClass each must get. The Windows and POSIX classifiers
 * are both called on whatever system runs the tests, so neither rule set goes unchecked; only
 * classify_path() depends on the build.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

using namespace orv::platform;

TEST(PathRules, WindowsStyle) {
  struct Row {
    std::string path;
    PathClass expected;
  };
  // Slashes and backslashes count alike. A plain drive needs a separator after its colon, so "C:"
  // is not absolute, yet a drive behind the verbatim prefix is local even without one.
  const std::vector<Row> rows = {
      {R"(C:\Users\me\state)", PathClass::LocalAbsolute},
      {R"(c:/Users/me)", PathClass::LocalAbsolute},
      {R"(\\?\C:\Users\me)", PathClass::LocalAbsolute},  // verbatim drive
      {R"(\\?\D:)", PathClass::LocalAbsolute},
      {R"(\\server\share\dir)", PathClass::NetworkOrDevice},
      {R"(//server/share)", PathClass::NetworkOrDevice},
      {R"(\\?\UNC\server\share)", PathClass::NetworkOrDevice},  // verbatim share
      {R"(\\.\COM1)", PathClass::NetworkOrDevice},              // device
      {R"(\\?\Volume{0b1c}\dir)", PathClass::NetworkOrDevice},  // other verbatim prefix
      {R"(C:relative)", PathClass::NotAbsolute},                // drive-relative
      {R"(C:)", PathClass::NotAbsolute},
      {R"(\rooted\no\drive)", PathClass::NotAbsolute},
      {R"(relative\dir)", PathClass::NotAbsolute},
      {R"(work)", PathClass::NotAbsolute},
      {"", PathClass::NotAbsolute},
      {"/home/me", PathClass::NotAbsolute},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_windows_path(r.path), r.expected) << r.path;
}

TEST(PathRules, PosixStyle) {
  struct Row {
    std::string path;
    PathClass expected;
  };
  // Exactly two leading slashes name a network path; one, or three and more, are local. A drive
  // letter means nothing here.
  const std::vector<Row> rows = {
      {"/home/me/.local/share", PathClass::LocalAbsolute},
      {"/", PathClass::LocalAbsolute},
      {"///three/slashes", PathClass::LocalAbsolute},
      {"//server/share", PathClass::NetworkOrDevice},
      {"//", PathClass::NetworkOrDevice},
      {"relative/dir", PathClass::NotAbsolute},
      {"./here", PathClass::NotAbsolute},
      {"", PathClass::NotAbsolute},
      {R"(C:\Users)", PathClass::NotAbsolute},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_posix_path(r.path), r.expected) << r.path;
}

TEST(PathRules, NativeStyleIsTheRunningSystems) {
  struct Row {
    std::string path;
    PathClass windows, posix;
  };
  // Three of these rows differ between the systems, so following the wrong rules would show.
  const std::vector<Row> rows = {
      {R"(C:\Users\me)", PathClass::LocalAbsolute, PathClass::NotAbsolute},
      {"/home/me", PathClass::NotAbsolute, PathClass::LocalAbsolute},
      {R"(\\server\share)", PathClass::NetworkOrDevice, PathClass::NotAbsolute},
      {"//server/share", PathClass::NetworkOrDevice, PathClass::NetworkOrDevice},
  };
  for (const auto& r : rows) {
#ifdef _WIN32
    // The branch is picked at compile time, so each build checks one of the two columns.
    EXPECT_EQ(classify_path(r.path), r.windows) << r.path;
#else
    EXPECT_EQ(classify_path(r.path), r.posix) << r.path;
#endif
  }
}
