#include "updater/download.hpp"

#include <utility>

#include "updater/http.hpp"
#include "updater/signature.hpp"

namespace parlour::updater {

UpdaterResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update) {
  const HeaderList headers = with_default_accept(update.headers, "application/octet-stream");
  auto client = HttpClient::build(updater_client_settings(update.settings, update.timeout, update.no_proxy,
                                                          update.proxy, update.configure_client_hook.get(),
                                                          kPackageSizeLimit));
  if (!client) return UpdaterError::HttpClientFailure(client.error().text);

  HttpResponse response = client->get(update.download_url, headers);
  using Outcome = HttpResponse::Outcome;
  switch (response.outcome) {
    case Outcome::BuildFailed:
      return UpdaterError::HttpClientFailure(http_client_text(kHttpBuilderError));
    case Outcome::SendFailed:
      return UpdaterError::HttpClientFailure(http_client_text(kHttpSendError, response.url));
    case Outcome::RedirectFailed:
      return UpdaterError::HttpClientFailure(http_client_text(kHttpRedirectError, response.url));
    case Outcome::Status:
      return UpdaterError::DownloadFailed(download_status_text(response.status));
    case Outcome::BodyFailed:
      return UpdaterError::HttpClientFailure(http_client_text(kHttpDecodeError));
    case Outcome::Complete:
      break;
  }

  const SignatureCheck check{update.settings.pubkey, update.signature, update.version,
                             update.settings.require_signed_version};
  if (auto verified = verify_package_signature(check, response.body); !verified) {
    return std::move(verified).error();
  }
  return std::move(response.body);
}

}  // namespace parlour::updater
