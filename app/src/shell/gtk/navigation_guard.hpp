// The navigation filter's first line, in the web process: a WebKit web
// process extension (its own module, shipped next to the program) refuses a
// main-frame document request before it is sent, the first one and each
// redirect's, and tells the view it did. These names are shared by the
// module and the views.
#pragma once

#include <string_view>

namespace parlour::shell::gtk::guard {

// The module's folder beside the running executable, and its file there.
// WebKit loads every module of the folder, so it holds this one alone.
inline constexpr const char* kModuleFolder = "web-extensions";
inline constexpr const char* kModuleFile = "parlour-navigation-guard.so";

// From a page to its view when a request was refused; parameter: the refused
// address as a string.
inline constexpr const char* kRefusedMessage = "parlour.navigation-refused";

// From a page to its view when a new document has been parsed (DOMContentLoaded,
// before the load finishes); a page taken back from the back-forward cache
// sends none.
inline constexpr const char* kDocumentMessage = "parlour.document-loaded";

// A refused request is pointed here instead. Nothing serves this scheme, so
// the engine fails the load at once: nothing is sent and nothing commits,
// and the current page stays.
inline constexpr const char* kRefusedScheme = "parlour-refused";
inline constexpr const char* kRefusedTarget = "parlour-refused:navigation";

// Whether `uri` (as the engine writes it) lies on `origin` ("scheme://host",
// no trailing slash): the origin itself, or followed by a path, query or
// fragment. Another port, user information or a longer host is not.
constexpr bool on_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

}  // namespace parlour::shell::gtk::guard
