/*
 * Turns the host part of a URL into its normal text form. parse_host chooses the route: a
 * bracketed host is read as IPv6, an opaque host is only checked and encoded, and any other is
 * percent-decoded, mapped to an ASCII domain and, when its last label is numeric, read as IPv4.
 * That order matters, because decoding and mapping can themselves produce the digits and dots of
 * an address. The ICU instance used for mapping is opened on first need and kept.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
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

// Adds '%' and the remaining controls. An opaque host may keep its escapes, but a domain has
// already been decoded, so a '%' left in it is an error.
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
    // C0, C1 and F5 upwards are not accepted as lead bytes: they could only start overlong forms
    // or values above U+10FFFF.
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
    // Refuses what the lead byte alone cannot show: overlong forms such as E0 80 80, surrogates
    // such as ED A0 80 (U+D800), and four-byte values out of range.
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
  // "0x" alone leaves no digits and reads as 0. A single "0" is too short for either prefix and
  // stays decimal.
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
    else if ((radix == 10 && is_ascii_digit(ch)) || (radix == 8 && ch >= '0' && ch <= '7'))
      d = static_cast<unsigned>(ch - '0');
    else return std::nullopt;
    value = value * radix + d;
    // The cap lies above every 32-bit value, so the range checks in parse_ipv4 still refuse it,
    // and it is small enough that the next multiplication cannot overflow.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Returns at least one part, even for an empty text, so callers may use back(). "a." gives "a" and
// an empty part.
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
  // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    // All digits is enough, even if the number is malformed: "09" is not valid octal, but the host
    // must then fail as IPv4 and not pass as a domain.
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
  // The last number fills all bytes the others leave. In "127.1" there are two numbers, so the
  // last may use 24 bits, and the result is 127.0.0.1.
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
  // Gives -1 past the end, so the parser can look ahead without checking bounds.
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return kIpv6Error;
    p += 2;
    // `compress` is the index just after the gap. The increment reserves one zero piece, so "::"
    // stands for at least one.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return kIpv6Error;
    // The first colon was consumed with the piece before it, so a colon here is the second of a
    // "::". Only one such gap is allowed.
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
      // Goes back to the start of the digits: they were read as hex but are the first decimal
      // octet.
      p -= length;
      // The embedded IPv4 address fills two pieces, so at most six may come before it.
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
        // Two octets share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index moves on
        // after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return kIpv6Error;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, as in "1:". In "1::" another colon follows, and the
      // next round handles it.
      if (at(p) == -1) return kIpv6Error;
    } else if (at(p) != -1) {
      return kIpv6Error;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after the gap to the end, last one first. For "::1" the 1 sits at
    // index 1, compress is 1 and piece is 2, so one swap brings it to index 7 and leaves zeros
    // before it.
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
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // keeps the first of equally long runs.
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
      // Behind another piece one colon is already written, so a second completes the "::". The
      // index then skips the run: 1:0:0:0:0:0:0:2 becomes [1::2].
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit, so 0x00A0 gives "a0" and 0 gives "0".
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

// No lowering or mapping takes place, and an empty host is accepted.
Result<std::string> parse_opaque_host(std::string_view s) {
  for (char c : s)
    if (is_forbidden_host(static_cast<unsigned char>(c))) return kDomainChar;
  std::string out;
  append_encoded(out, s, EncodeSet::C0Control);
  return out;
}

// The URL Standard's UTS #46 settings. ICU has no switches for CheckHyphens
// and VerifyDnsLength; it always reports those findings, and they are
// ignored below.
constexpr std::uint32_t kUts46Options =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Opened once; ICU documents the instance as safe for concurrent use. Null
// when ICU could not open it, and then every domain that needs mapping is
// refused.
const UIDNA* uts46() {
  // Initialisation of a local static runs once even with several threads. A failed open is kept as
  // null too and is not tried again.
  static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kUts46Options, &status);
    if (U_FAILURE(status)) {
      if (opened) uidna_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(opened, uidna_close);
  }();
  return idna.get();
}

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4))
    return kIdnaError;
  // Four bytes per input byte hold nearly every name; for the rest (short
  // labels of code points that map to several) ICU reports the size it needs.
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow `length` is the size ICU needs, so the second attempt uses exactly that; a
      // second overflow counts as failure.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // ICU reports faults in the name through info.errors while status still says success, so both
    // are tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return kIdnaError;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return kIdnaError;
}

}  // namespace

// The URL Standard's domain to ASCII with beStrict false: an ASCII domain
// without "xn--" labels is only lowered; anything else goes through ICU's
// UTS #46, the implementation the web engine itself uses, so a host reads
// here as it does in the portal.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // Percent-decoding can leave bytes that are not UTF-8; decoded they would be
  // U+FFFD, which UTS #46 disallows.
  if (!valid_utf8(domain)) return kIdnaError;
  // ASCII forbidden code points pass UTS #46 unchanged (without STD3 rules)
  // and would be refused after it anyway; refusing them first names them.
  for (char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return kDomainChar;

  bool fast = is_ascii(domain);
  // A label with "xn--" is ASCII but holds encoded Unicode, so ICU has to validate it.
  if (fast)
    for (auto label : split_dots(domain)) fast = fast && !starts_with_xn(label);
  std::string result;
  if (fast) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped) return mapped;
    result = std::move(*mapped);
  }
  // An empty input arrives here through the fast path. Mapping can also leave nothing, since it
  // removes code points such as the soft hyphen.
  if (result.empty()) return kEmptyHost;
  // Checked again because mapping can create forbidden characters: a full-width percent sign
  // becomes '%'.
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return kDomainChar;
  return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Comes before the opaque test because brackets mean IPv6 for both kinds of host.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return kIpv6Error;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  // Tested on the mapped text, so "%31%32%37.1" is decoded to "127.1" and ends up as 127.0.0.1.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace parlour::url::detail
