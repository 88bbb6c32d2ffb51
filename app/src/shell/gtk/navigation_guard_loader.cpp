/*
 * Answers the signal WebKit emits before it launches a web process by pointing the context at the
 * guard's folder. The folder is looked up on the first launch that wants the guard, and that
 * result, found or not, serves every context until the process ends. A non-empty origin travels to
 * the module as its initialization user data.
 */
#include "shell/gtk/navigation_guard_loader.hpp"

#include <optional>
#include <string>

#include "common/line_writer.hpp"
#include "shell/gtk/navigation_guard.hpp"

namespace parlour::shell::gtk {

namespace {

// The executable's own folder: what was built and shipped with it, never a
// path taken from the environment or the working directory.
std::optional<std::string> guard_directory() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  gchar* exe_dir = g_path_get_dirname(exe);
  gchar* dir = g_build_filename(exe_dir, guard::kModuleFolder, nullptr);
  g_free(exe_dir);
  gchar* module = g_build_filename(dir, guard::kModuleFile, nullptr);
  std::optional<std::string> found;
  // The string copies dir, which is freed below; without a regular file there, found stays empty
  // and the caller warns.
  if (g_file_test(module, G_FILE_TEST_IS_REGULAR)) found = dir;
  g_free(module);
  g_free(dir);
  g_free(exe);
  return found;
}

// One per hooked context, owned by the signal closure, whose destroy notify deletes it.
struct Loader {
  std::function<bool()> wanted;
  std::string local_origin;
};

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* loader = static_cast<Loader*>(data);
  // Asked first, so an unwanted launch neither looks up the folder nor uses up the single warning.
  if (!loader->wanted()) return;
  static const std::optional<std::string> directory = guard_directory();
  static bool warned = false;
  if (directory) {
    webkit_web_context_set_web_extensions_directory(context, directory->c_str());
    if (!loader->local_origin.empty())
      webkit_web_context_set_web_extensions_initialization_user_data(
          context, g_variant_new_string(loader->local_origin.c_str()));
  } else if (!warned) {
    warned = true;
    stderr_lines().write("Navigation guard " + std::string(guard::kModuleFolder) + "/" + guard::kModuleFile +
                         " is missing beside the program; navigations are refused at their response only.");
  }
}

}  // namespace

void load_navigation_guard(WebKitWebContext* context, std::function<bool()> wanted, std::string_view local_origin) {
  g_signal_connect_data(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                        new Loader{std::move(wanted), std::string(local_origin)},
                        [](gpointer data, GClosure*) { delete static_cast<Loader*>(data); }, GConnectFlags(0));
}

}  // namespace parlour::shell::gtk
