// The build-time generators, run on altered copies of the real inputs.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct ToolRun {
  int exit_code;
  std::string err;
  std::string out;  // the generated file
};

// Wraps a word in single quotes for the shell that std::system starts, where nothing inside them
// is special. An embedded quote closes the string, adds an escaped quote and opens it again, so
// a'b becomes 'a'\''b'. Arguments here hold &, ?, $, spaces and quotes, which the shell would
// otherwise act on.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Owns one temporary directory for its lifetime: the constructor makes it and the destructor
// removes it with everything in it. The inputs a test writes, the generated file and the captured
// error text all lie there.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ctx-gen-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

  // Runs the tool as: tool, output path, then args in the order given, with stderr sent to
  // err.txt. The output path is thus the first argument of both generators.
  ToolRun run(const std::string& tool, const std::vector<std::string>& args) const {
    std::string cmd = quote(tool) + " " + quote((dir_ / "out.cpp").string());
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " 2>" + quote((dir_ / "err.txt").string());
    int status = std::system(cmd.c_str());
    // A status that is not a normal exit becomes -1, so it can't be mistaken for a refusal, which
    // the tests expect to be 1. A file that can't be read counts as empty text.
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ctx_test::read_file((dir_ / "err.txt").string()).value_or(""),
          ctx_test::read_file((dir_ / "out.cpp").string()).value_or("")};
    // A Scratch may run a tool several times. Without this removal, a run that writes nothing
    // would seem to have produced the file of the run before. err.txt needs no such step, since
    // the redirection truncates it.
    fs::remove(dir_ / "out.cpp");
    return r;
  }

 private:
  fs::path dir_;
};

// A copy of the configuration and the capability files, with one change.
struct ContextInputs {
  Scratch scratch;
  Json conf = Json::parse(*ctx_test::read_file(PARLOUR_CONF_PATH));
  // The keys keep any subdirectory, and run() writes each document back under the same key, so a
  // change made here reaches the tool at the path where the original stood.
  std::map<std::string, Json> caps;  // relative path -> document

  ContextInputs() {
    fs::path src = fs::path(PARLOUR_CONF_PATH).parent_path() / "capabilities";
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      if (e.path().extension() == ".json") {
        caps[fs::relative(e.path(), src).string()] = Json::parse(*ctx_test::read_file(e.path().string()));
      }
    }
  }

  // Writes the possibly changed documents into the scratch directory and runs the context
  // generator on them. Each option has the form name=value and replaces one of the defaults below.
  ToolRun run(std::vector<std::string> options = {}) {
    // An ofstream doesn't create directories, so both levels must exist first. Only manifests is
    // made, so a document in another subdirectory would not be written.
    fs::create_directories(scratch.dir() / "capabilities" / "manifests");
    std::ofstream(scratch.dir() / "conf.json") << conf.dump(2);
    for (const auto& [rel, doc] : caps) std::ofstream(scratch.dir() / "capabilities" / rel) << doc.dump(2);
    std::map<std::string, std::string> opts = {
        {"site0", "kelo.example"}, {"site1", "orvex.example"}, {"endpoint", ""}, {"pubkey", ""}};
    for (const auto& o : options) opts[o.substr(0, o.find('='))] = o.substr(o.find('=') + 1);
    std::vector<std::string> args = {(scratch.dir() / "conf.json").string(), (scratch.dir() / "capabilities").string()};
    // Only these four names are passed on, in this order, and they are passed even when their
    // value is empty. A new option needs an entry here as well as in the defaults.
    for (const char* k : {"site0", "site1", "endpoint", "pubkey"}) args.push_back("--" + std::string(k) + "=" + opts[k]);
    return scratch.run(PARLOUR_GEN_CONTEXT, args);
  }
};

TEST(GenContext, TheRealInputsResolveWithTheHostsAndOverridesGiven) {
  ContextInputs in;
  const std::string endpoint = "https://127.0.0.1:8443/parlour/?action=updater&target=windows";
  ToolRun r = in.run({"site0=a.test", "site1=b.test", "endpoint=" + endpoint});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto b = r.out.find("RemoteOrigin{\"https://b.test/**\"}");
  auto a = r.out.find("RemoteOrigin{\"https://a.test/**\"}");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(b, a) << "entry 1's pattern comes first";
  EXPECT_NE(r.out.find("{\"" + endpoint + "\"}"), std::string::npos);
  // The tool was given a.test in place of this default host, so finding it would mean that a name
  // came from somewhere other than the options.
  EXPECT_EQ(r.out.find("kelo.example"), std::string::npos);
  EXPECT_EQ(r.out.find("updates.lanternparlour.example"), std::string::npos);
}

TEST(GenContext, RefusesInputsThatBreakTheConfiguration) {
  // Taken from the unchanged configuration so that the short-key case is one character away from
  // the real value. The two other key cases are 152 characters long (152, and 150 plus "=="), so
  // they get past the length check and fail on their content.
  const std::string pubkey = ContextInputs().conf["plugins"]["updater"]["pubkey"];
  struct Case {
    const char* what;
    // Called for every case, and calling an empty std::function throws. Cases that only alter
    // options therefore pass a lambda that does nothing.
    std::function<void(ContextInputs&)> change;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"unknown permission", [](ContextInputs& c) { c.caps["default.json"]["permissions"].push_back("allow-nothing"); },
       {}, "unknown permission \"allow-nothing\""},
      {"unknown manifest", [](ContextInputs& c) { c.caps["default.json"]["permissions"].push_back("other:allow-x"); },
       {}, "unknown permission"},
      {"a window in the configuration", [](ContextInputs& c) { c.conf["app"]["windows"].push_back(Json::object()); },
       {}, "app.windows must be empty"},
      {"a content-security policy", [](ContextInputs& c) { c.conf["app"]["contentSecurityPolicy"] = "default-src 'self'"; },
       {}, "contentSecurityPolicy"},
      {"an unknown key", [](ContextInputs& c) { c.conf["extra"] = 1; }, {}, "unknown key \"extra\""},
      {"an updater key beyond the three", [](ContextInputs& c) { c.conf["plugins"]["updater"]["installMode"] = "quiet"; },
       {}, "unknown key \"installMode\""},
      {"short pubkey", [&](ContextInputs& c) { c.conf["plugins"]["updater"]["pubkey"] = pubkey.substr(1); }, {}, "152"},
      {"pubkey that is no key file", [](ContextInputs& c) { c.conf["plugins"]["updater"]["pubkey"] = std::string(152, 'A'); },
       {}, "not a minisign public-key file"},
      {"pubkey override that is no key file", [](ContextInputs&) {}, {"pubkey=" + std::string(150, 'Q') + "=="},
       "not a minisign public-key file"},
      {"upper-case identifier", [](ContextInputs& c) { c.conf["identifier"] = "example.Lanternparlour.vesksparlour.desktop"; },
       {}, "lower-case"},
      {"three-label identifier", [](ContextInputs& c) { c.conf["identifier"] = "example.lanternparlour.vesksparlour"; },
       {}, "four labels"},
      {"plain-http endpoint", [](ContextInputs&) {}, {"endpoint=http://updates.example/parlour/"}, "https://"},
      {"two endpoints", [](ContextInputs& c) { c.conf["plugins"]["updater"]["endpoints"].push_back("https://b.example/"); },
       {}, "exactly one"},
      {"unknown token", [](ContextInputs& c) { c.caps["portal.json"]["remote"].push_back("https://${site2}/**"); }, {},
       "unknown token"},
      {"pattern with a port", [](ContextInputs& c) { c.caps["portal.json"]["remote"].push_back("https://${site0}:8443/**"); },
       {}, "a port is not allowed"},
      {"host that is not a DNS name", [](ContextInputs&) {}, {"site0=Kelo.example"}, "not a plain lower-case host name"},
      {"capability under another name", [](ContextInputs& c) { c.caps["portal.json"]["identifier"] = "other"; }, {},
       "identifier is not \"portal\""},
      {"missing capability file", [](ContextInputs& c) { c.conf["app"]["capabilities"].push_back("absent"); }, {},
       "cannot read"},
  };
  for (const auto& c : cases) {
    // Fresh inputs for each case, so that one change can't cause or hide the refusal of the next.
    ContextInputs in;
    c.change(in);
    ToolRun r = in.run(c.options);
    // Exactly 1 is a refusal by the tool; a shell that can't find the program gives 127.
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// The first stream of a generated asset file, decoded.
std::string first_stream(const std::string& cpp) {
  auto at = cpp.find("kStored0[] = {");
  EXPECT_NE(at, std::string::npos);
  // The search text is 14 characters long, so at + 14 is just past the opening brace, and the
  // length stops before the closing one.
  std::istringstream in(cpp.substr(at + 14, cpp.find('}', at) - at - 14));
  std::string bytes;
  for (std::string num; std::getline(in, num, ',');) {
    // A comma after the last number leaves a piece with only white space, on which stoi would
    // throw. The numbers are read as decimal.
    if (num.find_first_of("0123456789") != std::string::npos) bytes += static_cast<char>(std::stoi(num));
  }
  // The decoded stream must fit in these 64 KiB, or the decoder doesn't report success. size holds
  // the capacity before the call and the decoded length after it.
  std::string out(1 << 16, '\0');
  std::size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(EmbedFrontend, ReplacesTheTwoSiteTokensAndNothingElse) {
  Scratch s;
  // One token occurs twice, one only resembles a site token, and the CR LF at the end shows that
  // line endings are kept.
  const std::string text = "a @PARLOUR_SITE0_NAME@|@PARLOUR_SITE1_NAME@|@PARLOUR_SITE0_NAME@ @PARLOUR_SITE0_HOST@ @x@\r\n";
  std::ofstream(s.dir() / "app.js") << text;
  ToolRun r = s.run(PARLOUR_EMBED_FRONTEND, {"Kelo.example", "orvex.example", "app.js=" + (s.dir() / "app.js").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(first_stream(r.out), "a Kelo.example|orvex.example|Kelo.example @PARLOUR_SITE0_HOST@ @x@\r\n");
}

TEST(EmbedFrontend, RefusesNamesThatWouldChangeScriptText) {
  Scratch s;
  std::ofstream(s.dir() / "app.js") << "x";
  // The empty name still reaches the tool as an argument, because quote() turns it into ''.
  for (const char* bad : {"a\"b", "a'b", "a b", "", "<x>"}) {
    ToolRun r = s.run(PARLOUR_EMBED_FRONTEND, {bad, "orvex.example", "app.js=" + (s.dir() / "app.js").string()});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.err.find("not a plain site display name"), std::string::npos) << r.err;
  }
  // Both names are acceptable here, so the refusal can only come from the file that doesn't exist.
  ToolRun missing = s.run(PARLOUR_EMBED_FRONTEND, {"A", "b", "app.js=" + (s.dir() / "nope.js").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
