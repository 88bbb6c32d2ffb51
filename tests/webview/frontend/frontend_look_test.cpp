// The local page looks the same frame for frame: the intro and the first
// frames after the gate, at fixed virtual times with a scripted Math.random,
// compared pixel by pixel with reference images taken from the screen.
//
// The page runs on a virtual clock: a document-start script takes over
// requestAnimationFrame, timers, performance.now and Date, pauses every
// animation and transition at the virtual time, and gives each script file
// its own seeded random stream (so one file's draws do not shift another's).
// The test steps that clock frame by frame, then lets the engine paint and
// reads the window back from the X server: that is what the user sees,
// including anything a partial repaint left behind.
//
// A second test checks, without compositing, that the frames after the gate
// redraw only around what breathes.
//
// Run with --compositing=on or --compositing=off (the process sets WebKit's
// environment before GTK starts). With PARLOUR_LOOK_WRITE_REFERENCES=1 the
// test writes the references instead of comparing.

#include <gtest/gtest.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main_loop.hpp"
#include "virtual_clock.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

bool g_compositing = false;

constexpr int kWidth = 1176;
constexpr int kHeight = 864;
// References are kept at half size, each pixel the mean of a 2×2 block.
constexpr int kScale = 2;

using parlour::testing::kVirtualClock;

using parlour::testing::loop::pump;
using parlour::testing::loop::wait_until;

// Runs `body` as an async function body; answers its result as a string, or "throw: ...".
std::string eval(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::string text;
  };
  auto* state = new State;
  const std::string wrapped = "try { return String(await (async () => { " + body +
                              " })()); } catch (e) { return 'throw: ' + e; }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          s->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          s->text = std::string("throw: ") + (error ? error->message : "failed");
          if (error) g_error_free(error);
        }
        s->done = true;
      },
      state);
  // The state outlives a timed-out wait; the callback still writes to it.
  if (!wait_until([&] { return state->done; }, 300000)) return "throw: timed out";
  std::string text = state->text;
  delete state;
  return text;
}

// Whether `pid` has a thread of WebKit's threaded compositor.
bool runs_compositor(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (!tasks) return false;
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(dir + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.find("Compositor") != std::string::npos) found = true;
  }
  closedir(tasks);
  return found;
}

// The web processes this test started (children named WebKitWebProcess).
std::vector<int> web_processes() {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const int parent = std::atoi(line.c_str() + close + 4);
    if (parent == getpid() && comm.rfind("WebKitWebProces", 0) == 0) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

using Image = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The window as the X server shows it, reduced to the reference scale.
Image capture(GtkWidget* window) {
  Image out(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth / kScale, kHeight / kScale), cairo_surface_destroy);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, kWidth, kHeight);
  if (!shot) return Image(nullptr, cairo_surface_destroy);
  const guchar* src = gdk_pixbuf_get_pixels(shot);
  const int src_stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  cairo_surface_flush(out.get());
  unsigned char* dst = cairo_image_surface_get_data(out.get());
  const int dst_stride = cairo_image_surface_get_stride(out.get());
  for (int y = 0; y < kHeight / kScale; ++y)
    for (int x = 0; x < kWidth / kScale; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < kScale; ++dy)
        for (int dx = 0; dx < kScale; ++dx)
          for (int c = 0; c < 3; ++c) sum[c] += src[(y * kScale + dy) * src_stride + (x * kScale + dx) * channels + c];
      const int n = kScale * kScale;
      const uint32_t px = ((sum[0] + n / 2) / n) << 16 | ((sum[1] + n / 2) / n) << 8 | ((sum[2] + n / 2) / n);
      *reinterpret_cast<uint32_t*>(dst + y * dst_stride + x * 4) = 0xff000000u | px;
    }
  cairo_surface_mark_dirty(out.get());
  g_object_unref(shot);
  return out;
}

struct Difference {
  int pixels = 0;   // pixels off by more than the tolerance in any channel
  int largest = 0;  // the largest channel difference
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // where, at reference scale
};

Difference compare(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  Difference d;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto qa = *reinterpret_cast<const uint32_t*>(pa + y * sa + x * 4);
      const auto qb = *reinterpret_cast<const uint32_t*>(pb + y * sb + x * 4);
      int worst = 0;
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((qa >> shift) & 0xff) - int((qb >> shift) & 0xff)));
      d.largest = std::max(d.largest, worst);
      if (worst > tolerance) {
        ++d.pixels;
        d.left = std::min(d.left, x);
        d.right = std::max(d.right, x);
        d.top = std::min(d.top, y);
        d.bottom = std::max(d.bottom, y);
      }
    }
  return d;
}

std::string reference_path(const std::string& name) {
  return std::string(PARLOUR_LOOK_DIR) + "/" + (g_compositing ? "composited-" : "direct-") + name + ".png";
}

std::string artifact_path(const std::string& name) {
  const std::string dir = PARLOUR_ARTIFACTS_DIR;
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir + "/look-" + (g_compositing ? "composited-" : "direct-") + name + ".png";
}

// A channel may differ by this much (rounding in blurs and filters); beyond
// it, only a few scattered pixels may differ at all. The composited path
// repaints the pills' breathing shadow a little differently from run to run
// (a few dozen pixels, seen on the unchanged page too), so it gets more.
constexpr int kTolerance = 12;
int stray_pixels() { return g_compositing ? 64 : 8; }

TEST(FrontendLook, IntroAndGateFramesMatchTheReferences) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* clock = webkit_user_script_new(kVirtualClock, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, clock);
  webkit_user_script_unref(clock);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gchar* uri = g_filename_to_uri(PARLOUR_FRONTEND_DIR "/index.html", nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);

  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }, 20000));
  ASSERT_TRUE(wait_until([&] {
    return eval(view, "return [innerWidth, innerHeight, document.readyState, typeof __look].join();") ==
           std::to_string(kWidth) + "," + std::to_string(kHeight) + ",complete,object";
  }));
  const auto pids = web_processes();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(runs_compositor(pids[0]), g_compositing)
      << "WebKit did not take the requested rendering mode (compositing " << (g_compositing ? "on" : "off") << ")";
  ASSERT_EQ(eval(view, "__look.hold(); return 'held';"), "held");

  const bool write = std::getenv("PARLOUR_LOOK_WRITE_REFERENCES") != nullptr;
  // Frames 50 ms apart (few, as an accelerated canvas on a software GL is
  // slow): 24 = 1.2 s, the title half faded in; 70 = 3.5 s, all shown; the
  // click at 72 (3.6 s); 84, the overlay half faded out; the overlay is
  // removed at 98 (4.9 s), and 99 is the frame after.
  struct Shot {
    int frame;
    const char* name;
  };
  for (const Shot shot : {Shot{24, "intro-1200ms"}, Shot{70, "intro-3500ms"}, Shot{84, "leaving-4200ms"},
                          Shot{99, "after-gate-4950ms"}}) {
    if (shot.frame == 84) {
      ASSERT_EQ(eval(view, "__look.advanceTo(72); document.getElementById('introContinue').click(); __look.hold();"
                           "return window.introDone;"),
                "true");
    }
    ASSERT_EQ(eval(view, "__look.advanceTo(" + std::to_string(shot.frame) + "); return __look.painted();"), "true")
        << shot.name;
    if (shot.frame == 99) {
      EXPECT_EQ(eval(view, "return document.getElementById('intro') === null;"), "true");
    }
    // The held page no longer changes; take the screen once two reads agree.
    Image image = capture(window);
    ASSERT_TRUE(image) << shot.name;
    for (int tries = 0; tries < 20; ++tries) {
      pump(150);
      Image again = capture(window);
      ASSERT_TRUE(again) << shot.name;
      const bool settled = compare(image.get(), again.get(), 0).pixels == 0;
      image = std::move(again);
      if (settled) break;
    }
    if (write) {
      ASSERT_EQ(cairo_surface_write_to_png(image.get(), reference_path(shot.name).c_str()), CAIRO_STATUS_SUCCESS);
      continue;
    }
    Image reference(cairo_image_surface_create_from_png(reference_path(shot.name).c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(reference.get()), CAIRO_STATUS_SUCCESS) << reference_path(shot.name);
    ASSERT_EQ(cairo_image_surface_get_width(reference.get()), kWidth / kScale);
    ASSERT_EQ(cairo_image_surface_get_height(reference.get()), kHeight / kScale);
    const Difference d = compare(image.get(), reference.get(), kTolerance);
    if (d.pixels > stray_pixels()) cairo_surface_write_to_png(image.get(), artifact_path(shot.name).c_str());
    EXPECT_LE(d.pixels, stray_pixels()) << shot.name << ": " << d.pixels << " pixels differ, by up to " << d.largest
                                      << ", within x " << d.left * kScale << "-" << d.right * kScale << ", y "
                                      << d.top * kScale << "-" << d.bottom * kScale << "; the frame is in " << artifact_path(shot.name);
  }
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
}

gboolean add_redraw_area(GtkWidget*, cairo_t* cr, gpointer data) {
  double area = 0;
  cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
  if (rects->status == CAIRO_STATUS_SUCCESS)
    for (int i = 0; i < rects->num_rectangles; ++i) area += rects->rectangles[i].width * rects->rectangles[i].height;
  cairo_rectangle_list_destroy(rects);
  static_cast<std::vector<double>*>(data)->push_back(area);
  return FALSE;
}

// Without compositing, each frame redraws in the window what the web process
// repainted. After the gate, with the background field switched off (it is
// visible only in the margins around the panel), the breathing text and pills
// are all that change: each frame's redraw must stay near their size, not the
// panel's.
TEST(FrontendRepaint, BreathingAfterTheGateRepaintsOnlyWhatBreathes) {
  if (g_compositing) GTEST_SKIP() << "composited frames redraw the whole view";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* no_field = webkit_user_script_new(
      "const getContext = HTMLCanvasElement.prototype.getContext;"
      "HTMLCanvasElement.prototype.getContext = function (...a) {"
      "  return this.id === 'bgParticles' ? null : getContext.apply(this, a); };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, no_field);
  webkit_user_script_unref(no_field);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::vector<double> redrawn;
  g_signal_connect(view, "draw", G_CALLBACK(add_redraw_area), &redrawn);
  gtk_widget_show_all(window);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gchar* uri = g_filename_to_uri(PARLOUR_FRONTEND_DIR "/index.html", nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }, 20000));
  ASSERT_TRUE(wait_until([&] { return eval(view, "return document.readyState;") == "complete"; }));
  ASSERT_EQ(eval(view, "document.getElementById('introContinue').click(); return window.introDone;"), "true");
  ASSERT_TRUE(wait_until([&] { return eval(view, "return document.getElementById('intro') === null;") == "true"; }));
  pump(500);

  redrawn.clear();
  pump(2000);
  ASSERT_GT(redrawn.size(), 10u) << "the breathing animations keep redrawing";
  std::sort(redrawn.begin(), redrawn.end());
  const double share = redrawn[redrawn.size() / 2] / (kWidth * kHeight);
  // GTK redraws the bounding box of what changed: the brand and the pill row
  // with their glows span about a fifth of this window; the panel is 85% of it.
  EXPECT_LT(share, 0.3) << "median redraw per frame: " << share * 100 << "% of the window";
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compositing=on") == 0) g_compositing = true;
  }
  // WebKit reads these once, at start; compositing needs the DMA-BUF renderer here.
  if (g_compositing) {
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  } else {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  }
  return RUN_ALL_TESTS();
}
