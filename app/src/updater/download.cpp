#include "updater/download.hpp"

#include <utility>

#include "updater/http.hpp"
#include "updater/signature.hpp"

namespace parlour::updater {
namespace {

constexpr std::string_view kPackageName = "the package";

}  // namespace

Task<UpdaterResult<std::vector<std::uint8_t>>> download_package(const AvailableUpdate& update, Executor resume) {
  const HeaderList headers = with_default_accept(update.headers, "application/octet-stream");
  auto client = HttpClient::build(updater_client_settings(update.settings, update.timeout, update.no_proxy,
                                                          update.proxy, update.configure_client_hook.get(),
                                                          kPackageSizeLimit));
  if (!client) co_return UpdaterError::HttpClientFailure(client.error().text);

  HttpGet pending = client->get(update.download_url, headers, resume);
  HttpResponse response = co_await pending;
  using Outcome = HttpResponse::Outcome;
  switch (response.outcome) {
    case Outcome::BuildFailed:
      co_return UpdaterError::HttpClientFailure(http_client_text(kHttpBuilderError));
    case Outcome::SendFailed:
      co_return UpdaterError::HttpClientFailure(http_client_text(kHttpSendError, response.url) +
                                                overrun_text(response, kPackageName));
    case Outcome::RedirectFailed:
      co_return UpdaterError::HttpClientFailure(http_client_text(kHttpRedirectError, response.url));
    case Outcome::Status:
      co_return UpdaterError::DownloadFailed(download_status_text(response.status));
    case Outcome::BodyFailed:
      co_return UpdaterError::HttpClientFailure(http_client_text(kHttpDecodeError) +
                                                overrun_text(response, kPackageName));
    case Outcome::Complete:
      break;
  }

  const SignatureCheck check{update.settings.pubkey, update.signature, update.version,
                             update.settings.require_signed_version};
  if (auto verified = verify_package_signature(check, response.body); !verified) {
    co_return std::move(verified).error();
  }
  co_return std::move(response.body);
}

UpdaterResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update) {
  // Capturing `update` by reference works because this call does not return before the task has
  // finished.
  return run_blocking<UpdaterResult<std::vector<std::uint8_t>>>(
      [&update](const Executor& here) { return download_package(update, here); });
}

}  // namespace parlour::updater
