// The rule the web process applies to main-frame document requests. The
// program links its own navigation filter in as the definition, so the web
// process and the views judge an address by the same code.
#pragma once

#include <string>

namespace parlour::shell::gtk::guard {

bool admits(const std::string& url);

}  // namespace parlour::shell::gtk::guard
