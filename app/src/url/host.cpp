#include "url/host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "url/encode.hpp"
#include "url/url.hpp"

namespace parlour::url::detail {
namespace {

const Error kEmptyHost{"empty host"};
const Error kIdnaError{"invalid international domain name"};
const Error kIpv4Error{"invalid IPv4 address"};
const Error kIpv6Error{"invalid IPv6 address"};
const Error kDomainChar{"invalid domain character"};

constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// IPv4 number parser: decimal, "0x" hex or leading-zero octal. Values beyond
// 32 bits saturate; they fail later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    unsigned d;
    if (radix == 16 && is_ascii_hex(ch)) d = static_cast<unsigned>(hex_value(ch));
    else if (radix == 10 && is_ascii_digit(ch)) d = static_cast<unsigned>(ch - '0');
    else if (radix == 8 && ch >= '0' && ch <= '7') d = static_cast<unsigned>(ch - '0');
    else return std::nullopt;
    value = value * radix + d;
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return kIpv4Error;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return kIpv4Error;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return kIpv4Error;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return kIpv4Error;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return kIpv6Error;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return kIpv6Error;
    if (at(p) == ':') {
      if (compress) return kIpv6Error;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return kIpv6Error;
      p -= length;
      if (piece > 6) return kIpv6Error;
      int seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return kIpv6Error;
        }
        if (!is_ascii_digit(at(p))) return kIpv6Error;
        while (is_ascii_digit(at(p))) {
          unsigned n = static_cast<unsigned>(at(p) - '0');
          if (!v4) v4 = n;
          else if (*v4 == 0) return kIpv6Error;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return kIpv6Error;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return kIpv6Error;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return kIpv6Error;
    } else if (at(p) != -1) {
      return kIpv6Error;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kIpv6Error;
  }

  // Serialize, compressing the first longest run of two or more zero pieces.
  std::optional<std::size_t> zero_start;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      zero_start = i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (zero_start && i == *zero_start) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out += hex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_opaque_host(std::string_view s) {
  for (char c : s)
    if (is_forbidden_host(static_cast<unsigned char>(c))) return kDomainChar;
  std::string out;
  append_encoded(out, s, EncodeSet::C0Control);
  return out;
}

// One label through libidn2: UTS #46 non-transitional mapping, then its
// checks. A-labels are not round-tripped, which is what lets "xn--" forms of
// symbols through as the URL Standard does.
Result<std::string> idn2_label(const std::string& label) {
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                          reinterpret_cast<std::uint8_t**>(&out),
                          IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return kIdnaError;
  }
  std::string result(out);
  idn2_free(out);
  return result;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// RFC 3492 decoding of the part after "xn--", to UTF-8.
std::optional<std::string> punycode_decode(std::string_view in) {
  constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr std::uint64_t limit = 0x7FFFFFFF;
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  if (auto dash = in.rfind('-'); dash != std::string_view::npos) {
    for (std::size_t k = 0; k < dash; ++k) out.push_back(static_cast<unsigned char>(in[k]));
    start = dash + 1;
  }
  std::uint64_t n = 128, i = 0, bias = 72;
  const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  for (std::size_t pos = start; pos < in.size();) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = base;; k += base) {
      if (pos >= in.size()) return std::nullopt;
      const char c = in[pos++];
      std::uint64_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<std::uint64_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint64_t>(c - 'A');
      else if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0') + 26;
      else return std::nullopt;
      if (digit > (limit - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
      if (digit < t) break;
      if (w > limit / (base - t)) return std::nullopt;
      w *= base - t;
    }
    const std::uint64_t count = out.size() + 1;
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > limit - n) return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::uint32_t>(n));
    ++i;
  }
  std::string utf8;
  for (auto cp : out) append_utf8(utf8, cp);
  return utf8;
}

// A label that is already ASCII lower case and begins with "xn--".
Result<std::string> a_label_to_ascii(const std::string& label) {
  if (auto direct = idn2_label(label)) return direct;
  // libidn2's decoder refuses basic code points other than letters, digits
  // and '-', which Punycode allows and which its own encoder writes (a label
  // "\u00df{" becomes "xn--{-qfa"). Decode here and accept the label when its
  // Unicode form is valid and encodes back to it.
  auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty()) return kIdnaError;
  if (is_ascii(*decoded)) {
    for (char c : *decoded)
      if (c >= 'A' && c <= 'Z') return kIdnaError;
    return label;
  }
  auto again = idn2_label(*decoded);
  if (!again || *again != label) return kIdnaError;
  return label;
}

Result<std::string> label_to_ascii(std::string_view label) {
  std::string lowered;
  lowered.reserve(label.size());
  for (char c : label) lowered += ascii_lower(c);
  if (starts_with_xn(lowered) && is_ascii(lowered)) return a_label_to_ascii(lowered);
  auto ascii = idn2_label(lowered);
  if (!ascii) return ascii;
  // The A-label written out must pass when the serialization is read again.
  if (starts_with_xn(*ascii)) return a_label_to_ascii(*ascii);
  return ascii;
}

}  // namespace

// ASCII domains without "xn--" labels take the URL Standard's own shortcut
// (lower case), and so does every such label of a mixed domain. Other labels
// go through libidn2 one by one, which differs from UTS #46 as the URL
// Standard runs it (and as Node's URL does) in these ways, all of them
// refusals where Node accepts:
// - IDNA2008 validity: symbols and emoji (U+2603, U+20AC, U+1F4A9) are
//   disallowed in Unicode form; their "xn--" forms are accepted, as there.
// - Hyphens: a label given with non-ASCII code points may not begin or end
//   with '-' or have "--" in positions 3 and 4, even when it maps to ASCII.
// - Bidi: the RFC 5893 rule is applied per label (a lone Arabic-Indic digit
//   fails).
// - Length: a non-ASCII label may not exceed 63 bytes once encoded.
// - Unicode version: code points unassigned in libidn2's tables fail.
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!valid_utf8(domain)) return kIdnaError;
  for (char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return kDomainChar;

  std::string result;
  bool fast = is_ascii(domain);
  if (fast)
    for (auto label : split_dots(domain)) fast = fast && !starts_with_xn(label);
  if (fast) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    // The other full stops of UTS #46 separate labels too.
    std::string dotted;
    dotted.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      std::string_view rest = domain.substr(i);
      if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
          rest.starts_with("\xEF\xBD\xA1")) {  // U+3002, U+FF0E, U+FF61
        dotted += '.';
        i += 2;
      } else {
        dotted += domain[i];
      }
    }
    bool first = true;
    for (auto label : split_dots(dotted)) {
      if (!first) result += '.';
      first = false;
      if (label.empty()) continue;
      if (is_ascii(label) && !starts_with_xn(label)) {
        // ASCII labels map to their lower case and pass UTS #46 as the URL
        // Standard runs it (no hyphen or length checks), so libidn2's
        // stricter IDNA2008 rules must not see them.
        for (char c : label) result += ascii_lower(c);
        continue;
      }
      auto ascii = label_to_ascii(label);
      if (!ascii) return ascii.error();
      result += *ascii;
    }
  }
  if (result.empty()) return kEmptyHost;
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return kDomainChar;
  return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return kIpv6Error;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace parlour::url::detail
