// Small helpers every part of the service host uses: random text, ids, clocks, digests, files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "peer_common.h"

namespace service_host {

using Json = nlohmann::json;

// `length` random characters of the URL-safe base64 alphabet.
std::string random_text(std::size_t length);
// `length` random decimal digits (leading zeros included).
std::string random_digits(std::size_t length);
using peer_common::new_uuid;
// True for a version-4 UUID in its canonical lower-case form.
bool is_reference(std::string_view text);

// UTC time as 2024-05-01T12:00:00.000000Z.
inline std::string now_iso() { return peer_common::now_iso(6); }
std::int64_t now_unix();

std::string sha256_hex(std::string_view data);
std::string lower_ascii(std::string_view text);
// The first `count` characters of UTF-8 text, never cutting one in half.
std::string first_characters(std::string_view text, std::size_t count);
// Number of characters (code points) in UTF-8 text.
std::size_t count_characters(std::string_view text);

// Replaces the file in one step, so a reader never sees half of it.
void write_file_atomically(const std::filesystem::path& path, std::string_view content, bool secret = false);

}  // namespace service_host
