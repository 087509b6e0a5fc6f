// The program's own failures around the command bodies: start-up problems and the frame every
// call runs in. One text each.
#pragma once

#include <string>
#include <string_view>

namespace orv::app {

enum class AppFailure {
  NoConfigurationData,  // the shell's configuration data could not be built (fatal)
  NoWindow,             // the shell could not build or run the application (fatal; its reason follows)
  NoAppDataFolder,      // start-up found no application data folder
  StateUnavailable,     // an earlier direct body ended abnormally while holding the controller
  NoStorage,            // the controller slot is empty
  DirectDidNotFinish,   // a direct body did not finish
  LocalDidNotFinish,    // a Work lane body did not finish
};

std::string_view failure_text(AppFailure failure);

}  // namespace orv::app
