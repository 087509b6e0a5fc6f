#include "main/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/siphash.h"

namespace orv::app {
namespace {

constexpr auto kAskFor = std::chrono::seconds(10);
constexpr std::size_t kMaxToken = 512;

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

enum class Asked { Raised, Busy, NoAnswer };

// The launcher's activation token of this start, passed on so that the running copy may take the
// focus on a desktop that prevents focus stealing: XDG_ACTIVATION_TOKEN (Wayland) or
// DESKTOP_STARTUP_ID (X11 startup notification). Only printable ASCII, and bounded.
std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    const std::string token = v;
    if (token.size() > kMaxToken) continue;
    if (std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; })) return token;
  }
  return {};
}

// Asks the process listening at `socket_path` to come forward.
Asked ask_to_raise(const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return Asked::NoAnswer;
  const auto deadline = std::chrono::steady_clock::now() + kAskFor;
  // The copy holding the lock may still be starting: try again for a while.
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Asked::NoAnswer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "raise " + activation_token() + "\n";
      const bool sent =
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
      char answer[8] = {};
      pollfd p{fd, POLLIN, 0};
      const bool answered = sent && ::poll(&p, 1, 5000) == 1 && ::recv(fd, answer, sizeof answer - 1, 0) > 0;
      ::close(fd);
      if (answered && std::strncmp(answer, "ok", 2) == 0) return Asked::Raised;
      if (answered && std::strncmp(answer, "busy", 4) == 0) return Asked::Busy;
    } else {
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Asked::NoAnswer;
}

// The folder's base (the application data directory it lies in, <base>/Nerith/Orvessa) is locked
// too: a process that coordinates in another place (another runtime directory, or none at all)
// still finds it taken. The base is there before the folder is made, and stays when the folder is
// removed; it holds no other folder of ours. The descriptor, -1 when there is no base to lock, or
// kHeld.
constexpr int kHeld = -2;
int lock_folder(const std::filesystem::path& folder) {
  const std::filesystem::path base = folder.parent_path().parent_path();
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return errno == EWOULDBLOCK ? kHeld : -1;
}

}  // namespace

std::filesystem::path instance_directory(const std::filesystem::path& shared_temp) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) return runtime;
  }
  // No runtime directory (a system service, a bare session): a private one of ours in /tmp. Anyone
  // can make that name first, so it counts only when it is a real folder of this user's that no
  // one else may enter; otherwise there is no place to coordinate in.
  const std::filesystem::path dir = shared_temp / ("orvessa-desktop-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return {};
  return dir;
}

std::string instance_name(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  const std::string text = (ec ? folder : canonical).string();
  SipHasher13 h(0x6f72766573736121ULL, 0x696e7374616e6365ULL);
  h.write(text);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h.finish()));
  return std::string("orvessa-desktop-") + hex;
}

std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>> SingleInstance::claim(
    const std::filesystem::path& folder, Role role) {
  const std::filesystem::path dir = instance_directory();
  if (dir.empty()) {
    const int folder_fd = lock_folder(folder);
    if (folder_fd == kHeld) return {Outcome::Busy, nullptr};
    std::fprintf(stderr, "Orvessa could not make sure that it runs only once for this folder.\n");
    return {Outcome::First, std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, folder_fd, role))};
  }
  const std::string name = instance_name(folder);
  const std::filesystem::path lock_path = dir / (name + ".lock");
  const std::filesystem::path socket_path = dir / (name + ".sock");

  // A holder that ends removes its lock file: a lock taken on a file that was removed meanwhile
  // is no lock, so the file is opened again until the lock is on the file the name leads to.
  int lock_fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) break;
    struct stat held {
    }, named{};
    if (::fstat(lock_fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    ::close(lock_fd);
    lock_fd = -1;
  }
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    // Another process holds the folder. Whether or not it answers, this one must not run on it.
    if (role == Role::Tool) return {Outcome::Busy, nullptr};
    return {ask_to_raise(socket_path) == Asked::Busy ? Outcome::Busy : Outcome::Forwarded, nullptr};
  }
  // The lock is ours (or could not be made at all: then run, as there is nothing to coordinate).
  // A holder of the folder that coordinates elsewhere cannot be asked to come forward.
  const int folder_fd = lock_folder(folder);
  if (folder_fd == kHeld) {
    if (lock_fd >= 0) ::close(lock_fd);
    return {Outcome::Busy, nullptr};
  }
  int listen_fd = -1;
  sockaddr_un addr;
  if (lock_fd >= 0 && fill_address(addr, socket_path)) {
    ::unlink(socket_path.c_str());  // a leftover of a copy that ended
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd >= 0 &&
        (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 4) != 0)) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
  auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, folder_fd, role));
  if (lock_fd >= 0) instance->lock_path_ = lock_path;
  if (listen_fd >= 0) instance->socket_path_ = socket_path;
  return {Outcome::First, std::move(instance)};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int folder_fd, Role role)
    : lock_fd_(lock_fd), role_(role), listen_fd_(listen_fd), folder_fd_(folder_fd) {
  if (listen_fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  // Shutting the listening socket down wakes the accept; the thread ends after the request it
  // may be answering (two seconds at most).
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // What this process made in the runtime directory goes with it; the lock file is removed while
  // it is still locked (a start that opened it meanwhile sees that and opens it again).
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void SingleInstance::on_raise(std::function<void(const std::string& activation_token)> raise) {
  std::optional<std::string> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_ = std::move(raise);
    waiting = std::exchange(raise_waiting_, std::nullopt);
  }
  if (waiting && raise_) raise_(*waiting);
}

void SingleInstance::serve() {
  while (true) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Only this user's own processes may ask.
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
    char request[kMaxToken + 16] = {};
    pollfd p{client, POLLIN, 0};
    if (same_user && ::poll(&p, 1, 2000) == 1 && ::recv(client, request, sizeof request - 1, 0) > 0 &&
        std::strncmp(request, "raise", 5) == 0) {
      // "raise" or "raise TOKEN": the launcher's activation token of the later start.
      std::string token(request + std::min<std::size_t>(6, std::strlen(request)));
      token = token.substr(0, token.find_first_of("\r\n"));
      if (role_ == Role::Tool) {
        ::send(client, "busy\n", 5, MSG_NOSIGNAL);
        ::close(client);
        continue;
      }
      std::function<void(const std::string&)> raise;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        raise = raise_;
        if (!raise) raise_waiting_ = token;
      }
      if (raise) raise(token);
      ::send(client, "ok\n", 3, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

}  // namespace orv::app
