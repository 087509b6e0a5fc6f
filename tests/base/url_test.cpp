#include "base/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/idna.h"
#include "base/json.h"

using namespace orv;

namespace {

std::string cases_path() {
  if (const char* env = std::getenv("ORVESSA_URL_CASES")) return env;
  return ORVESSA_URL_CASES_DEFAULT;
}

// Case files may carry lone UTF-16 surrogate escapes; a browser turns them into U+FFFD before
// the parser sees them, so do the same before reading the JSON.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto surrogate_at = [&](std::size_t i, bool high) {
    if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U')) return false;
    const std::string hex = text.substr(i + 2, 4);
    char* end = nullptr;
    const long v = std::strtol(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 4) return false;
    return high ? (v >= 0xD800 && v <= 0xDBFF) : (v >= 0xDC00 && v <= 0xDFFF);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (surrogate_at(i, true)) {
      if (surrogate_at(i + 6, false)) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    if (surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The scheme an input names itself, found the way the parser's first states find it.
std::optional<std::string> leading_scheme(const std::string& input) {
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  s = s.substr(b, e - b);
  static const std::regex scheme("^([A-Za-z][A-Za-z0-9+.-]*):");
  std::smatch m;
  if (!std::regex_search(s, m, scheme)) return std::nullopt;
  std::string out = m[1];
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where Windows has no icu.dll (before Windows 10 1903, and under Wine), host names go through
// IdnToAscii, whose IDNA2003 rules map these inputs unlike UTS #46 (ß becomes "ss"). Only there
// are they let through, each by its exact input.
bool is_known_backend_difference(const std::string& input) {
#ifdef _WIN32
  static const std::vector<std::string> kIdna2003 = {"https://fa\xC3\x9F.ExAmPlE/"};
  return idna::backend() == "IdnToAscii" && std::find(kIdna2003.begin(), kIdna2003.end(), input) != kIdna2003.end();
#else
  (void)input;
  return false;
#endif
}

bool in_scope(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

TEST(UrlConformance, EveryCaseInScopePasses) {
  std::ifstream file(cases_path(), std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << cases_path();
  std::stringstream ss;
  ss << file.rdbuf();
  const auto doc = json::parse(replace_lone_surrogates(ss.str()));
  ASSERT_TRUE(doc && doc->is_array()) << "unreadable case file";

  int run = 0, skipped = 0, failed = 0;
  for (const auto& c : *doc) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c.at("input").get<std::string>();
    const bool has_base = c.contains("base") && c.at("base").is_string();
    const std::string base_text = has_base ? c.at("base").get<std::string>() : "";
    auto scheme = leading_scheme(input);
    if (!scheme && has_base) scheme = leading_scheme(base_text);
    if (!scheme || !in_scope(*scheme)) {
      ++skipped;
      continue;
    }
    ++run;
    if (is_known_backend_difference(input)) {
      std::cout << "[ url cases ] known difference of the " << idna::backend() << " backend: " << input << "\n";
      continue;
    }
    std::optional<Url> base;
    if (has_base) base = Url::parse(base_text);
    const std::optional<Url> url = (has_base && !base) ? std::nullopt : Url::parse(input, base ? &*base : nullptr);
    const std::string label = "input <" + input + "> base <" + base_text + ">";

    if (c.value("failure", false)) {
      if (url) {
        ++failed;
        ADD_FAILURE() << label << " should fail, got " << url->href();
      }
      continue;
    }
    if (!url) {
      ++failed;
      ADD_FAILURE() << label << " failed to parse, expected " << c.value("href", "");
      continue;
    }
    const std::vector<std::pair<std::string, std::string>> got = {
        {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
        {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
        {"port", url->port_text()},    {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},         {"origin", url->origin()},
    };
    for (const auto& [key, value] : got) {
      if (!c.contains(key)) continue;
      const std::string expected = c.at(key).get<std::string>();
      if (value != expected) {
        ++failed;
        ADD_FAILURE() << label << ": " << key << " is <" << value << ">, expected <" << expected << ">";
      }
    }
  }
  std::cout << "[ url cases ] " << run << " run, " << skipped << " skipped (other schemes), " << failed
            << " mismatches\n";
  RecordProperty("url_cases_run", run);
  RecordProperty("url_cases_skipped", skipped);
  EXPECT_GT(run, 0);
}

TEST(Url, ComponentsAndEmptyQueryOrFragment) {
  const auto u = Url::parse("HTTP://User:Pa%20ss@127.1:80/a/./b/../c?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://User:Pa%20ss@127.0.0.1/a/c?#");
  EXPECT_EQ(u->origin(), "http://127.0.0.1");
  EXPECT_TRUE(u->query().has_value());
  EXPECT_EQ(*u->query(), "");
  EXPECT_TRUE(u->fragment().has_value());
  EXPECT_EQ(u->search(), "");  // an empty query reads as "" but is still there
  const auto bare = Url::parse("http://127.0.0.1:19130");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_FALSE(bare->fragment().has_value());
  EXPECT_EQ(bare->href(), "http://127.0.0.1:19130/");
  EXPECT_EQ(bare->host_record()->kind, UrlHost::Kind::IPv4);
  EXPECT_EQ(bare->host_record()->ipv4, 0x7F000001u);
}

TEST(Url, HostForms) {
  struct Row {
    std::string in;
    std::optional<std::string> host;
  };
  const std::vector<Row> rows = {
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://017700000001/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://256.0.0.1/", std::nullopt},
      {"http://[::1]/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[1:0:0:2::3:0]/", "[1::2:0:0:3:0]"},
      {"http://[::1/", std::nullopt},
      {"http://EXAMPLE.com/", "example.com"},
      {"http://b\xC3\xBC"
       "cher.de/",
       "xn--bcher-kva.de"},
      {"http://exa mple/", std::nullopt},
      {"http://ex%41mple/", "example"},
      {"ws://h:65535/", "h:65535"},
      {"ws://h:65536/", std::nullopt},
      {"wss://h:443/", "h"},
  };
  for (const auto& r : rows) {
    const auto u = Url::parse(r.in);
    ASSERT_EQ(u.has_value(), r.host.has_value()) << r.in;
    if (u) {
      EXPECT_EQ(u->host(), *r.host) << r.in;
    }
  }
}

TEST(Url, RelativeResolution) {
  const auto base = Url::parse("http://h/a/b?q#f");
  ASSERT_TRUE(base);
  struct Row {
    std::string in;
    std::string href;
  };
  const std::vector<Row> rows = {
      {"c", "http://h/a/c"},           {"../c", "http://h/c"},    {"%2e%2E/c", "http://h/c"}, {"/c", "http://h/c"},
      {"//other/x", "http://other/x"}, {"?x", "http://h/a/b?x"},  {"#y", "http://h/a/b?q#y"}, {"", "http://h/a/b?q"},
      {"\\c", "http://h/c"},           {"https:c", "https://c/"},
  };
  for (const auto& r : rows) {
    const auto u = Url::parse(r.in, &*base);
    ASSERT_TRUE(u) << r.in;
    EXPECT_EQ(u->href(), r.href) << r.in;
  }
}
