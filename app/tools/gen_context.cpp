// Build-time generator: reads the application configuration, the permission
// manifests and the capability sets, checks them, resolves the access table
// and writes both as C++ values (compiled_values()).
//
//   gen_context <out.cpp> <parlour.conf.json> <capabilities-dir>
//               --site0=<host> --site1=<host> --endpoint=<url or empty> --pubkey=<base64 or empty>

#include <sodium.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "context/remote_pattern.hpp"
#include "tool_util.hpp"

namespace {

using parlour::tools::cpp_literal;
using parlour::tools::ToolError;
using Json = nlohmann::ordered_json;

Json read_json(const std::string& path) {
  try {
    return Json::parse(parlour::tools::read_file(path));
  } catch (const Json::exception& e) {
    throw ToolError(path + ": " + e.what());
  }
}

const Json& member(const Json& obj, const std::string& key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) throw ToolError(where + ": missing \"" + key + "\"");
  return obj.at(key);
}

std::string text(const Json& obj, const std::string& key, const std::string& where) {
  const Json& v = member(obj, key, where);
  if (!v.is_string() || v.get<std::string>().empty()) throw ToolError(where + ": \"" + key + "\" must be a non-empty string");
  return v.get<std::string>();
}

std::vector<std::string> texts(const Json& obj, const std::string& key, const std::string& where) {
  const Json& v = member(obj, key, where);
  if (!v.is_array()) throw ToolError(where + ": \"" + key + "\" must be an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw ToolError(where + ": \"" + key + "\" must be an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

void require_null(const Json& obj, const std::string& key, const std::string& where) {
  if (!member(obj, key, where).is_null()) throw ToolError(where + ": \"" + key + "\" must be null (not supported)");
}

void require_keys(const Json& obj, std::initializer_list<const char*> keys, const std::string& where) {
  if (!obj.is_object()) throw ToolError(where + " must be an object");
  for (const auto& [k, v] : obj.items()) {
    bool known = false;
    for (const char* key : keys) known = known || k == key;
    if (!known) throw ToolError(where + ": unknown key \"" + k + "\"");
  }
}

// Four dot-separated lower-case labels, each a valid GApplication element.
void check_identifier(const std::string& id) {
  int labels = 0;
  std::size_t start = 0;
  while (true) {
    auto dot = id.find('.', start);
    std::string label = id.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || (label[0] >= '0' && label[0] <= '9')) throw ToolError("identifier \"" + id + "\": bad label");
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
        throw ToolError("identifier \"" + id + "\": labels must be lower-case");
      }
    }
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels != 4 || id.size() > 255) throw ToolError("identifier \"" + id + "\" must have four labels");
}

std::string base64_decode(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw ToolError("pubkey is not Base64");
  }
  out.resize(len);
  return out;
}

// The whole text of a minisign public-key file: a comment line and a key
// line that holds "Ed", the key id and the 32-byte key.
void check_pubkey(const std::string& pubkey) {
  if (pubkey.size() != 152) throw ToolError("pubkey must be 152 Base64 characters, has " + std::to_string(pubkey.size()));
  std::string file = base64_decode(pubkey);
  auto nl = file.find('\n');
  if (nl == std::string::npos || file.rfind("untrusted comment: ", 0) != 0) {
    throw ToolError("pubkey is not a minisign public-key file (no comment line)");
  }
  std::string key_line = file.substr(nl + 1);
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  std::string key = base64_decode(key_line);
  if (key.size() != 42 || key.compare(0, 2, "Ed") != 0) throw ToolError("pubkey's key line is not a minisign Ed25519 key");
}

struct Grant {
  std::vector<std::string> webviews, windows;
  bool local = false;
  std::string pattern;
};

struct Manifest {
  std::string name;
  std::map<std::string, std::vector<std::string>> permissions;
};

std::string substitute_sites(const std::string& pattern, const std::string& site0, const std::string& site1) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 2, "${") == 0) {
      auto end = pattern.find('}', i);
      std::string token = end == std::string::npos ? pattern.substr(i) : pattern.substr(i + 2, end - i - 2);
      if (token == "site0") out += site0;
      else if (token == "site1") out += site1;
      else throw ToolError("unknown token in address pattern \"" + pattern + "\"");
      i = end + 1;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string cpp_strings(const std::vector<std::string>& v) {
  std::string out = "{";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + cpp_literal(v[i]);
  return out + "}";
}

int run(int argc, char** argv) {
  if (argc != 8) throw ToolError("usage: gen_context <out.cpp> <conf.json> <capabilities-dir> --site0= --site1= --endpoint= --pubkey=");
  const std::string out_path = argv[1], conf_path = argv[2], cap_dir = argv[3];
  std::map<std::string, std::string> opts;
  for (int i = 4; i < 8; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) throw ToolError("bad option " + a);
    opts[a.substr(2, eq - 2)] = a.substr(eq + 1);
  }
  for (const char* site : {"site0", "site1"}) {
    if (!parlour::tools::valid_host(opts[site])) throw ToolError(std::string(site) + ": not a plain lower-case host name: \"" + opts[site] + "\"");
  }

  const Json conf = read_json(conf_path);
  const std::string& where = conf_path;
  require_keys(conf, {"productName", "mainProgramName", "version", "identifier", "app", "build", "package", "plugins"}, where);
  const Json& app = member(conf, "app", where);
  require_keys(app, {"windows", "globalScriptObject", "contentSecurityPolicy", "developmentContentSecurityPolicy", "capabilities"}, where + " app");
  if (!member(app, "windows", where).is_array() || !app.at("windows").empty()) {
    throw ToolError(where + ": app.windows must be empty; the setup step creates the window");
  }
  require_null(app, "contentSecurityPolicy", where);
  require_null(app, "developmentContentSecurityPolicy", where);
  const Json& global_script = member(app, "globalScriptObject", where);
  if (!global_script.is_boolean()) throw ToolError(where + ": app.globalScriptObject must be a boolean");
  const Json& build = member(conf, "build", where);
  require_keys(build, {"frontend", "developmentServer", "beforeBuildCommand", "beforeDevelopmentCommand"}, where + " build");
  require_null(build, "developmentServer", where);
  require_null(build, "beforeBuildCommand", where);
  require_null(build, "beforeDevelopmentCommand", where);
  const Json& package = member(conf, "package", where);
  require_keys(package, {"name", "authors", "description"}, where + " package");

  const std::string identifier = text(conf, "identifier", where);
  check_identifier(identifier);

  const Json& plugins = member(conf, "plugins", where);
  require_keys(plugins, {"updater"}, where + " plugins");
  const Json& updater = member(plugins, "updater", where);
  require_keys(updater, {"endpoints", "pubkey", "requireSignedVersion"}, where + " plugins.updater");
  std::vector<std::string> endpoints = texts(updater, "endpoints", where + " plugins.updater");
  std::string pubkey = text(updater, "pubkey", where + " plugins.updater");
  if (!opts["endpoint"].empty()) endpoints = {opts["endpoint"]};
  if (!opts["pubkey"].empty()) pubkey = opts["pubkey"];
  if (endpoints.size() != 1 || endpoints[0].rfind("https://", 0) != 0) {
    throw ToolError("the updater needs exactly one https:// endpoint");
  }
  check_pubkey(pubkey);
  const Json& require_signed = member(updater, "requireSignedVersion", where);
  if (!require_signed.is_boolean()) throw ToolError(where + ": requireSignedVersion must be a boolean");

  // Permission manifests: the program's own, then the shell's and the updater's.
  std::vector<Manifest> manifests;
  {
    const std::string path = cap_dir + "/manifests/app.json";
    Json j = read_json(path);
    Manifest m{text(j, "name", path), {}};
    for (const auto& cmd : texts(j, "commands", path)) {
      std::string id = "allow-" + cmd;
      for (auto& c : id) c = c == '_' ? '-' : c;
      if (!m.permissions.emplace(id, std::vector<std::string>{cmd}).second) throw ToolError(path + ": command named twice: " + cmd);
    }
    manifests.push_back(std::move(m));
  }
  for (const char* name : {"shell", "updater"}) {
    const std::string path = cap_dir + "/manifests/" + name + ".json";
    Json j = read_json(path);
    Manifest m{text(j, "name", path), {}};
    for (const auto& [id, cmds] : member(j, "permissions", path).items()) m.permissions[id] = texts(j["permissions"], id, path);
    manifests.push_back(std::move(m));
  }
  auto resolve = [&](const std::string& ref) -> const std::vector<std::string>& {
    auto colon = ref.find(':');
    std::string manifest = colon == std::string::npos ? manifests[0].name : ref.substr(0, colon);
    std::string id = colon == std::string::npos ? ref : ref.substr(colon + 1);
    for (const auto& m : manifests) {
      if (m.name != manifest) continue;
      auto it = m.permissions.find(id);
      if (it != m.permissions.end()) return it->second;
    }
    throw ToolError("unknown permission \"" + ref + "\"");
  };

  // Resolution: capability order, then permission order, then command; per
  // command first the local grant, then one per remote pattern in order.
  std::map<std::string, std::vector<Grant>> allowed;
  for (const auto& cap_name : texts(app, "capabilities", where)) {
    const std::string path = cap_dir + "/" + cap_name + ".json";
    Json cap = read_json(path);
    require_keys(cap, {"identifier", "description", "webviews", "windows", "local", "remote", "permissions"}, path);
    if (text(cap, "identifier", path) != cap_name) throw ToolError(path + ": identifier is not \"" + cap_name + "\"");
    Grant base;
    base.webviews = texts(cap, "webviews", path);
    base.windows = texts(cap, "windows", path);
    for (const auto& label : base.webviews) if (label.empty()) throw ToolError(path + ": empty web-view label");
    const Json& local = member(cap, "local", path);
    if (!local.is_boolean()) throw ToolError(path + ": \"local\" must be a boolean");
    std::vector<std::string> patterns;
    for (const auto& raw : texts(cap, "remote", path)) {
      std::string pattern = substitute_sites(raw, opts["site0"], opts["site1"]);
      auto parsed = parlour::context::parse_remote_pattern(pattern);
      if (!parsed) throw ToolError(path + ": " + parsed.error().text);
      patterns.push_back(pattern);
    }
    for (const auto& ref : texts(cap, "permissions", path)) {
      for (const auto& cmd : resolve(ref)) {
        auto& list = allowed[cmd];
        if (local.get<bool>()) {
          Grant g = base;
          g.local = true;
          list.push_back(g);
        }
        for (const auto& pattern : patterns) {
          Grant g = base;
          g.pattern = pattern;
          list.push_back(g);
        }
      }
    }
  }

  std::ostringstream cpp;
  cpp << "// Generated by gen_context from the configuration and the capability files; do not edit.\n"
         "#include \"context/compiled.hpp\"\n\nnamespace parlour::context {\n\nCompiledValues compiled_values() {\n"
         "  CompiledValues v;\n";
  cpp << "  v.product_name = " << cpp_literal(text(conf, "productName", where)) << ";\n";
  cpp << "  v.main_program_name = " << cpp_literal(text(conf, "mainProgramName", where)) << ";\n";
  cpp << "  v.version = " << cpp_literal(text(conf, "version", where)) << ";\n";
  cpp << "  v.identifier = " << cpp_literal(identifier) << ";\n";
  cpp << "  v.capabilities = " << cpp_strings(texts(app, "capabilities", where)) << ";\n";
  cpp << "  v.frontend_dist = " << cpp_literal(text(build, "frontend", where)) << ";\n";
  cpp << "  v.global_script_object = " << (global_script.get<bool>() ? "true" : "false") << ";\n";
  cpp << "  v.updater_plugin = \"updater\";\n";
  cpp << "  v.updater_endpoints = " << cpp_strings(endpoints) << ";\n";
  cpp << "  v.updater_pubkey = " << cpp_literal(pubkey) << ";\n";
  cpp << "  v.require_signed_version = " << (require_signed.get<bool>() ? "true" : "false") << ";\n";
  cpp << "  v.package_name = " << cpp_literal(text(package, "name", where)) << ";\n";
  cpp << "  v.authors = " << cpp_literal(text(package, "authors", where)) << ";\n";
  cpp << "  v.description = " << cpp_literal(text(package, "description", where)) << ";\n";
  for (const auto& m : manifests) {
    cpp << "  v.manifests.push_back({" << cpp_literal(m.name) << ", {\n";
    for (const auto& [id, cmds] : m.permissions) cpp << "      {" << cpp_literal(id) << ", " << cpp_strings(cmds) << "},\n";
    cpp << "  }});\n";
  }
  for (const auto& [cmd, grants] : allowed) {
    cpp << "  v.allowed[" << cpp_literal(cmd) << "] = {\n";
    for (const auto& g : grants) {
      cpp << "      CommandGrant{" << cpp_strings(g.webviews) << ", " << cpp_strings(g.windows) << ", ";
      if (g.local) cpp << "LocalOrigin{}";
      else cpp << "RemoteOrigin{" << cpp_literal(g.pattern) << "}";
      cpp << "},\n";
    }
    cpp << "  };\n";
  }
  cpp << "  return v;\n}\n\n}  // namespace parlour::context\n";
  parlour::tools::write_if_different(out_path, cpp.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return parlour::tools::run_tool("gen_context", argc, argv, run); }
