// The package download: one GET of the address the update names, held in
// memory and handed back only once its signature has been verified.
#pragma once

#include <cstdint>
#include <vector>

#include "updater/checker.hpp"
#include "updater/error.hpp"

namespace parlour::updater {

// Blocks the calling thread for the transfer, which fails when nothing
// arrives for the client's silence limit or when the body passes 1 GiB.
// Errors: HttpClientFailure (client, connection, redirects, body),
// DownloadFailed (status outside 200-299), or the signature check's error.
UpdaterResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update);

}  // namespace parlour::updater
