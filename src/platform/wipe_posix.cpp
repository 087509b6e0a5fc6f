/*
 * Zeroes with explicit_bzero, kept even if the buffer is never read again.
 */
#include <string.h>

#include "platform/wipe.h"

namespace orv::platform {

void secure_wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace orv::platform
