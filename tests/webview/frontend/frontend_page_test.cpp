// The local page in a real WebKitGTK view: layout at two window sizes, the
// parlour-mode rectangles, the hidden layers, the status line, and the intro
// gate under real pointer input. The page is loaded from frontend/ on disk,
// without a host, so app.js runs as a browser preview.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main_loop.hpp"
#include "snapshot.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>

namespace {

using nlohmann::json;

using parlour::testing::loop::pump;
using parlour::testing::loop::wait_until;

// Shared by eval() and its completion callback through a shared_ptr. The text is meaningful once
// done is true and error is empty.
struct EvalState {
  bool done = false;
  std::string text;
  std::string error;
};

// Runs `body` as a function body in the page and answers its return value as
// JSON. A thrown exception becomes {"throw": text}.
json eval(WebKitWebView* view, const std::string& body) {
  // Two owners hold the state: this local and the heap copy handed to the callback. If the wait
  // below gives up first, a late callback still writes into live memory.
  auto state = std::make_shared<EvalState>();
  const std::string wrapped = "try { return JSON.stringify((() => { " + body +
                              " })() ?? null); } catch (e) { return JSON.stringify({ throw: String(e) }); }";
  // The call returns before the script has run; the answer arrives on the main loop. The -1 marks
  // the script as NUL-terminated, and the null world name selects the page's own world, where
  // globals such as window.introDone are visible.
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap-allocated shared_ptr, so it is freed whichever branch below runs.
        std::unique_ptr<std::shared_ptr<EvalState>> holder(static_cast<std::shared_ptr<EvalState>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*holder)->error = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
        } else {
          // The script answers with a string that already holds JSON, so this is plain text to
          // parse, not a second encoding. The caller owns both the text and the JSCValue, hence
          // the two releases.
          gchar* text = jsc_value_to_string(value);
          (*holder)->text = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        (*holder)->done = true;
      },
      new std::shared_ptr<EvalState>(state));
  // wait_until has to run the main loop here, as the callback is delivered on it. Timeouts and
  // WebKit errors take the same {"throw": text} form as page exceptions, so callers have one shape
  // to test for.
  if (!wait_until([&] { return state->done; })) return json{{"throw", "timed out"}};
  if (!state->error.empty()) return json{{"throw", state->error}};
  // With exceptions switched off, text that is not JSON yields a discarded value instead of
  // throwing.
  return json::parse(state->text, nullptr, false);
}

// Rectangles of the page's parts, and whether the document can scroll.
const char* const kLayoutScript = R"JS(
  const q = (s) => document.querySelector(s);
  const rect = (s) => {
    const b = q(s).getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  };
  const root = document.documentElement;
  return {
    iw: innerWidth, ih: innerHeight,
    scrollW: Math.max(root.scrollWidth, document.body.scrollWidth),
    scrollH: Math.max(root.scrollHeight, document.body.scrollHeight),
    header: rect('#portalHeader'), panel: rect('#viewerPanel'), label: rect('#activePortalLabel'),
    actions: rect('#portalActions'), status: rect('#portalLoadStatus'), stage: rect('#portalStage')
  };
)JS";

struct Rect {
  double x, y, w, h;
};

// The object must hold all four members as numbers. Other members are ignored, which lets the
// clock's object carry its text along.
Rect rect_of(const json& r) { return {r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>()}; }

::testing::AssertionResult same_rect(const json& a, const json& b, double tolerance = 0.6) {
  // Each of the four values is compared on its own, which absorbs fractional layout: x of 12.0
  // against 12.5 passes, 12.0 against 13.0 fails.
  const Rect p = rect_of(a), q = rect_of(b);
  if (std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance && std::fabs(p.w - q.w) <= tolerance &&
      std::fabs(p.h - q.h) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.dump() << " != " << b.dump();
}

json rect_json(double x, double y, double w, double h) { return json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// Creates the directory if it is absent, so callers need no set-up. The name "1728x1176-normal"
// ends up as webview-frontend-1728x1176-normal.png.
std::string artifact_path(const std::string& name) {
  const std::string dir = PARLOUR_ARTIFACTS_DIR;
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir + "/webview-frontend-" + name + ".png";
}

// A pixel of a cairo ARGB32 image as (r, g, b); the page is opaque.
struct Rgb {
  int r, g, b;
};

// Owns one cairo image surface and reads colours from it. Check ok() before at(), count() or
// save(), since the surface may be null.
class Snapshot {
 public:
  explicit Snapshot(cairo_surface_t* surface) : surface_(surface) {}
  ~Snapshot() {
    if (surface_) cairo_surface_destroy(surface_);
  }
  // A copy would destroy the same surface a second time.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  bool ok() const { return surface_ != nullptr; }
  // Coordinates are image pixels and are not range-checked here; count() clamps its loops before
  // calling.
  Rgb at(int x, int y) const {
    // Cairo requires a flush before the pixel memory is read directly, so that pending drawing has
    // reached it.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    // A row may be padded beyond width * 4 bytes, so rows are stepped by the stride.
    const int stride = cairo_image_surface_get_stride(surface_);
    // ARGB32 is a 32-bit word in native byte order, so reading it whole makes the shifts right on
    // either endianness. For example 0xFF00DCFF gives r 0, g 220, b 255.
    const auto px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
  }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // Counts the pixels inside a CSS rectangle that satisfy `pred`.
  int count(const json& r, const std::function<bool(Rgb)>& pred) const {
    // CSS pixels are used directly as image pixels, one to one. Both edges are truncated: x 10.6
    // with width 5 covers columns 10 to 14.
    const Rect box = rect_of(r);
    int n = 0;
    // Parts of the rectangle outside the image are skipped, and an empty rectangle counts 0.
    for (int y = std::max(0, static_cast<int>(box.y)); y < std::min(height(), static_cast<int>(box.y + box.h)); ++y)
      for (int x = std::max(0, static_cast<int>(box.x)); x < std::min(width(), static_cast<int>(box.x + box.w)); ++x)
        if (pred(at(x, y))) ++n;
    return n;
  }
  void save(const std::string& name) const { cairo_surface_write_to_png(surface_, artifact_path(name).c_str()); }

 private:
  cairo_surface_t* surface_;
};

// The two colour tests cannot both hold, since this one needs red below 90 and the next needs it
// above 100. (0, 220, 255) passes here.
bool cyanish(Rgb c) { return c.r < 90 && c.g > 150 && c.b > 190; }
// (180, 80, 255) passes. White fails because green must be below red, and so does any grey.
bool purplish(Rgb c) { return c.r > 100 && c.b > 180 && c.g < c.r && c.g < 160; }

class PageWindow {
 public:
  // Only starts the load; ready() must succeed before the page is measured or clicked. The
  // ephemeral context keeps website data in memory, so nothing stored by one window reaches the
  // next.
  PageWindow(int width, int height) {
    context_ = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Without a title bar and borders the view can take the whole requested size, which ready()
    // compares with innerWidth and innerHeight.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    // The container takes the view's floating reference, so destroying the window later releases
    // the view too.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    // PARLOUR_FRONTEND_DIR must be an absolute path, because g_filename_to_uri refuses relative
    // ones.
    gchar* uri = g_filename_to_uri(PARLOUR_FRONTEND_DIR "/index.html", nullptr, nullptr);
    webkit_web_view_load_uri(view_, uri);
    g_free(uri);
  }
  // The window goes first and takes the view with it, then the context it used is released. The
  // pump gives pending teardown work a turn on the loop before the next test opens its window.
  ~PageWindow() {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    pump(50);
  }
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  WebKitWebView* view() const { return view_; }

  // Waits for the load and for the viewport to take the requested size.
  bool ready(int width, int height) {
    // The load is awaited first, with its own 20 s limit, because the size query below needs the
    // finished document. The window may still be resized after the load, so the size is polled
    // separately.
    if (!wait_until([&] { return !webkit_web_view_is_loading(view_); }, 20000)) return false;
    return wait_until(
        [&] {
          const json size = eval(view_, "return [innerWidth, innerHeight, document.readyState];");
          return size.is_array() && size[0] == width && size[1] == height && size[2] == "complete";
        },
        10000);
  }

  std::unique_ptr<Snapshot> snapshot() { return std::make_unique<Snapshot>(parlour::testing::snapshot_surface(view_)); }

  // A real pointer click: GDK events through GTK into WebKit's own hit
  // testing, so pointer-events: none holds (element.click() would not).
  void click(double x, double y) {
    // x and y are relative to the view, in the same units as getBoundingClientRect(), so a
    // script's button centre can be passed straight in.
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    // GDK event times are 32-bit milliseconds, while the monotonic clock counts microseconds.
    const auto now = [] { return static_cast<guint32>(g_get_monotonic_time() / 1000); };

    // The pointer is moved to the spot before the press, as with a real mouse, so hover state is
    // up to date when the button goes down.
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own.
    motion->motion.window = GDK_WINDOW(g_object_ref(target));
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.x_root = root_x;
    motion->motion.y_root = root_y;
    motion->motion.time = now();
    gdk_event_set_device(motion, pointer);
    gtk_main_do_event(motion);
    gdk_event_free(motion);
    // The web process handles input asynchronously; this gives it time to take the motion before
    // the press arrives.
    pump(50);

    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.button = 1;
      // GDK's state field describes the buttons held just before the event: none for the press,
      // button 1 for the release.
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      event->button.time = now();
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
      pump(30);
    }
  }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

bool have_display() {
  // GTK is initialised once per process, and later calls reuse the first answer.
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

json layout(WebKitWebView* view) { return eval(view, kLayoutScript); }

// Sets the body's parlour classes and waits out the panel's 0.8 s and the rows' 1.2 s transitions.
json layout_with(WebKitWebView* view, const std::string& classes) {
  // dump() turns the classes into a quoted, escaped JavaScript string. Assigning className
  // replaces the whole list, so no class from an earlier call survives and "" clears them.
  eval(view, "document.body.className = " + json(classes).dump() + "; return null;");
  pump(1500);
  return layout(view);
}

// The parameter is the window's width and height, in that order.
class FrontendLayout : public ::testing::TestWithParam<std::pair<int, int>> {};

// The layout taken before any parlour class is set is the baseline for the later comparisons, so
// steps in between must put back whatever they change.
TEST_P(FrontendLayout, FillsTheWindowWithoutScrollingAndFollowsParlourMode) {
  ASSERT_TRUE(have_display()) << "needs a display";
  const auto [width, height] = GetParam();
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  PageWindow page(width, height);
  ASSERT_TRUE(page.ready(width, height)) << "page did not load at " << size;
  WebKitWebView* view = page.view();
  // Pass the gate at once (a script click ignores the pointer rule) so the
  // screenshots show the frame; the layout beneath does not depend on it.
  eval(view, "document.getElementById('introContinue').click(); return null;");
  ASSERT_TRUE(wait_until([&] { return eval(view, "return document.getElementById('intro') === null;") == true; }, 5000));

  // The layers that alive.js drives stay hidden; body padding is the page's 0.
  const json looks = eval(view, R"JS(
    const cs = (s) => getComputedStyle(document.querySelector(s));
    return {
      hidden: ['#crt-bg', '#particles', '.crt-glow', '#parlourFade'].map((s) => cs(s).display),
      motes: document.getElementById('particles').children.length,
      bodyPadding: cs('body').paddingTop + ' ' + cs('body').paddingLeft,
      background: [cs('html').backgroundColor, cs('body').backgroundColor],
      hud: cs('#hudTrigger').display
    };
  )JS");
  // Stops here if the script threw, as the members read below would then be missing.
  ASSERT_FALSE(looks.contains("throw")) << looks.dump();
  EXPECT_EQ(looks["hidden"], json({"none", "none", "none", "none"}));
  EXPECT_EQ(looks["motes"], 110) << "alive.js ran";
  EXPECT_EQ(looks["bodyPadding"], "0px 0px");
  EXPECT_EQ(looks["background"], json({"rgb(0, 0, 0)", "rgb(0, 0, 0)"}));
  EXPECT_EQ(looks["hud"], "none");

  const json normal = layout(view);
  ASSERT_FALSE(normal.contains("throw")) << normal.dump();
  const double iw = normal["iw"], ih = normal["ih"];
  EXPECT_LE(normal["scrollW"].get<double>(), iw);
  EXPECT_LE(normal["scrollH"].get<double>(), ih);
  // Header on top; the panel inside the wrapper's 8/12/10 px padding, with a 1px border.
  EXPECT_NEAR(normal["header"]["y"].get<double>(), 0, 0.5);
  // At 1728x1176 the panel runs from x 12 with width 1704 and ends at y 1166. The stage lies
  // inside its border: x 13, width 1702, bottom 1165.
  const Rect panel = rect_of(normal["panel"]), status = rect_of(normal["status"]), stage = rect_of(normal["stage"]);
  EXPECT_NEAR(panel.x, 12, 0.5);
  EXPECT_NEAR(panel.w, iw - 24, 0.5);
  EXPECT_NEAR(panel.y + panel.h, ih - 10, 0.5);
  EXPECT_NEAR(stage.y, status.y + status.h, 0.5) << "the stage starts below the status line";
  EXPECT_NEAR(stage.y + stage.h, panel.y + panel.h - 1, 0.5) << "and fills the panel";
  EXPECT_NEAR(stage.x, panel.x + 1, 0.5);
  EXPECT_NEAR(stage.w, panel.w - 2, 0.5);
  EXPECT_GT(stage.h, 300);
  page.snapshot()->save(size + "-normal");

  // The label shows lower case whatever is written; a long status wraps at
  // any character and an empty one keeps its 22px.
  const json texts = eval(view, R"JS(
    const label = document.getElementById('activePortalLabel');
    const status = document.getElementById('portalLoadStatus');
    const keepLabel = label.textContent, keepStatus = status.textContent;
    label.textContent = '[ PORTAL : // KELO ]';
    const shown = label.innerText;
    status.textContent = '';
    const empty = status.getBoundingClientRect().height;
    status.textContent = 'Loaded https://kelo.example/' + 'x'.repeat(3000);
    const long = status.getBoundingClientRect().height;
    const overflow = status.scrollWidth - status.clientWidth;
    const root = document.documentElement;
    const scrolls = root.scrollHeight > innerHeight || root.scrollWidth > innerWidth;
    label.textContent = keepLabel;
    status.textContent = keepStatus;
    return { shown, empty, long, overflow, scrolls };
  )JS");
  // innerText reflects the rendered text, so the lower case comes from styling; the string written
  // was upper case.
  EXPECT_EQ(texts["shown"], "[ portal : // kelo ]");
  EXPECT_NEAR(texts["empty"].get<double>(), 22, 0.5);
  // 44 is two rows of the empty line's 22px, so the long status must have wrapped.
  EXPECT_GT(texts["long"].get<double>(), 44);
  EXPECT_LE(texts["overflow"].get<double>(), 0);
  EXPECT_EQ(texts["scrolls"], false);

  // The HUD class alone changes nothing.
  const json hud_only = layout_with(view, "parlour-hud-visible");
  for (const char* part : {"header", "panel", "label", "actions", "status", "stage"})
    EXPECT_TRUE(same_rect(hud_only[part], normal[part])) << part;

  // Parlour mode: the rows leave the flow and the stage is the whole panel.
  const json parlour = layout_with(view, "parlour-playback-active");
  // In the normal layout the stage is 2px narrower than the panel, more than the 0.6 tolerance, so
  // this also shows that the border no longer insets the stage.
  EXPECT_TRUE(same_rect(parlour["stage"], parlour["panel"]));
  EXPECT_NEAR(parlour["label"]["h"].get<double>(), 0, 0.01);
  EXPECT_NEAR(parlour["actions"]["h"].get<double>(), 0, 0.01);
  EXPECT_NEAR(parlour["status"]["h"].get<double>(), 0, 0.01);
  EXPECT_LE(parlour["scrollH"].get<double>(), ih);
  page.snapshot()->save(size + "-parlour");

  // Revealed: the button row 60px below the panel's top, across its width.
  const json revealed = layout_with(view, "parlour-playback-active parlour-hud-visible");
  const Rect rp = rect_of(revealed["panel"]), ra = rect_of(revealed["actions"]);
  EXPECT_NEAR(ra.y, rp.y + 60, 0.5);
  EXPECT_NEAR(ra.x, rp.x, 0.5);
  EXPECT_NEAR(ra.w, rp.w, 0.5);
  EXPECT_GT(ra.h, 20);
  EXPECT_NEAR(revealed["label"]["h"].get<double>(), 0, 0.01);
  EXPECT_NEAR(revealed["status"]["h"].get<double>(), 0, 0.01);
  EXPECT_NEAR(revealed["header"]["y"].get<double>(), 0, 0.5);
  // The stage keeps the whole panel, so the revealed row lies over it and does not push it down.
  EXPECT_TRUE(same_rect(revealed["stage"], revealed["panel"]));
  page.snapshot()->save(size + "-parlour-hud");

  // Full screen: the stage covers the window.
  const json full = layout_with(view, "parlour-playback-active parlour-fullscreen");
  EXPECT_TRUE(same_rect(full["stage"], rect_json(0, 0, iw, ih)));
  // The full-screen panel rule comes after the parlour one and wins.
  EXPECT_EQ(eval(view, "const c = getComputedStyle(document.getElementById('viewerPanel'));"
                       "return [c.position, c.zIndex];"),
            json({"fixed", "50"}));

  // parlour-fullscreen alone: the panel covers the window, its rows still shown.
  const json full_only = layout_with(view, "parlour-fullscreen");
  EXPECT_TRUE(same_rect(full_only["panel"], rect_json(0, 0, iw, ih)));
  // Unlike the parlour modes above, the label keeps its height here, and the stage again starts
  // below the status line.
  EXPECT_GT(full_only["label"]["h"].get<double>(), 10);
  EXPECT_NEAR(full_only["stage"]["y"].get<double>(),
              full_only["status"]["y"].get<double>() + full_only["status"]["h"].get<double>(), 0.5);

  // And back.
  const json back = layout_with(view, "");
  for (const char* part : {"header", "panel", "label", "actions", "status", "stage"})
    EXPECT_TRUE(same_rect(back[part], normal[part])) << part;
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, FrontendLayout,
                         ::testing::Values(std::make_pair(1728, 1176), std::make_pair(1176, 864)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // sizes are joined with an x, as in 1728x1176.
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(FrontendIntro, TakesARealClickOnlyOnceReadyThenLeaves) {
  ASSERT_TRUE(have_display()) << "needs a display";
  PageWindow page(1176, 864);
  ASSERT_TRUE(page.ready(1176, 864));
  WebKitWebView* view = page.view();

  // Usable only while the overlay exists: once the button is gone, reading its rectangle throws.
  // The wait for removal further down therefore uses a script of its own.
  const char* const state_script = R"JS(
    const intro = document.getElementById('intro');
    const button = document.getElementById('introContinue');
    const b = button.getBoundingClientRect();
    return {
      now: performance.now(),
      present: intro !== null,
      leaving: intro !== null && intro.classList.contains('intro-leaving'),
      ready: button.classList.contains('ready'),
      done: window.introDone,
      cx: b.left + b.width / 2, cy: b.top + b.height / 2
    };
  )JS";

  // Times here are the page's own performance.now(), counted from the start of its navigation and
  // not from the start of the test.
  ASSERT_TRUE(wait_until([&] { return eval(view, "return performance.now();").get<double>() >= 2000; }));
  json before = eval(view, state_script);
  // On a slow machine the click could land after the gate opened and pass for a good reason, so
  // the test stops instead of blaming the page.
  ASSERT_LT(before["now"].get<double>(), 3200) << "too slow to click before the gate opens";
  EXPECT_FALSE(before["ready"].get<bool>());
  page.click(before["cx"].get<double>(), before["cy"].get<double>());
  // A click begun close to 3200 ms can see the gate open during this wait, so the checks below
  // look at whether the page is leaving, not at ready.
  pump(300);
  json after_early = eval(view, state_script);
  EXPECT_TRUE(after_early["present"].get<bool>());
  EXPECT_FALSE(after_early["leaving"].get<bool>()) << "an early click must not pass the gate";
  EXPECT_FALSE(after_early["done"].get<bool>());

  ASSERT_TRUE(wait_until([&] { return eval(view, state_script)["ready"].get<bool>(); }, 5000));
  pump(200);
  json ready = eval(view, state_script);
  // The time is read after the 200 ms pump, so a gate that opened at 3000 ms and was noticed at
  // once would read about 3200 and fail.
  EXPECT_GE(ready["now"].get<double>(), 3400);

  // At 3.5 s the title shows cyan and purple lettering, and the heart is purple text.
  const json title = eval(view, R"JS(
    const b = document.getElementById('introTitle').getBoundingClientRect();
    const spans = [...document.querySelectorAll('#introTitle .sp')];
    const heart = spans.find((s) => s.textContent.startsWith('\u2665')).getBoundingClientRect();
    return { title: { x: b.left, y: b.top, w: b.width, h: b.height },
             heart: { x: heart.left, y: heart.top, w: heart.width, h: heart.height } };
  )JS");
  {
    auto shot = page.snapshot();
    // Must come before save() and count(), which use the surface without a null check.
    ASSERT_TRUE(shot->ok());
    shot->save("intro-ready");
    EXPECT_GT(shot->count(title["title"], cyanish), 50);
    EXPECT_GT(shot->count(title["title"], purplish), 50);
    EXPECT_GT(shot->count(title["heart"], purplish), 5);
  }

  page.click(ready["cx"].get<double>(), ready["cy"].get<double>());
  // With the pauses inside click() this comes to roughly 0.2 s, long enough for the handler to run
  // and well short of the 1300 ms removal.
  pump(100);
  json leaving = eval(view, state_script);
  EXPECT_TRUE(leaving["done"].get<bool>());
  EXPECT_TRUE(leaving["leaving"].get<bool>());
  EXPECT_TRUE(leaving["present"].get<bool>()) << "removed only 1300 ms after the click";

  EXPECT_TRUE(wait_until([&] { return eval(view, "return document.getElementById('intro') === null;") == true; },
                         3000));
  // Removal from the document comes before the repaint, so the snapshot waits a little for the
  // frame without the overlay.
  pump(200);
  auto shot = page.snapshot();
  ASSERT_TRUE(shot->ok());
  shot->save("after-intro");
  // The clock in the header is cyan once the overlay is gone.
  const json clock = eval(view, R"JS(
    const b = document.getElementById('clock').getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height, text: document.getElementById('clock').textContent };
  )JS");
  // On failure the dump shows the clock's rectangle and text, which tells a missing or empty clock
  // from one of the wrong colour.
  EXPECT_GT(shot->count(clock, cyanish), 20) << clock.dump();
}

}  // namespace
