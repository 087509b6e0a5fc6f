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
