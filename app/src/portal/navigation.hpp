// The portal's navigation filter: the portal web view shows only HTTPS pages
// of the approved hosts.
#pragma once

#include <string>

#include "url/url.hpp"

namespace parlour::portal {

// True only for scheme "https" with a host that is byte for byte an approved
// host. Port, user information, path, query and fragment are not looked at.
bool is_approved_navigation(const url::Url& url);

// The shell's form, for every top-level navigation and redirect: an address
// that does not parse cannot be on an approved host and is refused.
bool is_approved_navigation(const std::string& url);

}  // namespace parlour::portal
