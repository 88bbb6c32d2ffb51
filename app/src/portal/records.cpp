/*
 * Builds the JSON objects for the status and switch records, repairing each string on the way in.
 */
#include "portal/records.hpp"

#include "portal/text.hpp"

namespace parlour::portal {

shell::Json serialize_portal_status(const PortalStatus& status) {
  shell::Json out = shell::Json::object();
  out["phase"] = to_valid_utf8(status.phase);
  out["message"] = to_valid_utf8(status.message);
  return out;
}

shell::Json switch_result_to_json(const SwitchResult& result) {
  shell::Json out = shell::Json::object();
  out["activeSite"] = to_valid_utf8(result.active_site);
  out["nextSite"] = to_valid_utf8(result.next_site);
  return out;
}

std::string json_text(const shell::Json& value) {
  // An indent of -1 selects compact output; the replace handler substitutes U+FFFD where the
  // default one throws.
  return value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace parlour::portal
