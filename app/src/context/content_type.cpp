/*
 * Chooses the MIME type of a served file from its bytes first and its name second.
 * content_type_for asks detect_content_type, which tries the binary signatures, then HTML, XML and
 * shell script openings; only when these find nothing does the extension decide, with text/html as
 * the last resort. Names ending in .svg skip the detection. The tables are constant, so calls
 * share no mutable state.
 */
#include "context/content_type.hpp"

#include <array>

#include "common/utf8.hpp"

namespace parlour::context {

namespace {

// One magic-byte test; the first match in table order wins, so ftypavif must stand before the
// plain ftyp that would also match it. The sv suffix keeps embedded zero bytes in the length. Some
// literals are split because a hex escape swallows every hex digit after it: the 7 after \xfd
// would otherwise join the escape.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
  std::string_view lead = {};  // must also stand at offset 0
};

using namespace std::string_view_literals;

// Binary formats by their magic bytes, longest and most specific first.
constexpr std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp", "RIFF"sv},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heic"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{8, "WAVE"sv, "audio/x-wav", "RIFF"sv},
    Signature{8, "AVI "sv, "video/x-msvideo", "RIFF"sv},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1f\x8b\x08"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xfd" "7zXZ\x00"sv, "application/x-xz"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "%!PS"sv, "application/postscript"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, "application/x-ole-storage"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "\x7f" "ELF"sv, "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
};

// Opening texts that mark HTML, matched in any letter case after leading
// white space and followed by a space or ">".
constexpr std::array kHtmlOpenings = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
    "<A"sv,             "<STYLE"sv, "<TITLE"sv, "<B"sv,     "<BODY"sv,   "<BR"sv, "<P"sv,   "<!--"sv,
};

// ASCII only and independent of the locale; other bytes pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only text is upper-cased, so prefix must already be in capitals, as the entries of kHtmlOpenings
// are.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_html(std::string_view text) {
  for (auto opening : kHtmlOpenings) {
    // A failed check on the next character moves on to later openings: <body> matches <B first,
    // but is followed by o, and is accepted at <BODY. An opening that ends the text does not
    // count, as nothing follows it.
    if (starts_with_nocase(text, opening) && text.size() > opening.size()) {
      char next = text[opening.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> detect_content_type(std::string_view body) {
  for (const auto& sig : kSignatures) {
    // The size test comes first because substr throws when the offset lies past the end; the tar
    // signature needs at least 257 + 5 = 262 bytes. An empty lead matches any body.
    if (body.size() >= sig.offset + sig.bytes.size() && body.substr(sig.offset, sig.bytes.size()) == sig.bytes &&
        body.starts_with(sig.lead)) {
      return std::string(sig.type);
    }
  }
  // Leading white space is skipped for HTML and XML only; the #! test below looks at the very
  // first bytes. An empty or blank body yields nothing.
  std::size_t start = body.find_first_not_of("\t\n\f\r ");
  std::string_view text = start == std::string_view::npos ? std::string_view{} : body.substr(start);
  if (is_html(text)) return "text/html";
  if (text.starts_with("<?xml")) return "application/xml";
  if (body.starts_with("#!")) return "text/x-shellscript";
  return std::nullopt;
}

std::string content_type_for(std::string_view p, std::string_view body) {
  // An SVG that opens with an XML declaration would be detected as application/xml, so here the
  // name decides.
  if (!p.ends_with(".svg")) {
    if (auto detected = detect_content_type(body)) return *detected;
  }
  auto dot = p.rfind('.');
  // Without a dot the whole name serves as the extension. For /a.b/c it is b/c, which is not in
  // the table and ends as text/html. The comparison is case-sensitive.
  std::string_view ext = dot == std::string_view::npos ? p : p.substr(dot + 1);
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr std::array kTable = {
      Ext{"css", "text/css"},          Ext{"less", "text/css"},
      Ext{"sass", "text/css"},         Ext{"styl", "text/css"},
      Ext{"csv", "text/csv"},          Ext{"html", "text/html"},
      Ext{"ico", "image/vnd.microsoft.icon"}, Ext{"js", "text/javascript"},
      Ext{"mjs", "text/javascript"},   Ext{"json", "application/json"},
      Ext{"jsonld", "application/ld+json"}, Ext{"mp4", "video/mp4"},
      Ext{"bin", "application/octet-stream"}, Ext{"rtf", "application/rtf"},
      Ext{"svg", "image/svg+xml"},     Ext{"txt", "text/plain"},
  };
  for (const auto& e : kTable) {
    if (e.ext == ext) return std::string(e.type);
  }
  return "text/html";
}

// Well-formed input comes back unchanged. The bytes E2 82 41 give one U+FFFD for the broken pair,
// then the letter A.
std::string utf8_lossy(std::string_view bytes) { return lossy_utf8(bytes); }

}  // namespace parlour::context
