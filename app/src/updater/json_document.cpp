#include "updater/json_document.hpp"

#include <string>

namespace parlour::updater {

namespace {

using json = nlohmann::json;

// Builds the document through nlohmann's DOM builder and stops the parse at
// the first array or object that would go past the limit.
class DepthLimitedBuilder : public nlohmann::json_sax<json> {
 public:
  DepthLimitedBuilder(json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool start_object(std::size_t n) override { return enter() && dom_.start_object(n); }
  bool key(string_t& v) override { return dom_.key(v); }
  bool end_object() override {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) override { return enter() && dom_.start_array(n); }
  bool end_array() override {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_ || too_deep_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool failed_ = false;
  bool too_deep_ = false;
};

}  // namespace

std::optional<json> parse_json_document(std::string_view bytes, std::size_t max_depth) {
  // RFC 8259 texts carry no byte-order mark; nlohmann would skip one.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return std::nullopt;
  }
  // No JSON text holds a NUL byte, and nlohmann's reader would take one as the
  // end of input and accept whatever follows it.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  json root;
  DepthLimitedBuilder builder(root, max_depth);
  const bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true);
  if (!ok || builder.failed()) return std::nullopt;
  return root;
}

}  // namespace parlour::updater
