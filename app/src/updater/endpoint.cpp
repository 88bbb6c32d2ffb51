#include "updater/endpoint.hpp"

#include <utility>

#include "updater/description.hpp"
#include "updater/http.hpp"
#include "updater/json_document.hpp"
#include "updater/target.hpp"

namespace parlour::updater {
namespace {

constexpr std::string_view kResponseName = "the response";

// Builds the result in a second string, so inserted text is not searched again within the same
// pass, even if `to` contains `from`. `from` must not be empty, or the search position would never
// advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  // A hit moves `at` past the match, so 0 means there was none and the text stays untouched.
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string encode_version_for_url(std::string_view version_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : version_text) {
    const auto c = static_cast<unsigned char>(ch);
    // '+' is common in versions with build metadata, and many servers read it as a space in a
    // query. "1.2.0+5" becomes "1.2.0%2B5".
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      // The high four bits come first: '+' is 0x2B, so 2 and then B.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fill_endpoint_placeholders(std::string text, const Version& current_version,
                                       std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  const std::string version = encode_version_for_url(to_string(current_version));
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle_type);
  return text;
}

Task<UpdaterResult<std::optional<AvailableUpdate>>> check_for_release(const UpdateChecker& checker,
                                                                       Executor resume) {
  const HeaderList headers = with_default_accept(checker.headers, "application/json");
  const std::string target = target_value(checker);

  std::optional<UpdaterError> remembered;
  std::optional<UpdateDescription> found;
  nlohmann::json raw;
  for (const url::Url& endpoint : checker.endpoints) {
    const std::string text =
        fill_endpoint_placeholders(endpoint.href(), checker.current_version, target, checker.arch,
                                   bundle_type_value());
    auto address = url::parse(text);
    if (!address) co_return UpdaterError::EndpointUrlInvalid(address.error().text);

    auto client = HttpClient::build(updater_client_settings(
        checker.settings, checker.timeout, checker.no_proxy, checker.proxy, checker.configure_client_hook.get(),
        kDescriptionSizeLimit));
    if (!client) co_return UpdaterError::HttpClientFailure(client.error().text);

    HttpGet pending = client->get(*address, headers, resume);
    HttpResponse response = co_await pending;
    using Outcome = HttpResponse::Outcome;
    switch (response.outcome) {
      case Outcome::BuildFailed:
        co_return UpdaterError::HttpClientFailure(http_client_text(kHttpBuilderError));
      case Outcome::SendFailed:
        remembered = UpdaterError::HttpClientFailure(http_client_text(kHttpSendError, response.url) +
                                                     overrun_text(response, kResponseName));
        continue;
      case Outcome::RedirectFailed:
        remembered = UpdaterError::HttpClientFailure(http_client_text(kHttpRedirectError, response.url));
        continue;
      case Outcome::Status:
        continue;  // dropped unread; not remembered
      case Outcome::BodyFailed:
      case Outcome::Complete:
        break;
    }
    // 204 means no update, decided at the head, whatever the body did.
    if (response.status == 204) co_return std::optional<AvailableUpdate>{};
    std::optional<nlohmann::json> value;
    if (response.outcome == Outcome::Complete) {
      value = parse_json_document(
          std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    }
    if (!value) {
      co_return UpdaterError::HttpClientFailure(http_client_text(kHttpDecodeError, response.url) +
                                                overrun_text(response, kResponseName));
    }

    raw = std::move(*value);
    auto description = read_update_description(raw);
    if (!description) {
      remembered = std::move(description).error();
      continue;
    }
    found = std::move(description).value();
    remembered.reset();
    break;
  }

  if (remembered) co_return std::move(*remembered);
  if (!found) co_return UpdaterError::NoValidRelease();
  co_return build_available_update(checker, std::move(*found), std::move(raw), target);
}

UpdaterResult<std::optional<AvailableUpdate>> check_for_release(const UpdateChecker& checker) {
  return run_blocking<UpdaterResult<std::optional<AvailableUpdate>>>(
      [&checker](const Executor& here) { return check_for_release(checker, here); });
}

}  // namespace parlour::updater
