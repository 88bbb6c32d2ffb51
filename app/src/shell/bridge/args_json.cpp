#include "shell/bridge/args_json.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parlour::shell::bridge {

namespace {

using Json = nlohmann::ordered_json;

// The key index hashes with SipHash under a key drawn once per process: the
// standard library's string hash is unkeyed, so a page could choose keys
// that all share one hash and turn every lookup into a scan of the others.
class KeyedHash {
 public:
  std::size_t operator()(const std::string& text) const noexcept {
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key().data());
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value && i < out.size(); ++i) value |= std::size_t{out[i]} << (8 * i);
    return value;
  }

 private:
  using Key = std::array<unsigned char, crypto_shorthash_KEYBYTES>;
  static const Key& key() {
    static const Key k = [] {
      Key fresh{};
      // Idempotent; the program has already called it, a test may not have.
      if (sodium_init() < 0) std::abort();
      randombytes_buf(fresh.data(), fresh.size());
      return fresh;
    }();
    return k;
  }
};

// Builds the document as nlohmann's own DOM parser does, except for the
// object keys: each open object has an index from key to position.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Json result;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = stack_.back();
    // Appending through the underlying vector bypasses the ordered map's own insertion, which
    // would search the keys linearly.
    auto& members = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
    // The index copies the key, so moving it into the member below is fine. For
    // {"a":1,"b":2,"a":3} the second "a" finds position 0, and 3 overwrites 1 there. Positions
    // stay right when the vector reallocates; pointers would not.
    auto [it, inserted] = frame.index.try_emplace(k, members.size());
    if (inserted) {
      members.emplace_back(std::move(k), nullptr);
      slot_ = &members.back().second;
    } else {
      slot_ = &members[it->second].second;
    }
    return true;
  }

  // Returning false makes sax_parse return false instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t, KeyedHash> index;  // objects only
  };

  // Where the next value goes: the root, the open array's end, or the slot
  // of the key just read.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    Json* value = place(std::move(container));
    stack_.push_back({value, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
  Json* slot_ = nullptr;
};

}  // namespace

std::optional<Json> parse_args(std::string_view text) {
  Builder builder;
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.result);
}

}  // namespace parlour::shell::bridge
