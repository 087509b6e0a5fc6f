// A URL parser that follows the WHATWG URL Standard's basic URL parser (no state override).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct UrlHost {
  enum class Kind { Domain, IPv4, IPv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;                     // serialized form (IPv6 in brackets)
  std::uint32_t ipv4 = 0;               // when kind == IPv4
  std::array<std::uint16_t, 8> ipv6{};  // when kind == IPv6
};

class Url {
 public:
  // Parses `input` on its own, or relative to `base` when one is given.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  std::string href() const;
  std::string origin() const;
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_ ? host_->text : std::string(); }
  std::string port_text() const { return port_ ? std::to_string(*port_) : std::string(); }
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  const std::optional<UrlHost>& host_record() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<UrlHost> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;             // the path when it is opaque
  std::vector<std::string> path_;  // the segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace orv
