// The settings compiled into this build, as the application context exposes
// them, pass the start-up reader and carry a well-formed minisign public key.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "updater/settings.hpp"

namespace parlour::updater {
namespace {

// Built on the first call and then shared, so the context is assembled once per process. A failed
// build is recorded as a failure in the calling test and caches a null value; later callers get
// that null without a second report, which is why both tests check the JSON's shape first.
const nlohmann::ordered_json& compiled_updater_settings() {
  static const nlohmann::ordered_json settings = [] {
    auto context = context::build_app_context(context::generated_asset_table());
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text);
    if (!context.ok()) return nlohmann::ordered_json();
    const auto& plugins = context->config.plugins;
    EXPECT_EQ(plugins.size(), 1u) << plugins.dump();
    return plugins.contains("updater") ? plugins.at("updater") : nlohmann::ordered_json();
  }();
  return settings;
}

// Strict decoding: no character is skipped, and padding is required by the chosen variant. With an
// end pointer given, libsodium stops at the first foreign character and still reports success, so
// the end must also match the end of the text. Failure returns an empty vector, as does empty
// input. The text's own length is room enough, since decoding shrinks four characters to at most
// three bytes.
std::vector<unsigned char> base64_decode(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return {};
  }
  out.resize(len);
  return out;
}

TEST(CompiledSettings, PassTheStartUpReader) {
  const auto& json = compiled_updater_settings();
  ASSERT_TRUE(json.is_object()) << json.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // An ordered_json iterates in insertion order, so this pins the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion"}));

  auto state = init_updater_plugin(json);
  ASSERT_TRUE(state.ok()) << state.error().text;
  const UpdaterSettings& s = state->settings;
  ASSERT_EQ(s.endpoints.size(), 1u);
  const url::Url& endpoint = s.endpoints[0];
  EXPECT_EQ(endpoint.scheme, "https");
  ASSERT_TRUE(endpoint.host.has_value());
  EXPECT_FALSE(endpoint.host->empty());
  EXPECT_EQ(endpoint.path, "/parlour/");
  EXPECT_EQ(endpoint.query, std::optional<std::string>("action=updater&target=windows"));
  EXPECT_FALSE(endpoint.fragment.has_value());
  EXPECT_EQ(endpoint.href().find("{{"), std::string::npos);
  EXPECT_TRUE(s.require_signed_version);
  // Certificate and host-name checks stay on; nothing else is set.
  EXPECT_FALSE(s.dangerous_accept_invalid_certs);
  EXPECT_FALSE(s.dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s.dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s.allow_downgrades);
  EXPECT_FALSE(s.windows.has_value());
}

TEST(CompiledSettings, PublicKeyIsATwoLineMinisignKeyFile) {
  // A repeated start returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) GTEST_FAIL() << "libsodium did not start";
  const auto& json = compiled_updater_settings();
  ASSERT_TRUE(json.contains("pubkey") && json.at("pubkey").is_string());
  const std::string pubkey = json.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  const auto file_bytes = base64_decode(pubkey);
  ASSERT_FALSE(file_bytes.empty()) << "pubkey is not strict standard Base64";
  const std::string file(file_bytes.begin(), file_bytes.end());
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(file.back(), '\n');
  const std::size_t first_lf = file.find('\n');
  ASSERT_EQ(first_lf + 1 + file.substr(first_lf + 1).find('\n') + 1, file.size()) << "not exactly two lines";
  const std::string comment = file.substr(0, first_lf);
  // Subtracting 2 drops both line feeds: with a 10-character comment and a 56-character key, the
  // file has 68 bytes and 68 - 10 - 2 = 56.
  const std::string key_line = file.substr(first_lf + 1, file.size() - first_lf - 2);
  EXPECT_EQ(file.find('\r'), std::string::npos);

  const std::string prefix = "untrusted comment: ";
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;

  const auto key = base64_decode(key_line);
  // Two algorithm bytes, the eight-byte key ID and the 32-byte Ed25519 key.
  ASSERT_EQ(key.size(), 2u + 8u + 32u) << key_line;
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');

  // minisign prints the key ID as a little-endian 64-bit number in hex.
  char id[17];
  // Walks the ID backwards: i = 0 prints key[9], i = 7 prints key[2]. Each call also writes a
  // terminator that the next one overwrites; the last lands in id[16], hence 17 characters.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[2 + 7 - i]);
  const std::string key_id(id, 16);
  EXPECT_NE(comment.find(key_id), std::string::npos) << comment << " does not name key " << key_id;
  EXPECT_EQ(comment.size() - key_id.size(), comment.rfind(key_id)) << "the key ID ends the comment";
}

}  // namespace
}  // namespace parlour::updater
