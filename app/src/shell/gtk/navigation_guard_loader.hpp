// Loads the navigation guard module into the web processes of a context.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace parlour::shell::gtk {

// From now on each new web process of `context` loads the guard, if
// `wanted()` says so when it starts. The module is taken from the folder of
// the running executable only; without it the views' response check is the
// only line, and standard error says so once. With a `local_origin`, the
// guard admits no main-frame document of the context off that origin (the
// local page's context); without, it applies the portal's filter.
void load_navigation_guard(WebKitWebContext* context, std::function<bool()> wanted,
                           std::string_view local_origin = {});

}  // namespace parlour::shell::gtk
