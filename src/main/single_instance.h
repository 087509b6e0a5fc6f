// One running process per application data folder: two on one folder would each rewrite the
// encrypted items, and the later write would drop what the other recorded. The first process
// holds a lock named after the folder and listens beside it. A later start of the program asks it
// to bring its main window forward and ends; a tool (orvessa-invoke) that holds the folder answers
// that it is busy, and a tool never runs beside another holder. Another folder is another lock, so
// processes on other folders run side by side.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orv::app {

class SingleInstance {
 public:
  enum class Outcome {
    First,      // this process holds the folder
    Forwarded,  // the program holds it and was asked to come forward
    Busy,       // another process holds it and will not give way
  };
  enum class Role {
    Program,  // the desktop program: a later start brings it forward
    Tool,     // a command-line driver: it never asks the holder anything, and answers "busy"
  };

  // Claims `folder` for this process; otherwise, as the program, asks the holder to come forward.
  static std::pair<Outcome, std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                                   Role role = Role::Program);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // What a later start asks for, with the launcher's activation token of that start (empty when
  // it had none); called on a thread of its own. A request before this is set is kept and
  // answered once it is.
  void on_raise(std::function<void(const std::string& activation_token)> raise);

 private:
  SingleInstance(int lock_fd, int listen_fd, int folder_fd, Role role);
  void serve();

  int lock_fd_;
  Role role_;
  int listen_fd_;
  int folder_fd_;  // the folder's base directory, locked when it exists at the start; -1 otherwise
  std::mutex mutex_;
  std::function<void(const std::string&)> raise_;
  std::optional<std::string> raise_waiting_;
  std::filesystem::path lock_path_;  // removed when this process lets go of the folder
  std::filesystem::path socket_path_;
  std::thread thread_;
#ifdef _WIN32
  void* lock_handle_ = nullptr;  // the folder's lock file, open with no sharing
#endif
};

#ifndef _WIN32
// The directory where a folder's lock and socket live: the user's runtime directory, else a
// private folder of this user's in `shared_temp`; empty when that name is taken by anything else.
// And the locks' name stem for a folder.
std::filesystem::path instance_directory(const std::filesystem::path& shared_temp = "/tmp");
std::string instance_name(const std::filesystem::path& folder);
#endif

// What the program and orvessa-invoke say when another process holds their folder.
inline constexpr const char* kFolderBusy =
    "Another Orvessa process is using this application data folder. Quit it first, then try again.";

}  // namespace orv::app
