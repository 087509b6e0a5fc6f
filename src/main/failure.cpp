/*
 * Maps each of the program's own failures to one fixed sentence for the user. The views point at
 * string literals, so callers may keep them for the whole run.
 */
#include "main/failure.h"

namespace orv::app {

std::string_view failure_text(AppFailure failure) {
  switch (failure) {
    case AppFailure::NoConfigurationData: return "Orvessa could not build its configuration data.";
    case AppFailure::NoWindow: return "Orvessa could not open its window.";
    case AppFailure::NoAppDataFolder: return "This computer has no local application data folder.";
    case AppFailure::StateUnavailable: return "The application state is unavailable. Restart Orvessa.";
    case AppFailure::NoStorage: return "Orvessa could not open local storage. Restart Orvessa.";
    case AppFailure::DirectDidNotFinish: return "That request could not be completed. Retry.";
    case AppFailure::LocalDidNotFinish:
      return "The native local request could not finish. Check task history before retrying.";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new enumerator lacks its text.
  return "That request could not be completed. Retry.";
}

}  // namespace orv::app
