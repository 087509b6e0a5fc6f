// One running copy per application data folder: two copies on one folder would each rewrite the
// encrypted items, and the later write would drop what the other recorded. The first copy holds
// a lock named after the folder and listens beside it; a later start asks it to bring its main
// window forward and ends. Another folder is another lock, so copies on other folders run side
// by side.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orv::app {

class SingleInstance {
 public:
  enum class Outcome {
    First,      // this process holds the folder
    Forwarded,  // another copy holds it and was asked to come forward
  };

  // Claims `folder` for this process, or asks the copy that holds it to come forward.
  static std::pair<Outcome, std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // What a later start asks for; called on a thread of its own. Requests before this is set are
  // kept and answered once it is.
  void on_raise(std::function<void()> raise);

 private:
  SingleInstance(int lock_fd, int listen_fd);
  void serve();

  int lock_fd_;
  int listen_fd_;
  std::mutex mutex_;
  std::function<void()> raise_;
  bool raise_waiting_ = false;
  std::thread thread_;
};

// The directory where a folder's lock and socket live: the user's runtime directory, else a
// private folder of this user's in `shared_temp`; empty when that name is taken by anything else.
// And the locks' name stem for a folder.
std::filesystem::path instance_directory(const std::filesystem::path& shared_temp = "/tmp");
std::string instance_name(const std::filesystem::path& folder);

}  // namespace orv::app
