// Every Work lane POST reaches the host at most once, even when the kept-alive connection it
// would have used dies without an answer: the user decides whether to send again.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "local/commands.h"
#include "local_host/host_client.h"
#include "local_host/input_checks.h"
#include "local_host/records.h"
#include "support/failure_texts.h"
#include "support/raw_server.h"
#include "support/work_host_process.h"

using namespace orv::local;
using namespace orv::local_host;
using orv::json::Json;
using orv::testing::RawServer;
using orv::testing::TempDir;

namespace {

// The tests compare this text whole, so a change of wording in the client must be repeated here.
const std::string kOffline =
    "The local Work host is offline or timed out. A submitted task may still be running; check history before sending "
    "again.";
const std::string kTask = "6f1c2a47-3b8e-4d5a-9c0f-1e2d3c4b5a69";
const std::string kApproval = "0b7e1f32-5c4d-4e6f-8a9b-7c6d5e4f3a21";

// Answers every GET with a small JSON body on a kept-alive connection; reads a POST whole, counts
// it, and closes the connection without a word.
class DroppingHost {
 public:
  // The lambda captures this, so the object has to stay in place for as long as the server can
  // still call talk.
  DroppingHost() : server_([this](int fd, const std::string& first) { talk(fd, first); }) {}

  std::string origin() const { return server_.origin(); }
  // operator[] adds a zero entry for a path that has had no POST, so asking about an unseen path
  // gives 0.
  int posts(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_[path];
  }

 private:
  // Serves one connection until it ends. The buffer starts with the bytes already received and is
  // carried from one request to the next, because one read may hold part of a request or more than
  // one.
  void talk(int fd, std::string buffer) {
    while (true) {
      const auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (!read_more(fd, buffer)) break;
        continue;
      }
      const std::string head = buffer.substr(0, end);
      const std::size_t length = content_length(head);
      while (buffer.size() < end + 4 + length)
        if (!read_more(fd, buffer)) break;
      // Removes the head, the four bytes of the blank line and the body. Bytes of a following
      // request that have already arrived stay in the buffer for the next round.
      buffer.erase(0, std::min(buffer.size(), end + 4 + length));
      const std::string request_line = head.substr(0, head.find("\r\n"));
      // Takes what lies between the first and the last space. In "POST /sessions HTTP/1.1" those
      // are at 4 and 14, so 9 characters from position 5 give "/sessions".
      const std::string path =
          request_line.substr(request_line.find(' ') + 1, request_line.rfind(' ') - request_line.find(' ') - 1);
      if (request_line.starts_with("POST ")) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++posts_[path];
        }
        // Leaves the loop with no response written, so the client sees the connection end after
        // its request was read and cannot tell whether the task was taken.
        break;
      }
      const std::string body = R"({"service":"orvessa-work"})";
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // A result of 0 means the peer closed and a negative one means an error; either way no more
  // bytes will come.
  static bool read_more(int fd, std::string& buffer) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Header names may come in any case, so the search runs on a lower-case copy. The copy has the
  // same length, so a position found there also fits the original head.
  static std::size_t content_length(const std::string& head) {
    std::string lower;
    for (const char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const auto at = lower.find("\r\ncontent-length:");
    // 17 is the length of the searched text, line break and colon included, and stoul skips the
    // space before the number. With no such header the body counts as empty.
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  // The server is declared last, so it is built after the mutex and the map and destroyed before
  // them. Its callback uses both, so this order must stay.
  std::mutex mutex_;
  std::map<std::string, int> posts_;
  RawServer server_;
};

}  // namespace

TEST(PostOnce, APostOnADroppedKeptAliveConnectionIsNotResent) {
  struct Row {
    std::string path;
    std::function<Result(const LocalApp&)> body;
  };
  const std::vector<Row> rows = {
      {"/sessions", [](const LocalApp& app) { return local_new_session(app, "Task"); }},
      {"/sessions/" + kTask + "/turns",
       [](const LocalApp& app) {
         return local_send(app, kTask, SendOptions{"Hello", std::nullopt, std::nullopt});
       }},
      {"/sessions/" + kTask + "/cancel", [](const LocalApp& app) { return local_cancel(app, kTask); }},
      {"/sessions/" + kTask + "/title",
       [](const LocalApp& app) {
         return local_request(app, RenameRequest{kTask, "New title"});
       }},
      {"/consent/" + kApproval, [](const LocalApp& app) { return local_consent(app, kTask, 1, kApproval, "allow"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Each row gets its own host and state directory, so counts and pooled connections do not
    // carry over from the row before.
    DroppingHost host;
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "state");
    std::ofstream(dir.path() / "state" / "work.token") << "0123456789abcdef0123456789abcdef";
    WorkEnv env;
    env.app_data_base = dir.path();
    env.work_url = host.origin();
    env.work_state_dir = dir.path() / "state";
    auto app = make_local_app(resolve_work_config(env).value(), nullptr, nullptr);
    // An approval can only be decided on an attached selection that announced it.
    TaskSelection selection;
    selection.task_id = kTask;
    // The task and epoch here equal the ones the consent row passes, kTask and 1.
    selection.epoch = 1;
    selection.attached->store(true);
    (*selection.approvals->lock())->insert(kApproval);
    **app->slot.lock() = std::move(selection);

    // A GET leaves a kept-alive connection in the client's pool for the POST to find.
    ASSERT_TRUE(host_request(**app->config, "GET", "/health", std::nullopt).has_value());
    const Result result = row.body(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kOffline);
    // Exactly one: 0 would mean the request never arrived and the offline text came from something
    // else, and 2 would mean that it was sent again.
    EXPECT_EQ(host.posts(row.path), 1);
  }
}
