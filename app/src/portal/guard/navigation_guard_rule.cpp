// The portal's navigation filter as the web process's rule.
#include "portal/navigation.hpp"
#include "shell/gtk/extension/guard_rule.hpp"

namespace parlour::shell::gtk::guard {

bool admits(const std::string& url) { return portal::is_approved_navigation(url); }

}  // namespace parlour::shell::gtk::guard
