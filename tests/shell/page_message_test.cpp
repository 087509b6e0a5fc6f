#include "shell/page_message.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "shell/assets.h"

using namespace shell;

TEST(PageMessage, MalformedMessagesAreRefused) {
  const std::vector<std::string> rows = {
      "",
      "null",
      "[]",
      "\"invoke\"",
      "{}",
      R"({"kind":1})",
      R"({"kind":"invoke"})",
      R"({"kind":"invoke","cmd":7})",
      R"({"kind":"listen"})",
      R"({"kind":"unlisten","event":null})",
      R"({"kind":"call","cmd":"x"})",
      R"({"kind":"invoke","cmd":"a","cmd":"b"})",  // two readings of one message
      R"({"kind":"invoke","cmd":"a"} trailing)",
      "{\"kind\":\"invoke\",\"cmd\":\"\xff\"}",
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const auto& text : rows) {
    const auto parsed = parse_page_message(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 60);
    EXPECT_EQ(parsed.error(), MessageProblem::Malformed) << text.substr(0, 60);
  }
  EXPECT_EQ(problem_text(MessageProblem::Malformed), "The bridge message is malformed.");
  EXPECT_EQ(problem_text(MessageProblem::TooLarge), "The bridge message is too large.");
  EXPECT_EQ(problem_text(MessageProblem::NoAccess), "This page has no access to commands.");
}

TEST(PageMessage, WellFormedMessages) {
  const auto invoke = parse_page_message(R"({"kind":"invoke","cmd":"local_send","args":{"sessionId":"x"}})");
  ASSERT_TRUE(invoke.has_value());
  const auto& call = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(call.command, "local_send");
  EXPECT_EQ(call.args, orv::json::Json({{"sessionId", "x"}}));
  // Arguments that are missing or not an object read as none.
  for (const std::string text : {R"({"kind":"invoke","cmd":"a"})", R"({"kind":"invoke","cmd":"a","args":[1]})"}) {
    const auto parsed = parse_page_message(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(std::get<InvokeMessage>(*parsed).args, orv::json::Json::object());
  }
  const auto listen = parse_page_message(R"({"kind":"listen","event":"orvessa://work-event"})");
  ASSERT_TRUE(listen.has_value());
  EXPECT_EQ(std::get<ListenMessage>(*listen).event, "orvessa://work-event");
  const auto unlisten = parse_page_message(R"({"kind":"unlisten","event":"e","id":3})");
  ASSERT_TRUE(unlisten.has_value());
  EXPECT_EQ(std::get<UnlistenMessage>(*unlisten).id, 3u);
  const auto no_id = parse_page_message(R"({"kind":"unlisten","event":"e","id":-3})");
  ASSERT_TRUE(no_id.has_value());
  EXPECT_FALSE(std::get<UnlistenMessage>(*no_id).id.has_value());
}

TEST(PageMessage, AnswersAreJsonTheScriptReads) {
  EXPECT_EQ(ok_answer(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(error_answer("Say \"no\"."), R"({"ok":false,"error":"Say \"no\"."})");
  // Text that is not UTF-8 still makes a valid answer.
  const auto answer = orv::json::parse(error_answer("bad \xff byte"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ok"], false);
}

namespace {

// Reads a cut answer back as the page does: the answer with its empty array, then the pieces'
// items put in that array's place.
orv::json::Json read_pieces(const std::string& text, std::size_t* longest_piece, std::size_t* pieces) {
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  auto head = orv::json::parse(lines[0]);
  EXPECT_TRUE(head.has_value()) << lines[0];
  const auto& path = (*head)[0];
  orv::json::Json answer = (*head)[1];
  orv::json::Json items = orv::json::Json::array();
  *longest_piece = 0;
  *pieces = lines.size() - 1;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    *longest_piece = std::max(*longest_piece, lines[l].size());
    auto piece = orv::json::parse(lines[l]);
    EXPECT_TRUE(piece.has_value() && piece->is_array()) << lines[l].substr(0, 80);
    for (auto& item : *piece) items.push_back(item);
  }
  orv::json::Json* at = &answer;
  for (const auto& step : path)
    at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
  EXPECT_TRUE(at->is_array() && at->empty());
  *at = items;
  return answer;
}

}  // namespace

TEST(PageMessage, ALargeAnswerIsCutAtTheItemsOfItsList) {
  // Items with the characters a cut must not be fooled by inside their strings.
  std::string many = "[";
  for (int i = 0; i < 200; ++i)
    many += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"t":"a,b]\"[{}"})";
  many += "]";
  const std::string huge_item = R"({"title":")" + std::string(500, 'x') + R"("})";
  const struct {
    std::string answer;
    std::string path;
    std::size_t longest_item;
  } rows[] = {
      {R"({"ok":true,"value":{"small":[1,2],"sessions":)" + many + R"(,"after":{"x":"]"}}})", R"(["value","sessions"])",
       30},
      // Inside an array, under a key with an escape and a space before its colon: the list, not
      // the larger array that holds it.
      {R"({"ok":true,"value":[[1,[2]],{"k\"ey" :)" + many + R"(}]})", R"(["value",1,"k\"ey"])", 30},
      // An item far larger than a piece.
      {R"({"ok":true,"value":[1,)" + huge_item + R"(,2,3]})", R"(["value"])", huge_item.size()},
      {many, "[]", 30},
  };
  for (const auto& row : rows) {
    const auto cut = answer_in_pieces(row.answer, 64);
    ASSERT_TRUE(cut.has_value()) << row.path;
    EXPECT_EQ(cut->substr(0, row.path.size() + 2), "[" + row.path + ",");
    std::size_t longest = 0, pieces = 0;
    EXPECT_EQ(read_pieces(*cut, &longest, &pieces), *orv::json::parse(row.answer)) << row.path;
    EXPECT_GE(pieces, 2u) << row.path;
    // A piece ends at the first item boundary past the size: at most one item more.
    EXPECT_LE(longest, 64 + 1 + row.longest_item + 2) << row.path;
  }
  // Not cut: no array large enough, a raw line break, out of balance, a string that never ends.
  for (const std::string& answer : std::vector<std::string>{
           R"({"ok":true,"value":[1,2,3]})", R"({"ok":true,"value":)" + many + "\n}", R"({"ok":true,"value":)" + many,
           R"({"ok":true,"value":)" + many + "]}", R"({"ok":true,"value":[")" + std::string(300, 'x')})
    EXPECT_FALSE(answer_in_pieces(answer, 64).has_value()) << answer.substr(0, 40);
}

TEST(PageMessage, TextPartsEndBetweenCharacters) {
  const std::string text = "ab\u00e9\u20ac\U0001F600z";  // 1-, 2-, 3- and 4-byte characters
  const struct {
    std::size_t from, most, end;
  } rows[] = {
      {0, 4, 4},   // "ab" + "é" ends at 4
      {0, 5, 4},   // inside "€": back to its start
      {0, 6, 4},   // inside "€" still
      {4, 4, 7},   // "€" whole
      {7, 4, 11},  // the emoji whole
      {7, 5, 12},  // the rest
      {11, 100, 12},
  };
  for (const auto& row : rows)
    EXPECT_EQ(text_part_end(text, row.from, row.most), row.end) << row.from << "+" << row.most;
  // Parted that way, every part is valid UTF-8 and the parts make the whole.
  std::string joined;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text_part_end(text, at, 5);
    ASSERT_GT(end, at);
    joined += text.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(joined, text);
}

namespace {

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace

TEST(Assets, DamagedOrMisstatedAssetsAreRefused) {
  const std::string page = "<!doctype html><title>x</title>" + std::string(5000, 'a');
  const std::string good = compress(page);
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  const std::string truncated = good.substr(0, good.size() - 3);
  const std::string trailing = good + "junk";
  struct Row {
    const std::string* bytes;
    std::size_t stated;
    bool ok;
  };
  const std::vector<Row> rows = {
      {&good, page.size(), true},      {&good, page.size() - 1, false},  // more data than stated
      {&good, page.size() + 1, false},                                   // less data than stated
      {&flipped, page.size(), false},  {&truncated, page.size(), false}, {&trailing, page.size(), false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const Asset asset{"/index.html", "text/html", reinterpret_cast<const unsigned char*>(r.bytes->data()),
                      r.bytes->size(), r.stated};
    const auto bytes = decompress_asset(asset);
    EXPECT_EQ(bytes.has_value(), r.ok) << "row " << i;
    if (bytes) {
      EXPECT_EQ(*bytes, page);
    }
  }
}

TEST(Assets, RequestPathsNameAssets) {
  const std::vector<Asset> assets = {{"/index.html", "text/html", nullptr, 0, 0},
                                     {"/assets/index.js", "text/javascript", nullptr, 0, 0}};
  EXPECT_EQ(find_asset(assets, "/")->path, "/index.html");
  EXPECT_EQ(find_asset(assets, "")->path, "/index.html");
  EXPECT_EQ(find_asset(assets, "/assets/index.js")->path, "/assets/index.js");
  EXPECT_EQ(find_asset(assets, "/assets/../index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/INDEX.HTML"), nullptr);
}
