// The package download: one GET of the address the update names, held in
// memory and handed back only once its signature has been verified.
#pragma once

#include <cstdint>
#include <vector>

#include "common/task.hpp"
#include "updater/checker.hpp"
#include "updater/error.hpp"

namespace parlour::updater {

// No thread waits for the transfer: the task resumes through `resume` when
// it has settled. It fails when nothing arrives for the client's silence
// limit or when the body passes 1 GiB. `update` must outlive the task.
// Errors: HttpClientFailure (client, connection, redirects, body),
// DownloadFailed (status outside 200-299), or the signature check's error.
Task<UpdaterResult<std::vector<std::uint8_t>>> download_package(const AvailableUpdate& update, Executor resume);

// The same, run to its end on the calling thread, which sleeps meanwhile.
UpdaterResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update);

}  // namespace parlour::updater
