// The shell's windows with real web views on the embedded pages: the command bridge, events,
// the permission list, the content-security policy and pages of other origins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app_config.h"
#include "gtk_shell.h"
#include "runtime/app_handle.h"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

// Runs the main loop until `done` or the deadline.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The condition is tested before the deadline, so one that already holds answers true without
  // turning the loop. The steady clock keeps the limit right if the system time is changed.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes this call return at once when no event is waiting. A blocking call could sleep
    // past the deadline; the 1 ms pause keeps the loop from using a whole processor.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The body of an async function run in the page; answers its result as JSON, or "throw: <text>".
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // The call returns at once, and its callback runs later from the main loop, which pump_until
  // turns below. The text becomes the body of an async function, so it can use await and needs a
  // return to give a result.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        // An exception or a rejected promise in the page arrives here as a GError. Its text
        // carries no JSON quotes, which tells it apart from a string result.
        if (err) {
          o->text = std::string("throw: ") + err->message;
          g_error_free(err);
        } else {
          // A value without a JSON form, such as undefined, gives null here. The text and the
          // JSCValue both belong to the caller and are released below.
          char* json = jsc_value_to_json(v, 0);
          o->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        }
        // Set on both paths, because this flag is what ends the wait in pump_until.
        o->done = true;
      },
      &out);
  EXPECT_TRUE(pump_until([&] { return out.done; })) << body;
  return out.text;
}

// One shell with both windows serves the whole suite, so zoom, visibility and page state pass from
// one test to the next. A test that changes something later tests depend on has to put it back or
// stand after them.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    // NON_UNIQUE keeps this process from handing its work to another running instance with the
    // same id.
    gapp_ = gtk_application_new("app.quillmere.BridgeTest", G_APPLICATION_NON_UNIQUE);
    // Registered by hand because g_application_run is not called; pump_until turns the main loop
    // instead.
    ASSERT_TRUE(g_application_register(G_APPLICATION(gapp_), nullptr, nullptr));
    // The process id gives each concurrent run its own folder, which the tear-down removes.
    web_dir_ = fs::temp_directory_path() / ("qm-bridge-" + std::to_string(::getpid()));
    ShellOptions options;
    options.web_data_dir = web_dir_;
    // The handle is built on the shell and the shell needs the handle, so the shell comes first
    // and attach joins the two before any window is created.
    shell_ = new GtkShell(generated_config(), options);
    app_ = new app::AppHandle(*shell_, 2);
    shell_->attach(gapp_, app_);
    ASSERT_TRUE(shell_->create_window(*shell_->config().window("main")).ok());
    ASSERT_TRUE(shell_->create_window(*shell_->config().window("capture")).ok());
    // Sent before either page has loaded: kept until the page's bridge is up.
    ASSERT_TRUE(shell_->emit_event("qm://changed", R"({"seq":1})").ok());
    // The capture page turns this payload into the text "Command bar: switch", which two tests
    // below look for.
    ASSERT_TRUE(shell_->emit_event_to("capture", "qm://bar-shown", R"({"mode":"switch"})").ok());
    // Asked for before the main window has painted: the bar's page is loaded now, and the
    // window waits for it.
    // (Counted as it happens: the bar hides itself again when it loses the focus.)
    g_signal_connect(capture_window(), "show",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { ++capture_shows_; }), nullptr);
    // True means that the request was accepted, not that the window is visible yet.
    ASSERT_TRUE(shell_->show_window("capture"));
    // Read before the test turns the main loop again, so a count above zero means that show_window
    // itself showed the bar.
    capture_shown_at_once_ = capture_shows_ > 0;
    // Both pages must have their bridge object before a test starts. The polled script's string
    // answer comes back with its JSON quotes.
    for (const char* label : {"main", "capture"}) {
      WebKitWebView* v = shell_->web_view(label);
      ASSERT_TRUE(
          pump_until([&] { return run_js(v, "return typeof window.__QM__") == "\"object\""; }));
    }
  }
  static void TearDownTestSuite() { fs::remove_all(web_dir_); }

  static WebKitWebView* main_view() { return shell_->web_view("main"); }
  static WebKitWebView* capture_view() { return shell_->web_view("capture"); }
  static GtkWidget* capture_window() { return gtk_widget_get_toplevel(GTK_WIDGET(capture_view())); }

  static inline GtkApplication* gapp_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline app::AppHandle* app_ = nullptr;
  static inline fs::path web_dir_;
  // Starts as true so that the check on it fails unless set-up reached the line that stores the
  // real answer.
  static inline bool capture_shown_at_once_ = true;
  static inline int capture_shows_ = 0;
};

// How a page call ended: "ok <json>" or "err <kind> <json>".
constexpr const char* kCall = R"(
  try { return 'ok ' + JSON.stringify(await CALL); }
  catch (e) { return 'err ' + typeof e + ' ' + JSON.stringify(e); })";

// Puts expr in place of CALL in the template. Only the outer quotes are removed from the JSON
// answer, so inner ones stay escaped: a rejection with the text no reads err string \"no\", which
// is why the expected texts below hold backslashes.
std::string call(WebKitWebView* view, const std::string& expr) {
  std::string body = kCall;
  body.replace(body.find("CALL"), 4, expr);
  std::string out = run_js(view, body);
  // run_js answers JSON: a string here.
  return out.size() >= 2 ? out.substr(1, out.size() - 2) : out;
}

TEST_F(BridgeTest, CommandsGoThroughTheTableAndAnswerOnce) {
  // Names are matched with their case, and an unknown one rejects with a plain string. The third
  // case sends no arguments and still gets the answer about its name.
  struct Case {
    const char* expr;
    const char* answer;
  } cases[] = {
      {"__QM__.invoke('app_show_main', {})", "ok null"},
      {"__QM__.invoke('no_such_command', {})",
       R"(err string \"Command no_such_command not found\")"},
      {"__QM__.invoke('App_Show_Main')", R"(err string \"Command App_Show_Main not found\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(main_view(), c.expr), c.answer) << c.expr;
  // The command ran against this shell: the main window is shown.
  EXPECT_TRUE(pump_until([] {
    return gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(main_view()))) == TRUE;
  }));
  // Before set-up registers the state, commands that need it are refused with the bridge's text.
  std::string refused = call(main_view(), "__QM__.invoke('settings_get', {})");
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the text and leaves its ending free.
  EXPECT_EQ(refused.rfind(
                R"(err string \"state not managed for field `state` on command `settings_get`)", 0),
            0u)
      << refused;
}

TEST_F(BridgeTest, ABarAskedForBeforeItsPageIsUpShowsOnceThePageListens) {
  EXPECT_FALSE(capture_shown_at_once_) << "shown before its page could take a key";
  EXPECT_TRUE(pump_until([] { return capture_shows_ > 0; }));
  EXPECT_EQ(run_js(capture_view(), "return document.getElementById('mode').textContent"),
            R"("Command bar: switch")");
  // Leaves the bar hidden for the tests that follow, which share the window.
  EXPECT_TRUE(shell_->hide_window("capture"));
}

TEST_F(BridgeTest, ShellOperationsFollowThePermissionList) {
  // The answer depends on both window and operation: setZoom works from main and is refused from
  // capture. An allowed operation can still fail on its argument, as zoom 50 does. The
  // window.set_title case posts straight to the native handler, going round the page's bridge
  // object; that reply resolves with JSON holding an error field, so the outcome starts with ok
  // although the operation was refused.
  struct Case {
    WebKitWebView* (*view)();
    const char* expr;
    const char* answer;
  } cases[] = {
      {main_view, "__QM__.window.isMaximized()", "ok false"},
      {main_view, "__QM__.webview.setZoom(1.25)", "ok null"},
      {main_view, "__QM__.webview.setZoom(50)",
       R"(err string \"a zoom factor lies between 0.25 and 5\")"},
      {capture_view, "__QM__.window.minimize()",
       R"(err string \"the shell operation window.minimize is not allowed in the window capture\")"},
      {capture_view, "__QM__.webview.setZoom(2)",
       R"(err string \"the shell operation webview.set_zoom is not allowed in the window capture\")"},
      {capture_view, "__QM__.dialog.open({})",
       R"(err string \"the shell operation dialog.open is not allowed in the window capture\")"},
      {capture_view, "__QM__.window.startDragging()", "ok null"},
      {main_view,
       "window.webkit.messageHandlers.qm.postMessage({kind: 'op', op: 'window.set_title', args: "
       "{}})"
       ".then((r) => JSON.parse(r).error)",
       R"(ok \"the shell operation window.set_title is not allowed in the window main\")"},
      {main_view, "__QM__.listen('not a name', () => {})", R"(err string \"invalid event name\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.view(), c.expr), c.answer) << c.expr;
  // Neither the refused 50 nor the capture window's 2 may have changed the zoom of 1.25 set by the
  // second case.
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(main_view()), 1.25);
  webkit_web_view_set_zoom_level(main_view(), 1.0);
}

TEST_F(BridgeTest, EventsReachPagesInOrderAndEarlyOnesAreKept) {
  // The page text comes back as JSON, so quotes inside it are escaped and the searches below must
  // include the backslashes.
  auto text_of = [](WebKitWebView* v, const char* id) {
    return run_js(v, std::string("return document.getElementById('") + id + "').textContent");
  };
  EXPECT_TRUE(pump_until([&] {
    return text_of(main_view(), "events").find(R"(qm://changed {\"seq\":1})") != std::string::npos;
  })) << text_of(main_view(), "events");
  EXPECT_TRUE(pump_until([&] {
    return text_of(capture_view(), "mode") == R"("Command bar: switch")";
  })) << text_of(capture_view(), "mode");

  // The test does not turn the main loop between these sends, so the rising positions a < b < c
  // show that order holds for events sent close together.
  for (int i = 2; i <= 4; ++i) {
    ASSERT_TRUE(shell_->emit_event("qm://changed", "{\"seq\":" + std::to_string(i) + "}").ok());
  }
  EXPECT_TRUE(pump_until([&] {
    std::string t = text_of(main_view(), "events");
    auto a = t.find("seq\\\":2"), b = t.find("seq\\\":3"), c = t.find("seq\\\":4");
    return a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b &&
           b < c;
  })) << text_of(main_view(), "events");

  // A page's emit reaches the listeners of every window.
  EXPECT_EQ(run_js(capture_view(), R"(
    window.__got = null;
    await __QM__.listen('qm://page-test', (e) => { window.__got = e.payload; });
    await __QM__.emit('qm://page-test', {from: 'capture'});
    return 'sent')"),
            "\"sent\"");
  // The listener may run after the emit has been answered, so its result is polled.
  EXPECT_TRUE(pump_until(
      [&] { return run_js(capture_view(), "return window.__got") == R"({"from":"capture"})"; }));
  // Both mistakes come back as failed results: a name with a space, and a label that no window
  // has.
  EXPECT_FALSE(shell_->emit_event("bad name", "null").ok());
  EXPECT_FALSE(shell_->emit_event_to("nowhere", "qm://x", "null").ok());
}

TEST_F(BridgeTest, PolicyHeaderIsSentAndInlineScriptsDoNotRun) {
  // The page's own style sheet applies.
  EXPECT_EQ(run_js(main_view(), "return getComputedStyle(document.body).backgroundColor"),
            "\"rgb(29, 31, 36)\"");
  // The headers come from a real response, so this checks what the page is served and not just
  // what the policy function returns.
  EXPECT_EQ(run_js(main_view(), R"(
    const r = await fetch('/assets/fallback.css');
    return [r.headers.get('content-type'), r.headers.get('content-security-policy')])"),
            "[\"text/css\",\"" + content_security_policy() + "\"]");
  // The policy's script-src has no 'unsafe-inline', so the added element must not run. The flag
  // starts as false, and the 50 ms wait gives a script that did run time to set it.
  EXPECT_EQ(run_js(main_view(), R"(
    window.__inline = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.__inline)"),
            "false");
  // An unknown path must fail the request itself. A response with status 404 would still resolve
  // the fetch and give "served".
  EXPECT_EQ(run_js(main_view(), R"(
    try { await fetch('/not-embedded.js'); return 'served'; } catch (e) { return 'refused'; })"),
            "\"refused\"");
}

// This test leaves the capture view on a foreign page without a bridge, so tests that need the
// capture page have to be defined before it.
TEST_F(BridgeTest, NavigationAwayIsDeniedAndOtherOriginsAreRefused) {
  WebKitWebView* v = capture_view();
  run_js(v, "window.location.href = 'https://example.com/'; return 0");
  // The condition never holds, so this simply runs the main loop for half a second, in which the
  // navigation would show if it were let through.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_STREQ(webkit_web_view_get_uri(v), "qm://app/capture.html");

  // Even a page of another origin that got into a window (the navigation rule set aside
  // here) cannot call the program.
  guint sig = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // Blocks the view's decide-policy handlers one by one. The UNBLOCKED flag makes each search pass
  // over those already blocked; without it the same handler would be found again and the loop
  // would not end. The ids are kept so that exactly these are unblocked afterwards.
  std::vector<gulong> blocked;
  while (gulong id = g_signal_handler_find(
             v, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), sig, 0, nullptr,
             nullptr, nullptr)) {
    g_signal_handler_block(v, id);
    blocked.push_back(id);
  }
  ASSERT_FALSE(blocked.empty());
  webkit_web_view_load_html(v, "<html><body>elsewhere</body></html>", "https://example.com/");
  ASSERT_TRUE(pump_until([&] {
    const char* uri = webkit_web_view_get_uri(v);
    return uri && std::string(uri) == "https://example.com/" && !webkit_web_view_is_loading(v);
  })) << webkit_web_view_get_uri(v)
      << " loading " << webkit_web_view_is_loading(v);
  // The foreign page has no bridge object, but the native message handler can still be reached, so
  // the refusal checked next must come from the shell.
  EXPECT_EQ(run_js(v, "return typeof window.__QM__"), "\"undefined\"");
  std::string r = run_js(v, R"(
    try {
      await window.webkit.messageHandlers.qm.postMessage({kind: 'cmd', cmd: 'app_show_main', args: {}});
      return 'answered';
    } catch (e) { return String(e); })");
  EXPECT_NE(r.find("calls from pages outside the application are refused"), std::string::npos) << r;
  for (gulong id : blocked) g_signal_handler_unblock(v, id);
}

}  // namespace
}  // namespace qm::shell
