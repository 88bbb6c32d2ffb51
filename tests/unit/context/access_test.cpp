/*
 * Checks the command access table that the app context is built with, and the rules that decide
 * whether a call may use it. Most tests build the real table through one helper, then either
 * flatten its grants to text for comparison with a written-out list, or feed calls to the access
 * check and look at the refusal and the matching grants. One test fills in a table by hand to
 * reach window patterns and deny rules. The last two test the layer beneath: parsing a remote
 * pattern and matching a path against its glob.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "context/access.hpp"
#include "context/app_context.hpp"
#include "context/compiled.hpp"
#include "context/remote_pattern.hpp"

namespace {

using namespace parlour::context;

// The site hosts are set by the build, so expectations are assembled from these two strings and
// hold for whichever hosts are configured.
const std::string H0 = PARLOUR_TEST_SITE0_HOST;
const std::string H1 = PARLOUR_TEST_SITE1_HOST;

// Flattens a grant to one line, webview patterns first, then window patterns, then the origin. A
// grant for webview "main" from a local page becomes "webview:main local", so a failed comparison
// prints something readable.
std::string describe(const CommandGrant& g) {
  std::string out;
  for (const auto& w : g.webview_patterns) out += "webview:" + w + " ";
  for (const auto& w : g.window_patterns) out += "window:" + w + " ";
  if (std::holds_alternative<LocalOrigin>(g.origin)) return out + "local";
  return out + std::get<RemoteOrigin>(g.origin).pattern;
}

// Keeps the map's order, which is ascending by command, and the grant order inside each command. A
// list compared with the result must therefore be sorted by command name.
std::vector<std::pair<std::string, std::vector<std::string>>> describe(const std::map<std::string, std::vector<CommandGrant>>& m) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [cmd, grants] : m) {
    std::vector<std::string> list;
    for (const auto& g : grants) list.push_back(describe(g));
    out.emplace_back(cmd, list);
  }
  return out;
}

// The access table does not depend on assets here, so an empty asset table is enough to build a
// context. The table is moved out because the rest of the context is dropped on return.
CommandAccessTable real_table() {
  auto built = build_app_context(AssetTable({}, {}));
  EXPECT_TRUE(built.ok());
  return std::move(built->access);
}

// Pins the whole allowed table, so a command granted by mistake fails just as a missing one does.
// The order of grants counts too: for the portal commands the local grant comes first, then the
// second site, then the first.
TEST(AccessTable, ResolvesToTheExpectedTable) {
  const std::vector<std::string> main_local = {"webview:main local"};
  const std::vector<std::string> portal = {"webview:portal local", "webview:portal https://" + H1 + "/**",
                                           "webview:portal https://" + H0 + "/**"};
  // The rows follow the map's sorted order, which is why the listen command stands between
  // install_update and portal_diag. A new command has to be inserted at its sorted place.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"check_for_update", main_local},
      {"install_update", main_local},
      {std::string(kListenCommand), main_local},
      {"portal_diag", portal},
      {"portal_fullscreen_shortcut", portal},
      {"portal_get_status", main_local},
      {"portal_media_state", portal},
      {"portal_page_loaded", portal},
      {"portal_refresh", main_local},
      {"portal_set_bounds", main_local},
      {"portal_set_fullscreen", main_local},
      {"portal_switch_site", main_local},
      {"portal_toggle_fullscreen", main_local},
  };
  const CommandAccessTable table = real_table();
  EXPECT_EQ(describe(table.allowed), expected);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.app_commands_checked);
}

// The manifests say which commands a permission id stands for, while the allowed table says who
// was granted them. A command can thus be defined here and still be refused to all callers, as the
// unlisten command is in the case table below.
TEST(AccessTable, CarriesTheThreeManifests) {
  const CommandAccessTable table = real_table();
  ASSERT_EQ(table.manifests.size(), 3u);
  EXPECT_EQ(table.manifests[0].name, "app");
  EXPECT_EQ(table.manifests[1].name, "shell");
  EXPECT_EQ(table.manifests[2].name, "updater");

  const char* commands[] = {"check_for_update",  "install_update",        "portal_diag",
                            "portal_fullscreen_shortcut", "portal_get_status", "portal_media_state",
                            "portal_page_loaded", "portal_refresh",       "portal_set_bounds",
                            "portal_set_fullscreen", "portal_switch_site", "portal_toggle_fullscreen"};
  std::map<std::string, std::vector<std::string>> expected;
  for (std::string cmd : commands) {
    // Permission ids use hyphens where commands use underscores: portal_get_status becomes
    // allow-portal-get-status.
    std::string id = "allow-" + cmd;
    std::replace(id.begin(), id.end(), '_', '-');
    expected[id] = {cmd};
  }
  // Comparing the whole map means an extra app permission fails as well. The shell manifest is
  // only probed for two ids, so it may hold others.
  EXPECT_EQ(table.manifests[0].permissions, expected);
  EXPECT_EQ(table.manifests[1].permissions.at("allow-listen"), std::vector<std::string>{std::string(kListenCommand)});
  EXPECT_EQ(table.manifests[1].permissions.at("allow-unlisten"),
            std::vector<std::string>{std::string(kUnlistenCommand)});
  // The updater's own commands are defined but granted to nobody.
  for (const auto& [id, cmds] : table.manifests[2].permissions) {
    for (const auto& cmd : cmds) EXPECT_EQ(table.allowed.count(cmd), 0u) << cmd;
  }
  // Without this the loop above would pass on an empty manifest and prove nothing.
  EXPECT_FALSE(table.manifests[2].permissions.empty());
}

// One row of the case table: who calls what from which page, and whether it must be let through.
struct Call {
  std::string command;
  std::string webview;
  std::string url;
  bool admitted;
};

// Collects the rows first and runs them through a single loop, so admitted and refused calls are
// held to the same strict checks. Both the webview label and the page address have to fit: a
// command for main is refused to portal even on the local page, and the reverse.
TEST(CheckAccess, CaseTable) {
  const CommandAccessTable table = real_table();
  const std::string local = "app://localhost/index.html";
  const std::vector<std::string> local_commands = {
      "check_for_update", "install_update",        "portal_get_status",  "portal_refresh",
      "portal_set_bounds", "portal_set_fullscreen", "portal_switch_site", "portal_toggle_fullscreen"};
  const std::vector<std::string> portal_commands = {"portal_diag", "portal_fullscreen_shortcut", "portal_media_state",
                                                    "portal_page_loaded"};
  std::vector<Call> calls;
  for (const auto& cmd : local_commands) {
    calls.push_back({cmd, "main", local, true});
    calls.push_back({cmd, "portal", local, false});
    calls.push_back({cmd, "portal", "https://" + H0 + "/", false});
  }
  for (const auto& cmd : portal_commands) {
    calls.push_back({cmd, "portal", local, true});
    calls.push_back({cmd, "portal", "https://" + H0 + "/", true});
    calls.push_back({cmd, "portal", "https://" + H1 + "/watch?v=1#t", true});
    calls.push_back({cmd, "main", local, false});
    calls.push_back({cmd, "main", "https://" + H0 + "/", false});
  }
  const std::vector<std::pair<std::string, bool>> portal_pages = {
      {"https://" + H0 + "/", true},
      {"https://" + H0, true},
      {"https://" + H0 + "/a/b?c=d", true},
      {"https://" + H1 + "/#frag", true},
      {"https://user:pw@" + H0 + "/", true},   // user info is ignored
      {"https://" + H0 + ":443/", true},       // the default port, written out
      {"HTTPS://" + H0 + "/", true},           // scheme and host read case-insensitively
      {"http://" + H0 + "/", false},
      {"http://" + H1 + "/", false},
      {"https://www." + H0 + "/", false},
      {"https://" + H0 + ".evil.com/", false},
      {"https://" + H0 + "./", false},
      {"https://" + H0 + ":8443/", false},
      {"wss://" + H0 + "/", false},
      {"https://evil.example/?https://" + H0 + "/", false},
      {"https://evil.example/#https://" + H0 + "/", false},
      {"https://" + H0 + "@evil.example/", false},
      {"about:blank", false},
      {"data:,x", false},
      {"", false},
      {"not a url", false},
      {"app://localhost.evil/", false},
      {"app://other/", false},
  };
  for (const auto& [url, ok] : portal_pages) calls.push_back({"portal_page_loaded", "portal", url, ok});

  // The local origin is one scheme and one host with no port, while path, query and fragment are
  // free. A site page is refused here because this command has no remote grant.
  const std::vector<std::pair<std::string, bool>> main_pages = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/x/y?z#w", true},
      {"app://localhost.evil/", false},
      {"app://other/", false},
      {"app://localhost@evil/", false},
      {"app://localhost:8080/", false},
      {"app:localhost", false},
      {"apps://localhost/", false},
      {"https://localhost/", false},
      {"https://" + H0 + "/", false},
      {"about:blank", false},
      {"data:text/html,<p>", false},
  };
  for (const auto& [url, ok] : main_pages) calls.push_back({"portal_get_status", "main", url, ok});

  const std::string listen(kListenCommand), unlisten(kUnlistenCommand);
  calls.push_back({listen, "main", local, true});
  calls.push_back({listen, "portal", local, false});
  calls.push_back({listen, "portal", "https://" + H0 + "/", false});
  calls.push_back({listen, "main", "https://" + H0 + "/", false});
  // Three callers that are otherwise legitimate try commands nobody was granted. Unlisten and
  // possibly updater commands being known elsewhere makes no difference, and an empty or unknown
  // name gets the same refusal.
  for (const auto& who : {std::pair{"main", local}, std::pair{"portal", local},
                          std::pair{"portal", "https://" + H0 + "/"}}) {
    calls.push_back({unlisten, who.first, who.second, false});
    calls.push_back({"updater:check", who.first, who.second, false});
    calls.push_back({"nope", who.first, who.second, false});
    calls.push_back({"", who.first, who.second, false});
  }
  // Labels are matched whole.
  calls.push_back({"portal_get_status", "main2", local, false});
  // An empty label matches nothing, and "*" is special only inside a pattern, not when a caller
  // carries it as its label.
  calls.push_back({"portal_get_status", "", local, false});
  calls.push_back({"portal_get_status", "*", local, false});
  calls.push_back({"portal_diag", "Portal", local, false});

  for (const auto& c : calls) {
    // The window label stays "main" even for calls from the portal webview, so the outcome depends
    // on the webview label and the address.
    auto d = check_access(table, c.command, "main", c.webview, CallOrigin{c.url});
    std::string what = c.command + " from " + c.webview + " at \"" + c.url + "\"";
    if (c.admitted) {
      EXPECT_FALSE(d.refusal) << what << ": " << d.refusal.value_or("");
      // A portal command has three grants with different origins, so exactly one can fit a given
      // page. Two would mean that the origin was not compared properly.
      EXPECT_EQ(d.grants.size(), 1u) << what;
    } else {
      EXPECT_EQ(d.refusal, "Command " + c.command + " not allowed by ACL") << what;
      EXPECT_TRUE(d.grants.empty()) << what;
    }
  }
}

// The two sites have separate grants, and the caller learns which one let it in. Looking at the
// pattern text shows that the right grant was picked, not merely that one was.
TEST(CheckAccess, YieldsTheGrantThatMatched) {
  const CommandAccessTable table = real_table();
  auto d0 = check_access(table, "portal_diag", "main", "portal", CallOrigin{"https://" + H0 + "/x"});
  ASSERT_EQ(d0.grants.size(), 1u);
  EXPECT_EQ(describe(*d0.grants[0]), "webview:portal https://" + H0 + "/**");
  auto d1 = check_access(table, "portal_diag", "main", "portal", CallOrigin{"https://" + H1 + "/"});
  ASSERT_EQ(d1.grants.size(), 1u);
  EXPECT_EQ(describe(*d1.grants[0]), "webview:portal https://" + H1 + "/**");
}

TEST(CheckAccess, WindowPatternsAndDenyRules) {
  CommandAccessTable table;
  // With no webview patterns, a fitting window pattern is enough: "win-1" matches "win-*" from
  // webview "any". The origin is still required, as the remote call below shows.
  table.allowed["cmd"] = {CommandGrant{{}, {"win-*"}, LocalOrigin{}}};
  const CallOrigin local{"app://localhost/"};
  EXPECT_FALSE(check_access(table, "cmd", "win-1", "any", local).refusal);
  EXPECT_TRUE(check_access(table, "cmd", "other", "any", local).refusal);
  EXPECT_TRUE(check_access(table, "cmd", "win-1", "any", CallOrigin{"https://x.example/"}).refusal);

  // The deny entry names webview "nobody", yet the call from "any" is now refused. A deny entry
  // for a command blocks it without its own patterns being weighed, and it wins over a grant that
  // fits.
  table.denied["cmd"] = {CommandGrant{{"nobody"}, {}, LocalOrigin{}}};
  EXPECT_EQ(check_access(table, "cmd", "win-1", "any", local).refusal, "Command cmd not allowed by ACL");
}

// Patterns are held to a stricter form than page addresses: lower case only, with no port, user
// info, query, fragment, empty host label or host wildcard. An absent path becomes "/", which
// matches just the root. The error text must quote the rejected pattern.
TEST(RemotePattern, ParsesOnlySchemeHostAndPath) {
  auto p = parse_remote_pattern("https://kelo.example/**");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "kelo.example");
  EXPECT_EQ(p->path, "/**");
  EXPECT_EQ(parse_remote_pattern("https://kelo.example")->path, "/");
  for (const char* bad : {"", "kelo.example/**", "://kelo.example/", "https:///**", "https://kelo.example:443/**",
                          "https://Kelo.example/**", "https://kelo..example/", "https://kelo.example/?a",
                          "https://kelo.example/#a", "https://a@kelo.example/", "HTTPS://kelo.example/",
                          "https://*.kelo.example/"}) {
    auto r = parse_remote_pattern(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_NE(r.error().text.find(bad), std::string::npos) << r.error().text;
    }
  }
}

TEST(RemotePattern, PathGlob) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/**", "/", true},      {"/**", "/a/b/c", true}, {"/**", "", false},       {"/*", "/a", true},
      {"/*", "/a/b", false},   {"/*", "/", true},       {"/a/**", "/a/", true},   {"/a/**", "/a/b/c", true},
      {"/a/**", "/a", false},  {"/a/**", "/ab", false}, {"/a*/x", "/abc/x", true}, {"/a*/x", "/a/b/x", false},
      {"/a", "/a", true},      {"/a", "/a/", false},    {"/**/z", "/z", false},    {"/**/z", "/a/b/z", true},
  };
  for (const auto& [glob, path, match] : cases) EXPECT_EQ(path_glob_match(glob, path), match) << glob << " " << path;
}

}  // namespace
