// The local page in the program's own window, assembled as main() assembles
// it (shell, dispatcher, update commands, updater plug-in), with the approved
// hosts and the update endpoint on loopback. Where the checks need the page's
// own view of things (the stage rectangle, the label's text) they ask the
// page; input is real X input through xdotool.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "snapshot.hpp"
#include "program.hpp"
#include "shell/rendering.hpp"
#include "sites.hpp"
#include "update_commands/commands.hpp"
#include "update_commands/plugin.hpp"
#include "updater/process_record.hpp"

namespace parlour {
namespace {

using nlohmann::json;
using shell::gtk::GtkShellApp;
using shell::gtk::GtkShellWebView;
using shell::gtk::GtkShellWindow;

constexpr const char* kSite0Page =
    "<!doctype html><html style='background:rgb(255,136,0)'><body style='margin:0'></body></html>";
constexpr const char* kSite1Page =
    "<!doctype html><html style='background:rgb(0,170,85)'><body style='margin:0'></body></html>";

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

std::string describe(const Rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
         std::to_string(r.height) + ")";
}

bool within_one(const Rect& a, const Rect& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
         std::abs(a.height - b.height) <= 1;
}

class UiWebview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::init_gtk()) << "needs a display";
    sites_ = new e2e::Sites();
    ASSERT_TRUE(sites_->ok()) << sites_->why() << " (run under scripts/netns-run)";
    sites_->page(sites_->site0(), "/", kSite0Page);
    sites_->page(sites_->site1(), "/", kSite1Page);
    // No update on offer: the page's check ends with one alert, which the
    // harness answers.
    sites_->https().route("/parlour/", test::Response::empty(204));

    auto context = context::build_app_context(context::generated_asset_table());
    ASSERT_TRUE(context.ok()) << context.error().text;
    update::register_update_commands();
    auto app = testing::make_shell_app(std::move(context).value(), {update::updater_plugin()});
    ASSERT_TRUE(app.ok()) << app.error().text;
    app_ = *app;
    ASSERT_TRUE(testing::wait_loaded(main_view(), "app://localhost/"));
    ASSERT_TRUE(testing::wait_loaded(portal_view(), "https://" + sites_->site0() + "/"));
  }

  static WebKitWebView* main_view() { return static_cast<GtkShellWebView*>(app_->webview("main"))->view(); }
  static WebKitWebView* portal_view() { return static_cast<GtkShellWebView*>(app_->webview("portal"))->view(); }
  static GtkWidget* portal_widget() { return static_cast<GtkShellWebView*>(app_->webview("portal"))->widget(); }
  static GtkShellWindow& window() { return static_cast<GtkShellWindow&>(app_->webview("main")->window()); }

  static json page(const std::string& body) {
    auto r = testing::eval_json(main_view(), body);
    if (!r.ok()) return json{{"throw", r.error().text}};
    return json::parse(*r, nullptr, false);
  }

  static Rect rect_in_page(const std::string& selector) {
    const json r = page("const b = document.querySelector(" + json(selector).dump() +
                        ").getBoundingClientRect(); return [b.left, b.top, b.width, b.height];");
    if (!r.is_array()) return {};
    return {static_cast<int>(std::lround(r[0].get<double>())), static_cast<int>(std::lround(r[1].get<double>())),
            static_cast<int>(std::lround(r[2].get<double>())), static_cast<int>(std::lround(r[3].get<double>()))};
  }

  // The rectangle once it holds still: leaving parlour mode, the wrapper's
  // padding and the panel take 0.8 s to come back.
  static Rect settled_rect(const std::string& selector) {
    Rect last = rect_in_page(selector), now;
    testing::wait_until(
        [&] {
          testing::pump(250);
          now = rect_in_page(selector);
          const bool same = within_one(now, last) && now.x == last.x && now.y == last.y;
          last = now;
          return same;
        },
        5000);
    return now;
  }

  // The portal's allocation in the overlay's coordinates, which are the page's.
  static Rect portal_rect() {
    GtkAllocation a{};
    gtk_widget_get_allocation(portal_widget(), &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(portal_widget(), gtk_widget_get_parent(portal_widget()), 0, 0, &x, &y);
    return {x, y, a.width, a.height};
  }

  static Rect overlay_rect() {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(window().overlay()), &a);
    return {0, 0, a.width, a.height};
  }

  // A real click at a point of the page, in CSS pixels (zoom 1, scale 1).
  static void click(double x, double y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_view())), &ox, &oy);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(main_view()), gtk_widget_get_toplevel(GTK_WIDGET(main_view())), 0, 0,
                                     &wx, &wy);
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(main_view()), &a);
    // Origin of the view's own GdkWindow, whether or not it has one of its own.
    const bool own = gtk_widget_get_has_window(GTK_WIDGET(main_view()));
    const int sx = ox + (own ? 0 : a.x) + static_cast<int>(std::lround(x));
    const int sy = oy + (own ? 0 : a.y) + static_cast<int>(std::lround(y));
    e2e::run_command("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
    testing::pump(100);
  }

  static void press(const std::string& key) {
    e2e::run_command("xdotool key " + key);
    testing::pump(50);
  }

  static bool intro_present() { return page("return document.getElementById('intro') !== null;") == true; }

  // Waits for the continue button to take clicks, then clicks it for real.
  static void pass_gate() {
    ASSERT_TRUE(testing::wait_until(
        [] { return page("return document.getElementById('introContinue').classList.contains('ready');") == true; },
        10000));
    const Rect b = settled_rect("#introContinue");
    click(b.x + b.width / 2.0, b.y + b.height / 2.0);
    ASSERT_TRUE(testing::wait_until([] { return page("return window.introDone;") == true; }, 3000))
        << "the click did not pass the gate";
    ASSERT_TRUE(testing::wait_until([] { return !intro_present(); }, 3000));
  }

  static void ensure_gate_passed() {
    if (intro_present()) pass_gate();
  }

  // Waits until the portal lies over the stage; reports both when it does not.
  static ::testing::AssertionResult portal_on_stage(int timeout_ms = 5000) {
    Rect stage, portal;
    const bool ok = testing::wait_until(
        [&] {
          stage = rect_in_page("#portalStage");
          portal = portal_rect();
          return stage.width > 1 && within_one(portal, stage);
        },
        timeout_ms);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "portal " << describe(portal) << ", stage " << describe(stage);
  }

  static std::string body_classes() { return page("return document.body.className;").get<std::string>(); }

  static e2e::Sites* sites_;
  static GtkShellApp* app_;
};
e2e::Sites* UiWebview::sites_ = nullptr;
GtkShellApp* UiWebview::app_ = nullptr;

// A pixel of a cairo ARGB32 snapshot as (r, g, b).
struct Rgb {
  int r, g, b;
};
Rgb pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
  return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
}

cairo_surface_t* snapshot(WebKitWebView* view) { return testing::snapshot_surface(view); }

TEST_F(UiWebview, TheEmbeddedIntroDrawsTheHeartAsPurpleText) {
  if (!intro_present()) GTEST_SKIP() << "the intro has already been passed";
  // The endpoint offers nothing: the page's check ends with this one alert.
  ASSERT_TRUE(testing::wait_until([] { return !testing::dialog_texts().empty(); }, 10000));
  EXPECT_EQ(testing::dialog_texts(), std::vector<std::string>{"Lookin' foxy, rawr."});
  EXPECT_EQ(portal_rect().width, 1) << "the portal is placed before the gate";
  EXPECT_EQ(portal_rect().height, 1);
  // The title's fade (1.2 s from 0.6 s after its first frame, which a busy
  // machine can make late) has ended.
  ASSERT_TRUE(testing::wait_until(
      [] {
        return page("return document.getElementById('introTitle').getAnimations()"
                    ".some((a) => a.animationName === 'introFade' && a.playState === 'finished');") == true;
      },
      10000));
  const json heart = page(R"JS(
    const span = [...document.querySelectorAll('#introTitle .sp')].find((s) => s.textContent.startsWith('\u2665'));
    if (!span) return null;
    const b = span.getBoundingClientRect();
    return { points: [...span.textContent].map((c) => c.codePointAt(0)), x: b.left, y: b.top, w: b.width, h: b.height,
             opacity: getComputedStyle(document.getElementById('introTitle')).opacity };
  )JS");
  ASSERT_TRUE(heart.is_object()) << "no heart in the title: " << heart.dump();
  // Served from the embedded assets as UTF-8, with the text-presentation selector.
  EXPECT_EQ(heart["points"], json({0x2665, 0xFE0E}));
  EXPECT_EQ(heart["opacity"], "1");
  cairo_surface_t* shot = snapshot(main_view());
  ASSERT_TRUE(shot);
  cairo_surface_write_to_png(shot, PARLOUR_ARTIFACTS_DIR "/webview-ui-intro.png");
  int purple = 0, foreign = 0;
  for (int y = static_cast<int>(heart["y"].get<double>()); y < heart["y"].get<double>() + heart["h"].get<double>(); ++y)
    for (int x = static_cast<int>(heart["x"].get<double>()); x < heart["x"].get<double>() + heart["w"].get<double>();
         ++x) {
      const Rgb c = pixel(shot, x, y);
      if (c.r > 100 && c.b > 180 && c.g < c.r && c.g < 160) ++purple;
      // An emoji heart would bring red, pink or yellow.
      if (c.r > 170 && c.b < 140) ++foreign;
    }
  cairo_surface_destroy(shot);
  EXPECT_GT(purple, 20);
  EXPECT_EQ(foreign, 0);
}

// What main's draws repainted: one list of rectangles a draw.
gboolean record_repaint(GtkWidget*, cairo_t* cr, gpointer data) {
  std::vector<Rect> rects;
  for (const cairo_rectangle_t& r : testing::clip_rectangles(cr))
    rects.push_back({static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                     static_cast<int>(r.height)});
  static_cast<std::vector<std::vector<Rect>>*>(data)->push_back(std::move(rects));
  return FALSE;
}

// Without compositing the engine repaints a list of rectangles an update, or
// once there are more than ten their bounding box, the whole window. The
// breaths step 12 times a second, with a particle frame on top: the header's
// three breathing lines must come as one rectangle, and the pills' breathing
// glow must not repaint the edges of their row.
TEST_F(UiWebview, ABreathStepRepaintsTheHeaderAsOneRectangle) {
  if (app_->rendering_mode() == shell::RenderingMode::Composited)
    GTEST_SKIP() << "composited: the engine's damage does not reach the widget";
  ensure_gate_passed();
  const Rect header = rect_in_page("#portalHeader");
  const Rect brand = rect_in_page(".brand-block");
  const Rect clock = rect_in_page(".header-clock");
  ASSERT_GT(brand.width, 100);
  // The particles' own rectangles would push many steps over ten: they are
  // hidden while the breaths are watched.
  ASSERT_EQ(page("const s = document.createElement('style'); s.id = 'testNoParticles';"
                 "s.textContent = '.bg-particles-strip { display: none }'; document.head.append(s); return 1;"),
            1);
  testing::pump(300);
  std::vector<std::vector<Rect>> draws;
  const gulong handler = g_signal_connect(main_view(), "draw", G_CALLBACK(record_repaint), &draws);
  testing::pump(2500);  // more than a whole breath
  g_signal_handler_disconnect(main_view(), handler);
  page("document.getElementById('testNoParticles').remove(); return 1;");
  int steps = 0;
  for (const auto& rects : draws) {
    // The header's lines and their glows: what starts above the header's
    // bottom, left of the clock. A clock tick shares rows with them, so a
    // draw with one is left out.
    int lines = 0;
    bool tick = false;
    for (const Rect& r : rects) {
      if (r.y < header.y + header.height && r.x < brand.x + brand.width + 40) ++lines;
      if (r.x + r.width > clock.x && r.y < clock.y + clock.height && r.y + r.height > clock.y) tick = true;
      EXPECT_FALSE(r.height <= 2 && r.width > 1000) << "a thin row across the window repainted: " << describe(r);
    }
    if (tick || lines == 0) continue;
    ++steps;
    EXPECT_EQ(lines, 1) << "a breath step repainted the header's lines as " << lines << " rectangles";
  }
  std::string seen;
  for (std::size_t i = 0; i < draws.size() && i < 4; ++i)
    for (const Rect& r : draws[i]) seen += describe(r) + (&r == &draws[i].back() ? "; " : " ");
  EXPECT_GE(steps, 10) << "no breath step seen in " << draws.size() << " draws: " << seen;
}

// While the boxes hold still their blurred shadows and borders are images
// drawn by the page (app.js), and the header's lines are canvases holding
// their letters and glows; they must look as the boxes' and letters' own,
// corners included. What moves is held still between the two snapshots.
TEST_F(UiWebview, TheBakedShadowsAndGlowsLookAsTheirOwn) {
  ensure_gate_passed();
  ASSERT_TRUE(testing::wait_until(
      [] {
        return page("return document.body.classList.contains('shadows-baked') &&"
                    "document.querySelectorAll('#brandBlock .glows-baked > canvas.neon-glows').length === 3;") ==
               true;
      },
      5000))
      << body_classes();
  ASSERT_EQ(page("const s = document.createElement('style'); s.id = 'testStill';"
                 "s.textContent = '.bg-particles-strip { display: none }'; document.head.append(s);"
                 "document.getAnimations().forEach((a) => a.pause()); return 1;"),
            1);
  testing::pump(300);
  cairo_surface_t* baked = snapshot(main_view());
  ASSERT_EQ(page("document.body.classList.add('shadows-switching'); document.body.classList.remove('shadows-baked');"
                 "for (const line of document.querySelectorAll('#brandBlock .glows-baked')) {"
                 "  line.classList.replace('glows-baked', 'testGlows'); line.querySelector('canvas').hidden = true; }"
                 "return getComputedStyle(document.getElementById('viewerPanel')).borderImageSource;"),
            "none");
  testing::pump(300);
  cairo_surface_t* own = snapshot(main_view());
  page("document.body.classList.add('shadows-baked'); document.body.classList.remove('shadows-switching');"
       "for (const line of document.querySelectorAll('#brandBlock .testGlows')) {"
       "  line.classList.replace('testGlows', 'glows-baked'); line.querySelector('canvas').hidden = false; }"
       "document.getElementById('testStill').remove(); document.getAnimations().forEach((a) => a.play()); return 1;");
  ASSERT_TRUE(baked && own);
  const Rect clock = rect_in_page(".header-clock");  // it may tick between the two
  const int width = cairo_image_surface_get_width(own), height = cairo_image_surface_get_height(own);
  int largest = 0;
  long off = 0;
  std::string where;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x >= clock.x && x < clock.x + clock.width && y >= clock.y && y < clock.y + clock.height) continue;
      const Rgb a = pixel(baked, x, y), b = pixel(own, x, y);
      const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      largest = std::max(largest, d);
      if (d > 12 && ++off <= 6) where += " (" + std::to_string(x) + ", " + std::to_string(y) + ") by " + std::to_string(d);
    }
  cairo_surface_destroy(baked);
  cairo_surface_destroy(own);
  EXPECT_EQ(off, 0) << off << " pixels differ by more than 12/255, largest " << largest << ":" << where;
  std::printf("baked against own: largest difference %d/255\n", largest);
}

TEST_F(UiWebview, ThePortalFollowsTheStageThroughResizeAndFullScreen) {
  ASSERT_NO_FATAL_FAILURE(ensure_gate_passed());
  EXPECT_TRUE(portal_on_stage());
  // The stage fills the panel below the status line, and nothing scrolls.
  const json layout = page(R"JS(
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    const root = document.documentElement;
    return { statusBottom: r('portalLoadStatus').bottom, stageTop: r('portalStage').top,
             stageBottom: r('portalStage').bottom, panelBottom: r('viewerPanel').bottom,
             scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth, iw: innerWidth, ih: innerHeight };
  )JS");
  EXPECT_NEAR(layout["stageTop"].get<double>(), layout["statusBottom"].get<double>(), 0.5);
  EXPECT_NEAR(layout["stageBottom"].get<double>(), layout["panelBottom"].get<double>() - 1, 0.5);
  EXPECT_EQ(layout["scrolls"], false);
  EXPECT_EQ(layout["iw"], 1728);
  EXPECT_EQ(layout["ih"], 1176);

  gtk_window_resize(GTK_WINDOW(window().widget()), 1176, 864);
  ASSERT_TRUE(testing::wait_until([] { return page("return [innerWidth, innerHeight];") == json({1176, 864}); }))
      << page("return [innerWidth, innerHeight];").dump();
  EXPECT_TRUE(portal_on_stage());
  EXPECT_EQ(page("const root = document.documentElement;"
                 "return root.scrollHeight > innerHeight || root.scrollWidth > innerWidth;"),
            false);

  // F11 in the page: parlour mode, the stage is the viewport and the portal the whole window.
  const Rect stage = settled_rect("#portalStage");
  click(stage.x + 40, stage.y - 30);  // focus the page on the panel, off the buttons
  press("F11");
  ASSERT_TRUE(testing::wait_until(
      [] { return body_classes().find("parlour-fullscreen") != std::string::npos; }, 5000));
  EXPECT_NE(body_classes().find("parlour-playback-active"), std::string::npos);
  Rect full;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        full = overlay_rect();
        return full.width > 1176 && within_one(portal_rect(), full) && within_one(rect_in_page("#portalStage"), full);
      },
      5000))
      << "portal " << describe(portal_rect()) << ", stage " << describe(rect_in_page("#portalStage")) << ", window "
      << describe(full);
  EXPECT_EQ(page("return document.getElementById('fullscreenButton').textContent;"), "// exit full screen ::");

  // Escape in the page: back to the frame, the portal over the stage again.
  press("Escape");
  ASSERT_TRUE(testing::wait_until([] { return body_classes().find("parlour") == std::string::npos; }, 5000))
      << body_classes();
  ASSERT_TRUE(testing::wait_until([] { return page("return [innerWidth, innerHeight];") == json({1176, 864}); }));
  EXPECT_TRUE(portal_on_stage());
  EXPECT_EQ(page("return document.getElementById('fullscreenButton').textContent;"), "// full screen ::");
}

TEST_F(UiWebview, SwitchNamesTheOtherSiteAndTheStatusFollows) {
  ASSERT_NO_FATAL_FAILURE(ensure_gate_passed());
  auto texts = [] {
    return page("return [document.getElementById('activePortalLabel').textContent.trim(),"
                "document.getElementById('switchPortalButton').textContent,"
                "document.getElementById('portalLoadStatus').textContent.trim()];");
  };
  EXPECT_EQ(texts()[0], "[ portal : // kelo ]");
  EXPECT_EQ(texts()[1], "// switch to orVEX ::");

  const Rect button = settled_rect("#switchPortalButton");
  click(button.x + button.width / 2.0, button.y + button.height / 2.0);
  ASSERT_TRUE(testing::wait_until([&] { return texts()[0] == "[ portal : // orvex ]"; }, 5000)) << texts().dump();
  EXPECT_EQ(texts()[1], "// switch to kelo ::");
  EXPECT_TRUE(testing::wait_until([&] { return texts()[2] == "Loaded https://" + sites_->site1() + "/"; }, 8000))
      << texts().dump();
  EXPECT_TRUE(testing::wait_loaded(portal_view(), "https://" + sites_->site1() + "/"));
  EXPECT_TRUE(portal_on_stage());

  // The button's text is shorter now, so it has moved.
  const Rect again = settled_rect("#switchPortalButton");
  click(again.x + again.width / 2.0, again.y + again.height / 2.0);
  ASSERT_TRUE(testing::wait_until([&] { return texts()[0] == "[ portal : // kelo ]"; }, 5000)) << texts().dump();
  EXPECT_EQ(texts()[1], "// switch to orVEX ::");
  EXPECT_TRUE(testing::wait_until([&] { return texts()[2] == "Loaded https://" + sites_->site0() + "/"; }, 8000))
      << texts().dump();
}

TEST_F(UiWebview, AReloadOfTheLocalPageCollapsesThePortalUntilTheGate) {
  ASSERT_NO_FATAL_FAILURE(ensure_gate_passed());
  ASSERT_TRUE(portal_on_stage());
  webkit_web_view_reload(main_view());
  // The new document starts with its intro; nothing of the portal may lie over it.
  ASSERT_TRUE(testing::wait_until([] { return intro_present(); }, 10000));
  EXPECT_TRUE(testing::wait_until(
      [] {
        const Rect r = portal_rect();
        return r.width == 1 && r.height == 1;
      },
      3000))
      << "the portal stayed at " << describe(portal_rect()) << " over the new intro";
  ASSERT_NO_FATAL_FAILURE(pass_gate());
  EXPECT_TRUE(portal_on_stage());
}

}  // namespace
}  // namespace parlour

// The process-wide set-up that main() does before any thread starts.
int main(int argc, char** argv) {
  parlour::updater::record_process_args(1, argv);
  std::signal(SIGPIPE, SIG_IGN);
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || sodium_init() < 0) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
