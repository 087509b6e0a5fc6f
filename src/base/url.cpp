/*
 * Parses URLs with the state machine of the WHATWG URL model and writes them back as text.
 * Url::parse turns the bytes into code points, strips what the model ignores and hands them to
 * UrlParser, whose run() fills a Url or returns nothing at the first fatal error. Host text goes
 * to parse_host, which picks IPv6, opaque, IPv4 or domain handling. The other text parts are
 * percent-encoded as they are stored, so href() only joins stored pieces. An optional base URL
 * fills in what a relative input leaves out.
 */
#include "base/url.h"

#include <cstdlib>
#include <memory>

#include "base/idna.h"
#include "base/text.h"

namespace orv {
namespace {

// Lies past U+10FFFF, so it cannot equal a code point from the input.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// The range test comes before the narrowing: U+0141 cut to one byte would read as the letter A.
bool is_ascii_hex(char32_t c) { return c < 0x80 && text::is_ascii_hex_digit(static_cast<char>(c)); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, as predicates over code points.
bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// A single quote is escaped only in queries of special schemes; other schemes keep it.
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

using EncodeSet = bool (*)(char32_t);

// Every set used here contains all code points above 0x7E, so what is kept fits one char. Anything
// else is written byte by byte from its UTF-8 form: U+00E9 becomes %C3%A9. The percent sign is in
// none of the sets, so escapes already in the input stay as they are.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0x0F]);
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s) text::append_utf8(out, c);
  return out;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Needs both digits to be present and valid; otherwise the percent sign is kept literally.
    // Output is not scanned again, so %2541 gives %41 and not A.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::u32string decode_to_scalars(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto c = text::decode_utf8(bytes, pos);
    out.push_back(c ? *c : 0xFFFD);
  }
  return out;
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view s) {
  // The result has at least one element, even for empty input, so callers may use back() without a
  // check.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Parses one IPv4 number. Values are saturated just above 2^32 so they cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the base: 0x7F is 127 and 010 is 8, while a lone 0 stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char ch : s) {
    const int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap is above every limit in parse_ipv4, so an oversized number is still refused, and the
    // next multiplication by at most 16 fits in 64 bits.
    if (value > (1ULL << 33)) value = (1ULL << 33);
  }
  return value;
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored. All-digit labels
// count even when they are not valid numbers, so a.09, with a 9 in an octal number, ends in
// failure rather than becoming a domain.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four numbers, the last filling all bytes the others leave. For 1.2 the limit is
// 2^24, the sum starts at 2 and 1 is added shifted by 24, giving 0x01000002.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  // piece_index counts the pieces filled so far, and compress remembers where the pieces after ::
  // begin, or is -1. The loop refuses further input once piece_index reaches 8, so the array is
  // not overrun.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read belong to a dotted IPv4 tail, so they are read again as decimal.
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // Leaves the outer loop and skips the store below, since the tail must come last and has
      // already filled its pieces.
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after :: to the end, last one first, leaving zeros between. For ::1 the 1
    // sits at index 1 with compress also 1, so one swap puts it at index 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1, so a lone zero is written out, and the strict comparison keeps the
    // earlier of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past index 0 the previous piece has already written a colon, so one more makes the pair:
      // 1, six zeros and 2 come out as 1: then : then 2, which is 1::2.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = a[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

// ---- Domains -------------------------------------------------------------------------------

bool needs_idna(std::string_view domain) {
  for (const char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  // Labels that are already Punycode must be validated too.
  for (const auto label : split_dots(domain))
    if (label.size() >= 4 && text::ascii_lower(label.substr(0, 4)) == "xn--") return true;
  return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    result = text::ascii_lower(domain);  // what UTS #46 mapping does to plain ASCII
  } else {
    auto mapped = idna::to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  if (result.empty()) return std::nullopt;
  // Checked after mapping, on both paths, so a character that came from decoding or mapping is
  // caught as well.
  for (const char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

// Hosts of non-special schemes are neither decoded nor lower-cased, and dotted numbers stay text.
std::optional<UrlHost> parse_opaque_host(std::u32string_view in) {
  for (const char32_t c : in)
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  UrlHost host;
  host.kind = UrlHost::Kind::Opaque;
  for (const char32_t c : in) percent_encode(host.text, c, in_c0_control_set);
  return host;
}

std::optional<UrlHost> parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    // A lone [ fails here, which keeps size() - 2 from wrapping.
    if (in.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    UrlHost host;
    host.kind = UrlHost::Kind::IPv6;
    host.ipv6 = *address;
    host.text = serialize_ipv6(*address);
    return host;
  }
  if (is_opaque) return parse_opaque_host(in);

  // The order matters: escapes are decoded first, then ill-formed UTF-8 is replaced, then the name
  // is mapped, and the IPv4 test sees the final text. An escaped digit such as %31 therefore still
  // counts towards an address.
  const std::string decoded = percent_decode(encode_utf8(in));
  const std::string domain = encode_utf8(decode_to_scalars(decoded));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    UrlHost host;
    host.kind = UrlHost::Kind::IPv4;
    host.ipv4 = *v4;
    host.text = serialize_ipv4(*v4);
    return host;
  }
  UrlHost host;
  host.kind = UrlHost::Kind::Domain;
  host.text = std::move(*ascii);
  return host;
}

// ---- Path helpers --------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2) return false;
  if (!is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  // The letter must be a whole segment: C:/x and C| qualify, C:x does not.
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The path buffer holds %2e as typed, since path encoding leaves the percent sign alone, so
// escaped dots must be matched too.
bool is_single_dot(std::string_view s) { return s == "." || text::ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  const std::string l = text::ascii_lower(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Holds the input, the position and the Url under construction for a single run(), which moves the
// result out. The base may be null; it is borrowed and must outlive that call. run() relies on one
// convention: the loop advances the position after each state, so a state that steps back by one
// hands the same character to the next state.
class UrlParser {
 public:
  UrlParser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::optional<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  char32_t at(std::size_t i) const { return i < in_.size() ? in_[i] : kEof; }
  bool remaining_starts_with(char32_t c) const { return at(p_ + 1) == c; }
  void shorten_path() {
    auto& path = url_.path_;
    // A drive letter is the root of a file path, so .. cannot remove it: /C:/.. gives /C:/.
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  bool special() const { return url_.is_special(); }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::size_t p_ = 0;  // may wrap to SIZE_MAX to mean "before the start"
};

std::optional<Url> UrlParser::run() {
  State state = State::SchemeStart;
  std::u32string buffer;
  std::string path_buffer;  // the path state's buffer, already percent-encoded
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  for (p_ = 0;; ++p_) {
    const char32_t c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url_.scheme_ = encode_utf8(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            // With an http base, http:x is taken as relative, so repeating the base's scheme does
            // not by itself start a new host.
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // It was no scheme after all, so reading starts again at the first character: a/b is a
          // path.
          p_ = static_cast<std::size_t>(-1);
        }
        break;

      case State::NoScheme:
        // Without a base a relative input has no meaning, and an opaque base has no segments to
        // resolve against, so only a fragment may be added to it.
        if (!base_ || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        // With base path /a/b, the input c drops the last segment and gives /a/c, ?q keeps the
        // path and replaces the query, and empty input gives the base without its fragment.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's host but not its path or query, neither of which has
          // been copied.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Any number of slashes, or none, is accepted after a special scheme; the next state skips
        // the extra ones.
        if (c == '/' && remaining_starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier @ belonged to the user information after all. For a@b@h the first pass
          // stores a, the second appends %40b, and h is left as the host.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t cp : buffer) {
            // Only the first colon splits name from password; later ones are encoded as %3A. The
            // flag outlives the buffer, so text before a second @ still goes to the right part.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url_.password_ : url_.username_, cp, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Goes back to just before the buffered text, which turned out to be the host. If u@h/
          // starts at position 0, the slash is at 3 and one character is buffered, so p_ becomes 1
          // and the loop's increment lands on h at 2.
          p_ -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer.empty()) return std::nullopt;
          // Non-special schemes may have an empty host, which is stored and so differs from having
          // none: href() then still writes the two slashes.
          if (buffer.empty()) {
            url_.host_ = UrlHost{};
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return std::nullopt;
            url_.host_ = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (const char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so a long run of digits cannot overflow.
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url_.scheme_);
            // A default port is stored as absent, so http with port 80 and http with no port give
            // equal text; 0080 counts as 80 too.
            if (def && *def == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = UrlHost{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // Input that begins with a drive letter replaces the base path entirely; otherwise
            // only the last segment goes.
            if (!starts_with_windows_drive_letter(std::u32string_view(in_).substr(p_))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            // With base path /C:/a, the input /b stays on the drive and gives /C:/b, unless it
            // names a drive of its own.
            if (!starts_with_windows_drive_letter(std::u32string_view(in_).substr(p_)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          // Two slashes followed by C: or C| name a drive, not a host, so the text moves to the
          // path and the host stays empty.
          if (buffer.size() == 2 && is_windows_drive_letter(encode_utf8(buffer))) {
            // The buffer stays; the path state takes it as the first segment.
            path_buffer = encode_utf8(buffer);
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_ = UrlHost{};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return std::nullopt;
            if (host->text == "localhost") host = UrlHost{};
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          // The slash may be missing, as in h?q; the path state then still adds an empty segment,
          // so pathname() gives /.
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // A trailing .. or . leaves an empty segment, which becomes the final slash: /a/b/..
          // goes from a, b to a and then to a plus an empty segment, giving /a/. When a slash
          // follows, they add nothing, as the next segment supplies the ending.
          if (is_double_dot(path_buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            // C| becomes C: only as the first segment of a file path, which is the form
            // shorten_path() looks for.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            url_.path_.push_back(path_buffer);
          }
          path_buffer.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          percent_encode(path_buffer, c, in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ') {
          const char32_t next = at(p_ + 1);
          // Only a space right before ? or # is escaped; the others stay, so a b ?q stores a b%20.
          url_.opaque_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode(url_.opaque_, c, in_c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          const EncodeSet set = special() ? in_special_query_set : in_query_set;
          // Every transition to this state sets query_ first, so the dereference holds; the
          // fragment state relies on the same rule for fragment_.
          for (const char32_t cp : buffer) percent_encode(*url_.query_, cp, set);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode(*url_.fragment_, c, in_fragment_set);
        break;
    }
    // The pointer may have moved back; only a run that ends on EOF finishes.
    if (p_ != static_cast<std::size_t>(-1) && p_ >= in_.size()) break;
  }
  return std::move(url_);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  std::u32string scalars = decode_to_scalars(input);
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && scalars[begin] <= 0x20) ++begin;
  while (end > begin && scalars[end - 1] <= 0x20) --end;
  // Done before the state machine starts, so that stepping back by the buffer's length counts
  // characters exactly.
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = scalars[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) cleaned.push_back(c);
  }
  return UrlParser(std::move(cleaned), base).run();
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return host_->text;
  return host_->text + ":" + std::to_string(*port_);
}

std::string Url::pathname() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// A query that is present but empty gives nothing here, though href() still writes its question
// mark.
std::string Url::search() const { return (!query_ || query_->empty()) ? std::string() : "?" + *query_; }

std::string Url::hash() const { return (!fragment_ || fragment_->empty()) ? std::string() : "#" + *fragment_; }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

// Leaves out credentials, and host() adds only a port that was stored. For blob the path is parsed
// as a URL of its own; an inner http or https URL answers directly, so the recursion goes one
// level deep. Every other scheme, file included, gives the text null.
std::string Url::origin() const {
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  if (scheme_ == "blob") {
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
  }
  return "null";
}

}  // namespace orv
