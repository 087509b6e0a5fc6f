// Overwrites secrets in memory before the memory is released, in a way the compiler keeps.
#pragma once

#include <cstddef>
#include <string>

namespace orv::platform {

void secure_wipe(void* data, std::size_t size);
inline void secure_wipe(std::string& s) { secure_wipe(s.data(), s.size()); }

}  // namespace orv::platform
