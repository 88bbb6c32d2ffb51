// Host parsing of the URL parser: IPv4, IPv6, opaque hosts and domains.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace parlour::url::detail {

// Parses a host as it stands between "//" (and any credentials) and the port
// or path, and returns its serialized form.
parlour::Result<std::string> parse_host(std::string_view input, bool is_opaque);

// WHATWG "domain to ASCII" with beStrict false, through ICU's UTS #46.
parlour::Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace parlour::url::detail
