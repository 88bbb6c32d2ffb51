/*
 * Checks the application context built at start-up: the compiled settings and package info, the
 * updater's public key, the window icon, and the report written when a build fails. Tests of the
 * normal result go through built(); failure tests change one thing in a fresh compiled_values()
 * and pass it to build_app_context_with(). Reports travel through a line queue to standard error,
 * so a test that captures the stream calls flush_standard_lines() before it reads the capture.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>

#include "common/line_writer.hpp"
#include "context/build_context.hpp"
#include "test_util.hpp"

namespace {

using namespace parlour::context;

// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// context can't do.
AppContext built() {
  auto r = build_app_context(generated_asset_table());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return std::move(r.value());
}

// Looks the value up in the configuration file on disk by JSON pointer, such as
// "/plugins/updater/pubkey". A path that doesn't exist, or a value that isn't a string, throws and
// so fails the calling test.
std::string conf_value(const char* pointer) {
  auto text = ctx_test::read_file(PARLOUR_CONF_PATH);
  EXPECT_TRUE(text);
  return nlohmann::json::parse(*text).at(nlohmann::json::json_pointer(pointer)).get<std::string>();
}

TEST(AppContextConfig, CompiledValues) {
  const AppContext c = built();
  EXPECT_EQ(c.config.product_name, "Vesk's Parlour");
  EXPECT_EQ(c.config.main_binary_name, "Vesk's Parlour");
  EXPECT_EQ(c.config.version, "3.1.4");
  EXPECT_EQ(c.config.capabilities, (std::vector<std::string>{"default", "portal"}));
  EXPECT_EQ(c.config.frontend_dist, "../frontend");
  EXPECT_TRUE(c.config.global_script_object);
  ASSERT_TRUE(c.assets);
  EXPECT_TRUE(c.assets->get("/index.html"));
}

TEST(AppContextConfig, IdentifierIsAValidApplicationIdOfFourLowerCaseLabels) {
  const std::string id = built().config.identifier;
  EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  // Three dots make four labels. The prefix checked below already holds all three, so the last
  // label is free to vary.
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 3) << id;
  EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << id;
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(id.rfind("example.lanternparlour.vesksparlour.", 0), 0u) << id;
}

TEST(AppContextConfig, UpdaterSettingsDumpExactlyInKeyOrder) {
  const AppContext c = built();
  // A build may override the endpoint and the key separately; an empty macro selects the default
  // for that one only.
  std::string endpoint = PARLOUR_TEST_UPDATE_ENDPOINT;
  if (endpoint.empty()) endpoint = "https://updates.lanternparlour.example/parlour/?action=updater&target=windows";
  std::string pubkey = PARLOUR_TEST_UPDATE_PUBKEY;
  if (pubkey.empty()) pubkey = conf_value("/plugins/updater/pubkey");
  // Comparing the dumped text, not the parsed values, also pins the key order and rules out extra
  // keys.
  EXPECT_EQ(c.config.plugins.dump(), "{\"updater\":{\"endpoints\":[\"" + endpoint + "\"],\"pubkey\":\"" + pubkey +
                                         "\",\"requireSignedVersion\":true}}");
  // The comment line is 39 characters of prefix, 16 hex digits and a newline, 56 bytes; the key
  // line is 42 bytes as 56 Base64 characters plus a newline, 57. Those 113 bytes encode to 38
  // groups of 4, or 152 characters.
  EXPECT_EQ(pubkey.size(), 152u);
}

TEST(AppContextConfig, PubkeyIsAWholeMinisignPublicKeyFile) {
  const std::string pubkey = built().config.plugins["updater"]["pubkey"].get<std::string>();
  // There are two layers of Base64: the setting encodes the whole file, and the file's second line
  // encodes the key itself.
  auto file = ctx_test::openssl_unb64(pubkey);
  ASSERT_TRUE(file);
  ASSERT_EQ(std::count(file->begin(), file->end(), '\n'), 2) << *file;
  ASSERT_EQ(file->back(), '\n');
  const std::string comment = file->substr(0, file->find('\n'));
  // The 2 taken off stands for the newline after the comment and the one ending the file: 113 - 55
  // - 2 leaves the 56 key characters.
  const std::string key_line = file->substr(comment.size() + 1, file->size() - comment.size() - 2);
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
  auto key = ctx_test::openssl_unb64(key_line);
  ASSERT_TRUE(key);
  // 2 bytes of algorithm tag, 8 of key id and 32 of Ed25519 public key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // minisign shows the key id as the little-endian number in upper-case hex
  char id[17];
  unsigned long long value = 0;
  // Starts from the id's last byte so that it ends up highest: id bytes A0 A1 ... A7 would print
  // as A7A6A5A4A3A2A1A0.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>((*key)[2 + i]);
  std::snprintf(id, sizeof id, "%016llX", value);
  EXPECT_EQ(comment.substr(prefix.size()), id);
}

TEST(AppPackageInfo, RunningVersionIsExactly314) {
  const AppContext c = built();
  EXPECT_EQ(c.package_info.version, (SemVer{3, 1, 4, "", ""}));
  EXPECT_EQ(c.package_info.name, "Vesk's Parlour");
  EXPECT_EQ(c.package_info.authors, "LanternParlour");
  EXPECT_EQ(c.package_info.package_name, "lanternparlour-windows");
  const std::string& d = c.package_info.description;
  EXPECT_NE(d.find("VesksParlour"), std::string::npos);
  EXPECT_NE(d.find("Windows"), std::string::npos);
  EXPECT_NE(d.find("prototype"), std::string::npos);
  EXPECT_EQ(d.find('\n'), std::string::npos);
  EXPECT_TRUE(c.global_scripts.empty() || c.global_scripts.size() == 2);
}

TEST(BuildAppContext, AVersionThatIsNotSemverFailsWithAReport) {
  // A missing patch number, a leading zero, a plus sign with no build metadata, a leading "v", and
  // no text at all.
  for (const char* bad : {"3.1", "03.1.4", "3.1.4+", "v3.1.4", ""}) {
    CompiledValues values = compiled_values();
    values.version = bad;
    testing::internal::CaptureStderr();
    auto r = build_app_context_with(generated_asset_table(), values, embedded_icon_group());
    parlour::flush_standard_lines();  // the report goes through the line queue
    // The capture ends here, so a line still queued would miss err and go to the real standard
    // error.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_NE(err.find(std::string("invalid version \"") + bad + "\""), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The report goes through the line queue: a reader that stops reading
// neither blocks the start-up thread nor loses the line (here standard error
// is a full pipe that is read only once the build has failed).
TEST(BuildAppContext, TheReportWaitsForAReaderThatStoppedReading) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Non-blocking, so the fill loop below ends with a failed write once the pipe is full; a
  // blocking write would hang the test, since nobody reads yet.
  ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  const std::string fill(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = write(p[1], fill.data(), fill.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_GT(filled, 0u);
  // Sends out lines queued earlier while standard error is still the real one; in the pipe they
  // would be taken for part of the report.
  parlour::flush_standard_lines();
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(p[1], STDERR_FILENO), 0);
  CompiledValues values = compiled_values();
  values.version = "not-a-version";
  auto r = build_app_context_with(generated_asset_table(), values, embedded_icon_group());
  // Now the reader comes back.
  std::string out;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The filler has no newline, so a final newline beyond the filled bytes can only come from the
  // report.
  auto whole = [&] { return out.size() > filled && out.back() == '\n'; };
  while (!whole() && std::chrono::steady_clock::now() < deadline) {
    // The short poll timeout lets the loop look at its deadline even when no data arrives.
    pollfd in{p[0], POLLIN, 0};
    if (poll(&in, 1, 100) > 0) {
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Restored before the assertions, because a failing ASSERT returns from the test and would leave
  // standard error on the pipe.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(p[0]);
  close(p[1]);
  EXPECT_FALSE(r.ok());
  ASSERT_TRUE(whole()) << "the report never arrived";
  const std::string line = out.substr(filled);
  EXPECT_EQ(line.rfind("failed to build the application context: invalid version \"not-a-version\": ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

TEST(BuildAppContext, APatternThatDoesNotParseFailsWithAReport) {
  CompiledValues values = compiled_values();
  // The version stays as compiled, so this added pattern, with a space in its host, is the only
  // change that can make the build fail.
  values.allowed["portal_diag"].push_back(CommandGrant{{"portal"}, {}, RemoteOrigin{"https://bad host/**"}});
  testing::internal::CaptureStderr();
  auto r = build_app_context_with(generated_asset_table(), values, embedded_icon_group());
  parlour::flush_standard_lines();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(err.find("https://bad host/**"), std::string::npos) << err;
}

TEST(DefaultWindowIcon, TheRealEmbeddedIconLoadsAt32x32) {
  testing::internal::CaptureStderr();
  const AppContext c = built();
  parlour::flush_standard_lines();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32);
  EXPECT_EQ(c.default_window_icon->height, 32);
  // 32 x 32 pixels of 4 bytes each.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // Not a blank image: the artwork has opaque and transparent pixels.
  bool opaque = false, clear = false;
  // Alpha is the fourth byte of each RGBA pixel, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < 4096; i += 4) {
    opaque = opaque || c.default_window_icon->rgba[i] == 255;
    clear = clear || c.default_window_icon->rgba[i] == 0;
  }
  EXPECT_TRUE(opaque && clear);
}

TEST(DefaultWindowIcon, EmbeddedGroupHasTheSevenSquareRgbaImages) {
  auto group = embedded_icon_group();
  ASSERT_EQ(group.size(), 7u);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(group[i].size, sizes[i]);
    auto file = ctx_test::read_file(std::string(PARLOUR_ICON_DIR) + "/icon-" + std::to_string(sizes[i]) + ".png");
    ASSERT_TRUE(file);
    EXPECT_EQ(group[i].png, *file);
    ASSERT_GT(file->size(), 26u);
    // In a PNG the colour type follows the 8-byte signature, 8 bytes of chunk length and type, 4
    // of width, 4 of height and 1 of bit depth, which puts it at offset 25. The size check above
    // keeps this index in range.
    EXPECT_EQ(static_cast<unsigned char>((*file)[25]), 6) << "colour type of icon-" << sizes[i] << " is not RGBA";
    // A group of one image leaves the loader nothing else to fall back on, so each image must
    // decode by itself.
    auto icon = load_icon(group.subspan(i, 1), sizes[i], sizes[i]);
    ASSERT_TRUE(icon) << sizes[i];
    EXPECT_EQ(icon->width, sizes[i]);
  }
}

TEST(DefaultWindowIcon, MetricsOfZeroOrLessCountAs32) {
  EXPECT_EQ(icon_size_from_metrics(0, 0), (std::pair{32, 32}));
  // Each dimension is replaced separately: -1 becomes 32 while 48 is kept.
  EXPECT_EQ(icon_size_from_metrics(-1, 48), (std::pair{32, 48}));
  EXPECT_EQ(icon_size_from_metrics(32, 0), (std::pair{32, 32}));
  EXPECT_EQ(icon_size_from_metrics(24, 24), (std::pair{24, 24}));
  auto [cx, cy] = system_icon_metrics();
  EXPECT_EQ(icon_size_from_metrics(cx, cy), (std::pair{32, 32}));
}

TEST(DefaultWindowIcon, PicksTheExactImageElseScalesTheNearestLarger) {
  auto group = embedded_icon_group();
  auto exact = load_icon(group, 24, 24);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->rgba.size(), 24u * 24 * 4);
  // The exact image is used unscaled: compare with a direct decode of icon-24.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(group[1].png.data()), group[1].png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* direct = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(direct), 4);
  const guint8* px = gdk_pixbuf_read_pixels(direct);
  const int stride = gdk_pixbuf_get_rowstride(direct);
  // Compared row by row because a pixbuf row may carry padding: the stride can exceed the 96 bytes
  // of pixels.
  for (int y = 0; y < 24; ++y) {
    EXPECT_EQ(std::memcmp(exact->rgba.data() + y * 24 * 4, px + y * stride, 24 * 4), 0) << "row " << y;
  }
  // The loader owns the pixbuf, so direct and px are valid only until this release.
  g_object_unref(loader);

  auto odd = load_icon(group, 32, 48);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width, 32);
  EXPECT_EQ(odd->height, 48);
  EXPECT_EQ(odd->rgba.size(), 32u * 48 * 4);
  auto big = load_icon(group, 300, 300);  // larger than any: the largest, scaled up
  ASSERT_TRUE(big);
  EXPECT_EQ(big->rgba.size(), 300u * 300 * 4);
  // No image is 40 wide; the nearest larger one is 48, and the result must still have the
  // requested size.
  auto between = load_icon(group, 40, 40);
  ASSERT_TRUE(between);
  EXPECT_EQ(between->width, 40);
}

TEST(DefaultWindowIcon, WithoutAUsableResourceThereIsNoIconAndNoMessage) {
  const std::string png = *ctx_test::read_file(std::string(PARLOUR_ICON_DIR) + "/icon-32.png");
  const std::string truncated = png.substr(0, png.size() / 2);
  const IconImage broken[] = {{32, ""}, {48, "not a png at all"}, {64, truncated}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_icon(broken, 32, 32));
  EXPECT_FALSE(load_icon({}, 32, 32));
  // An icon that can't be loaded doesn't fail the build: the context comes back without one, and
  // nothing is reported.
  auto r = build_app_context_with(generated_asset_table(), compiled_values(), broken);
  parlour::flush_standard_lines();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->default_window_icon);

  // A corrupt image is skipped for the next usable one.
  const IconImage mixed[] = {{32, "junk"}, {48, png}};
  // The 32 entry matches the size but doesn't decode, so the 48 image is scaled down to 32 x 32,
  // again 4096 bytes.
  auto icon = load_icon(mixed, 32, 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba.size(), 4096u);
}

}  // namespace
