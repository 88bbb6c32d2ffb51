// The update request: each configured endpoint in turn, until one answers
// with an update description, with 204 (no update), or with a body that is
// not one JSON value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/task.hpp"
#include "updater/checker.hpp"
#include "updater/error.hpp"
#include "updater/version.hpp"

namespace parlour::updater {

// The running version as it goes into an address: bytes below 0x20, 0x7F,
// '+' and bytes from 0x80 up become "%XX" (upper-case hex).
std::string encode_version_for_url(std::string_view version_text);

// Replaces the placeholders of an endpoint's serialised text: the encoded
// forms "%7B%7Bname%7D%7D" (as the serialiser writes them in a path) first,
// then the plain "{{name}}" forms, for current_version, target, arch and
// bundle_type in that order. Each pass runs over the result of the one
// before, so inserted text is subject to the later passes.
std::string fill_endpoint_placeholders(std::string text, const Version& current_version,
                                       std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

// Asks the endpoints of `checker` in order. No thread waits for a transfer:
// the task resumes through `resume` when each one has settled (within the
// client's limits). `checker` must outlive the task. The result: an
// AvailableUpdate, nothing (no newer release, or HTTP 204), or the error.
Task<UpdaterResult<std::optional<AvailableUpdate>>> check_for_release(const UpdateChecker& checker,
                                                                       Executor resume);

// The same, run to its end on the calling thread, which sleeps meanwhile.
UpdaterResult<std::optional<AvailableUpdate>> check_for_release(const UpdateChecker& checker);

}  // namespace parlour::updater
