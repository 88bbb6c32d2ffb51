// The WHATWG basic URL parser, without state override (no setters), as one
// state machine over the bytes of the input. The input is made valid UTF-8
// first; since every byte of a non-ASCII code point is in every percent-encode
// set and no decision of the machine looks at non-ASCII code points, working
// on bytes gives the same result as working on code points.
#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/utf8.hpp"
#include "url/encode.hpp"
#include "url/host.hpp"

namespace parlour::url {
namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// Port text that is not all digits and a port above 65535 share kInvalidPort, and kEmptyHost also
// covers credentials with nothing after the "@".
const Error kEmptyHost{"empty host"};
const Error kInvalidPort{"invalid port number"};
const Error kNoBase{"relative URL without a base"};
const Error kOpaqueBase{"relative URL with a cannot-be-a-base base"};
const Error kOverflow{"URLs more than 4 GB are not supported"};

// Stands for the end of the input. Bytes are read as 0 to 255, so no byte can equal it, and each
// state handles the end like one more character.
constexpr int kEof = -1;

// Up to NoScheme the states settle the scheme; the next group, through Port, finds host and port
// or takes them from the base. The File states replace that group for "file", and the remaining
// states collect path, query and fragment.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// The URL while it is built: a path is a list of segments or one opaque text.
struct Record {
  // Credentials are held already percent-encoded, since the parser encodes them while appending.
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  // Selects the path form: opaque_path counts when true, the segment list when false.
  bool opaque = false;
  std::string opaque_path;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }
};

// Rebuilds the segment list from the serialized path so that a base can be shortened and extended
// segment by segment. It is the inverse of to_url.
Record from_url(const Url& u) {
  Record r;
  r.scheme = u.scheme;
  r.username = u.username;
  r.password = u.password;
  r.host = u.host;
  r.port = u.port;
  r.query = u.query;
  r.fragment = u.fragment;
  if (u.opaque_path()) {
    r.opaque = true;
    r.opaque_path = u.path;
  } else if (!u.path.empty()) {
    // Drops the leading "/" because to_url writes one before every segment: "/a/b" becomes "a",
    // "b", and "/" becomes one empty segment, not an empty list.
    std::string_view rest = std::string_view(u.path).substr(1);
    for (;;) {
      auto slash = rest.find('/');
      r.path.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return r;
}

// Empties the record it is given. An empty segment list gives an empty path, and one empty segment
// gives "/".
Url to_url(Record&& r) {
  Url u;
  u.scheme = std::move(r.scheme);
  u.username = std::move(r.username);
  u.password = std::move(r.password);
  u.host = std::move(r.host);
  u.port = r.port;
  if (r.opaque) {
    u.path = std::move(r.opaque_path);
  } else {
    for (const auto& seg : r.path) {
      u.path += '/';
      u.path += seg;
    }
  }
  u.query = std::move(r.query);
  u.fragment = std::move(r.fragment);
  return u;
}

// Accepts the "|" spelling as well; the Path state rewrites it to ":" when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter pair must end the text or be followed by a delimiter, so "C|/x" matches and "C|x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Folds ASCII letters only, which is enough for the hex digits in "%2e" and "%2E".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
// Encoded dots count as dots, so "%2E" cannot survive as an ordinary segment. The path encoding
// leaves "%" alone, so the buffer still holds the text as typed.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

std::string prepare_input(std::string_view raw) {
  // The bounds b and e close in on the text, dropping spaces and control bytes at both ends. The
  // unsigned casts there keep bytes from 0x80 up from comparing as negative and being trimmed too.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string trimmed;
  trimmed.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') trimmed += raw[i];
  return lossy_utf8(trimmed);
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// Derived from the fields, as no flag is stored. It works because a "/" right after a non-special
// scheme leads the parser to a segment list, so an opaque path never begins with one.
bool Url::opaque_path() const { return !special() && !host && !path.starts_with('/'); }

std::uint16_t Url::port_or_default() const {
  // A port equal to the scheme's default was dropped by the parser, so a missing port has to be
  // looked up again.
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    // A password without a user name is still written, as ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path() && path.starts_with("//")) {
    // Keeps a path that begins with an empty segment from reading as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL belongs to the origin of the URL it wraps, when that is one
  // that has a host of its own.
  if (scheme == "blob") {
    // Parsed without a base, so the wrapped text must be a complete URL. Only http and https
    // results recurse, and those never reach this branch again, so the depth is one.
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "file" || !special() || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// Makes a single pass and does not look at its own output again: "%2541" gives "%41", not "A". The
// result may hold any byte, including NUL or invalid UTF-8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so a "%" or "%4" at the very end is copied unchanged.
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
        detail::is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

Result<Url> parse(std::string_view raw, const Url* base_url) {
  if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return kOverflow;
  // Must outlive the loop, since the views that rest() returns point into it.
  const std::string in = prepare_input(raw);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // Reading outside the input gives kEof, so states can look ahead with at(p + 1) without a bounds
  // check.
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < n ? std::string_view(in).substr(static_cast<std::size_t>(i)) : std::string_view();
  };

  // Holds the converted base for the whole call; the pointer below refers into it and is null when
  // there is no base.
  std::optional<Record> base_record;
  if (base_url) base_record = from_url(*base_url);
  const Record* base = base_record ? &*base_record : nullptr;

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // The index is signed because a state can move it back to -1. A state that does "--p" hands the
  // same character to the next state, since the loop adds one again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // The move leaves the buffer in an unspecified state, hence the explicit clear before
          // the next state fills it.
          url.scheme = std::move(buffer);
          buffer.clear();
          // Tested before the same-scheme case, because file URLs have their own rules for
          // slashes, drive letters and the base.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          // There was no scheme after all, as in "a/b". The collected letters are dropped and
          // reading restarts at the first character, as -1 becomes 0 on the next round.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base) return kNoBase;
        // An opaque path has no segments to resolve against, so a fragment such as "#x" is the one
        // reference it accepts.
        if (base->opaque && c != '#') return kOpaqueBase;
        if (base->opaque) {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // The base is non-null here and in RelativeSlash, since both ways in have checked it.
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything but the fragment is inherited first, then the next character decides what
          // to replace. An empty input keeps it all, giving the base without its fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Drops the base's last segment: "c" against "/a/b" gives "/a/c".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // Path and query are not taken over, because a reference like "/x" replaces the whole
          // path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Skips "//" when present; otherwise the character is read again. Either way the next
        // state swallows further slashes, so "http:/h" and "http:h" both find host h.
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is restored in encoded
          // form: "a@b@c" gives user name "a%40b" and host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // The first ":" separates name from password and is dropped; later ones belong to the
            // password. The flag outlives this loop, so text after a second "@" still goes to the
            // right field.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return kEmptyHost;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return kEmptyHost;
          auto host = detail::parse_host(buffer, !url.special());
          if (!host) return host.error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return kEmptyHost;
          auto host = detail::parse_host(buffer, !url.special());
          if (!host) return host.error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after every digit, so the sum never exceeds 655359 and cannot overflow
              // however long the digits run. Leading zeros are harmless.
              if (port > 65535) return kInvalidPort;
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return kInvalidPort;
        }
        break;

      case State::File:
        url.scheme = "file";
        // A file URL has a host from the start, empty unless the base or the text supplies
        // another.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter such as "C|/x" replaces the base path entirely; other text replaces
            // its last segment.
            if (!starts_with_windows_drive_letter(rest(p))) shorten_path(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: it becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, false);
            if (!host) return host.error();
            // "localhost" and an empty host mean the same for file URLs, so both are stored as
            // empty.
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A final dot segment leaves a trailing slash: "/a/b/.." becomes "a" plus an empty
            // segment, "/a/". When a slash follows, the next segment supplies that.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:" so that
            // shorten_path and later base lookups recognize it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Uses the smallest encode set, so spaces and quotes inside an opaque path stay as
          // written.
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // Encoded in one go at the end of the query. The set for special schemes also covers the
          // apostrophe. The query was set to "" on entry, so the dereference holds.
          append_encoded(*url.query, buffer,
                         url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // Reached with p at n once a state has consumed the end marker. A state that stepped back
    // leaves p at n - 1, so the next state still gets to see the end.
    if (p >= n) break;
  }
  return to_url(std::move(url));
}

}  // namespace parlour::url
