/*
 * Names the calling thread through pthreads.
 */
#include <pthread.h>

#include <string>

#include "base/sync.h"

namespace orv {

void set_current_thread_name(std::string_view name) {
  // Linux refuses longer names rather than cutting them.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace orv
