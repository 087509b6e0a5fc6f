/*
 * Zeroes with SecureZeroMemory, kept even if the buffer is never read again.
 */
#include <windows.h>

#include "platform/wipe.h"

namespace orv::platform {

void secure_wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace orv::platform
