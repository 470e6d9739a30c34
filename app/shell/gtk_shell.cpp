/*
 * Runs the program's GTK windows and serves their WebKit pages from the embedded assets, carrying
 * commands, shell operations and events between those pages and the rest of the program. A page's
 * call arrives in on_message, which answers it itself, passes it to the shell operations or
 * dispatches it as a command whose reply is posted back to the main thread; events go the other
 * way through deliver, queued until the page's bridge has said it is ready. Window state is
 * touched on the main thread, so the window operations and emit methods marshal themselves there
 * with on_main or post_main. attach must run before windows are created, and the first window has
 * to be "main": the later ones borrow its web process and put off loading until it has painted or
 * counts as up.
 */
#include "gtk_shell.h"

#include <keybinder.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <type_traits>

#include "assets.h"
#include "bridge_script.h"
#include "commands/dispatch.h"
#include "page_scripts.h"
#include "runtime/autostart.h"
#include "runtime/global_shortcuts.h"
#include "runtime/headless_shell.h"
#include "runtime/quit_sequence.h"
#include "runtime/tutorial_folder.h"
#include "shell_window.h"
#include "tray_host.h"

namespace qm::shell {

namespace fs = std::filesystem;

// --- Main-thread marshalling ------------------------------------------------------------------

namespace {

// True while the calling thread holds the default context, as the thread running the GTK loop
// does; on_main uses it to choose between a direct call and a hand-over.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Runs `f` on the main thread and waits for its result; runs it in place when already there.
template <class F>
auto on_main(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  // Running in place lets these methods call one another: on_decide_policy, already inside a GTK
  // callback, calls open_url, whose own on_main then reaches this branch and does not wait for the
  // loop to come round.
  if (on_main_thread()) return f();
  // The task stays on this stack frame and the main thread gets its bare address. That works
  // because get() below does not return before the task has run, which also makes capturing locals
  // by reference fine in callers.
  std::packaged_task<R()> task(std::forward<F>(f));
  auto fut = task.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::packaged_task<R()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      &task);
  // Besides the result, this carries an exception thrown by `f` over to the waiting thread.
  return fut.get();
}

// Posts `f` to the main thread without waiting; calls in order of posting.
void post_main(std::function<void()> f) {
  // A heap copy, because the caller's frame may be gone when the loop gets to it. The destroy
  // notifier frees it once the source is removed, whether or not it ran.
  auto* p = new std::function<void()>(std::move(f));
  // The default priority, not the lower one idle sources normally have, keeps GTK's redraws from
  // delaying these calls; sources of equal priority run in the order they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("qm://app/") || u == "qm://app";
}

// Links the page may hand to the user's browser: the rule of open_external.
bool openable_link(std::string_view uri) {
  std::string lower(uri.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:");
}

}  // namespace

// --- Windows ----------------------------------------------------------------------------------

GtkShell::GtkShell(AppConfig config, ShellOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

GtkShell::~GtkShell() = default;

// Both pointers are kept, not owned. Until this has run, commands from a page are answered as not
// found, exit_app merely records its code, and shortcuts registered meanwhile do nothing when
// pressed.
void GtkShell::attach(GtkApplication* gtk_app, app::AppHandle* app) {
  gtk_app_ = gtk_app;
  app_ = app;
}

// The pointer returned stays good as windows_ grows, since the vector holds owning pointers to
// heap objects. A window that GTK has destroyed is still found here, with its `window` and `view`
// null, so callers test those as well as the result.
GtkShell::Window* GtkShell::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// Null both for an unknown label and for a window already destroyed.
WebKitWebView* GtkShell::web_view(std::string_view label) {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

// Creates the web context on the first call and hands back the same one afterwards. `data_dir`
// therefore counts just that once: a different folder passed later has no effect.
WebKitWebContext* GtkShell::ensure_context(const std::optional<fs::path>& data_dir) {
  if (context_) return context_;
  fs::path base = data_dir ? *data_dir : options_.web_data_dir;
  std::string data = (base / "data").string(), cache = (base / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // A memory cache (which the document-viewer model has none of) lets a page's import take the
  // script its preload fetched, and the second page take the shared script the first one did:
  // each script is served once.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The scheme has to be known to the context before a view loads a page from it. `this` goes
  // along as user data, although the handler works without it.
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  // Marks the scheme as a secure one, so WebKit does not treat its pages as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    // Connected together with the permission above; the handler supplies the web view that an
    // automation session drives.
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started),
                     this);
  }
  return context_;
}

// Answers one request for a file of the front end: look the path up, decompress it, wrap the bytes
// in a stream and finish with headers. An address off the application's origin, an unknown path
// and data that does not decode end alike, as a "not found" error.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = is_app_uri(uri) && path ? find_asset(path) : nullptr;
  std::optional<std::string> body;
  // Decoding happens anew for each request served; the decoded text is not kept after its stream
  // is gone.
  if (asset) body = brotli_decode({asset->begin, asset->end});
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of Quillmere",
                              path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // Moved to the heap because WebKit reads the stream after this function has returned. The
  // stream's own free callback is empty: the object data set below is what deletes the string, so
  // freeing it in both places would be a double delete.
  auto* text = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      text->data(), static_cast<gssize>(text->size()), +[](gpointer) {});
  // The bytes must live as long as the stream: tie them to it.
  g_object_set_data_full(
      G_OBJECT(stream), "qm-bytes", text, +[](gpointer p) { delete static_cast<std::string*>(p); });
  // The length is given explicitly, so WebKit knows how much to expect; `text` is still alive here
  // because this function holds a reference to the stream.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text->size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type_for(path).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own, the media type with them.
  soup_message_headers_append(headers, "Content-Type", content_type_for(path).c_str());
  // The policy travels with the response itself, so it is in force from the page's first byte.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy().c_str());
  // With sniffing off, the type chosen by extension is binding: a script or stylesheet whose
  // extension content_type_for does not know would be refused.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs of the response and the stream, so the references made here
  // are given up.
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {

// The page's scripts: the bridge (with its message handler) in every window, the tutorial's flag
// in a tutorial run. Only our own pages get them.
WebKitUserContentManager* page_scripts(const std::string& label, bool tutorial) {
  // The label is written into the bridge's text, so the script is built per window and the content
  // manager cannot be shared between windows.
  std::string bridge = bridge_script(label);
  if (tutorial) return page_content_manager({bridge.c_str(), app::kTutorialWindowScript});
  return page_content_manager({bridge.c_str()});
}

// Every window after the first shares the first one's web process (`related`).
WebKitWebView* page_view(WebKitUserContentManager* ucm, WebKitWebView* related,
                         WebKitWebContext* ctx, bool automation) {
  WebKitWebView* view;
  // A related view takes its web context from the view it is related to, which is why `ctx` is
  // passed just in the other branch.
  if (related) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                        "related-view", related, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Scripts may not open windows by themselves; requests for new windows that do come through end
  // in on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return view;
}

// The GTK window around the view, as the configuration describes it; realised, not shown.
GtkWindow* framed_window(GtkApplication* gtk_app, const WindowConfig& cfg, WebKitWebView* view) {
  GtkWidget* win = gtk_application_window_new(gtk_app);
  GtkWindow* window = GTK_WINDOW(win);
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  gtk_window_set_resizable(window, cfg.resizable);
  // GTK sizes a window that cannot be resized by what its content asks for, not by the default
  // size set above. The request on the view is what gives the capture window its 680 by 150.
  if (!cfg.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), cfg.width, cfg.height);
  if (cfg.min_size) {
    // Sets a floor for resizing by the user; for the main window of the generated configuration it
    // is 860 by 560. set_min_size changes it later.
    GdkGeometry g{};
    g.min_width = cfg.min_size->first;
    g.min_height = cfg.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, cfg.decorations);
  gtk_window_set_keep_above(window, cfg.always_on_top);
  if (cfg.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, cfg.skip_taskbar);
  // One missing caption button is enough to make it a utility window, since GTK has no separate
  // switches for them. The hint is set before the window is first shown, when window managers read
  // it.
  if (!cfg.maximizable || !cfg.minimizable) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (cfg.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // Shows the child alone. The toplevel stays hidden, and a later gtk_widget_show on it brings up
  // the view as well.
  gtk_widget_show(GTK_WIDGET(view));
  // Hidden until asked for; realising now lets the page load and answer events meanwhile.
  gtk_widget_realize(win);
  return window;
}

}  // namespace

// Must run on the main thread after attach, with "main" created before the others. The one refusal
// of its own is a label already in use, and that label stays taken even after its window was
// destroyed.
app::ShellStatus GtkShell::create_window(const WindowConfig& cfg) {
  if (find(cfg.label)) return app::shell_failure(cfg.label + " exists already");
  WebKitWebContext* ctx =
      ensure_context(tutorial_folder_ ? std::optional<fs::path>(*tutorial_folder_) : std::nullopt);
  auto w = std::make_unique<Window>();
  // The signal handlers connected below receive this object's raw address. It does not move when
  // the owning pointer is pushed into windows_, and nothing in this code takes a Window out of
  // that list.
  w->shell = this;
  w->label = cfg.label;
  w->ucm = page_scripts(cfg.label, options_.tutorial_mode);
  g_signal_connect(w->ucm, "script-message-with-reply-received::qm",
                   G_CALLBACK(&GtkShell::on_script_message), w.get());
  // Looked up before the new entry is added, so it is null while "main" itself is being made. That
  // is why the main window gets the context directly and starts loading at once.
  Window* main = find("main");
  w->view = page_view(w->ucm, main ? main->view : nullptr, ctx, options_.automation);
  w->window = framed_window(gtk_app_, cfg, w->view);
  connect_window_signals(*w);

  std::string uri = std::string(kOrigin) + cfg.page;
  // While the main page is still coming up, a further window keeps its address for later and is
  // marked held, so that a request to show it does not bring up an empty frame. Created after that
  // point, it loads immediately.
  if (main && !main_painted_) {
    w->deferred_uri = uri;
    w->held = true;
  } else {
    webkit_web_view_load_uri(w->view, uri.c_str());
  }
  windows_.push_back(std::move(w));
  return {};
}

namespace {

// The main page listens for its events once its root has rendered, in an effect that runs after
// its first paint; a few frames more let that paint reach the screen before another page loads
// into the same web process.
constexpr int kFramesAfterMainListens = 2;
// A page that never listens for an event counts as up this long after it has loaded: the main
// one lets the others load, a held one is shown.
constexpr guint kPageGraceMs = 1000;
// Long enough for the other pages to have loaded after the main one painted.
constexpr guint kTrimAfterPaintS = 3;

}  // namespace

// Reached from two sides, the page's first "event.listen" and the grace timer after loading;
// whichever comes second finds one of the two flags set and does nothing.
void GtkShell::on_main_page_up(Window& main) {
  if (main_painted_ || main_waiting_) return;
  if (!main.window || !gtk_widget_get_mapped(GTK_WIDGET(main.window))) {
    // Hidden (a launch at login): nothing will be painted, and the bar may be wanted first.
    after_main_paint();
    return;
  }
  main_waiting_ = true;
  struct Wait {
    GtkShell* shell;
    int frames = 0;
  };
  // Ticks come with the view's frames. With the limit of 2, the first tick raises the count to 1
  // and carries on, and the second reaches 2, lets the other pages load and removes the callback.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(main.view),
      +[](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
        auto* wait = static_cast<Wait*>(p);
        if (++wait->frames < kFramesAfterMainListens) return G_SOURCE_CONTINUE;
        wait->shell->after_main_paint();
        return G_SOURCE_REMOVE;
      },
      new Wait{this}, +[](gpointer p) { delete static_cast<Wait*>(p); });
}

// Happens once per run. The flag is set before the loop, so a window created from now on is not
// deferred by create_window.
void GtkShell::after_main_paint() {
  if (main_painted_) return;
  main_painted_ = true;
  for (auto& w : windows_) {
    if (!w->deferred_uri.empty()) load_deferred(*w);
  }
  // By then the start's buffers (the decoded page files, the set-up's reads) are freed, but the
  // allocator keeps their pages in each thread's arena; handing them back once is worth about
  // 1 MB of the idle program.
  g_timeout_add_seconds(
      kTrimAfterPaintS,
      +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Safe to call twice: the address is taken out on the first call, so a page already asked for is
// not loaded again.
void GtkShell::load_deferred(Window& w) {
  if (w.deferred_uri.empty() || !w.view) return;
  std::string uri = std::move(w.deferred_uri);
  // A moved-from string has no guaranteed content, and both the check above and after_main_paint
  // rely on it being empty.
  w.deferred_uri.clear();
  webkit_web_view_load_uri(w.view, uri.c_str());
}

// Ends the hold once the page listens or its grace time is up. Without an earlier request to show
// it, the window stays hidden and later requests act on it directly.
void GtkShell::release_held(Window& w) {
  if (!w.held) return;
  w.held = false;
  if (!w.window || !w.show_when_ready) return;
  w.show_when_ready = false;
  gtk_widget_show(GTK_WIDGET(w.window));
  // Focus is given just when a request asked for it; show_window alone brings the window up
  // without presenting it.
  if (w.focus_when_ready) gtk_window_present(w.window);
  w.focus_when_ready = false;
}

// True means the request has been noted and the caller must not show the window itself;
// release_held carries it out later.
bool GtkShell::hold_until_ready(Window& w, bool focus) {
  if (!w.held) return false;
  // Asked for before the main window painted: the page is wanted now.
  load_deferred(w);
  w.show_when_ready = true;
  // Requests add up: a plain show after a focusing one does not take the focus back.
  w.focus_when_ready = w.focus_when_ready || focus;
  return true;
}

// Closing, focus, size changes, navigation and the page's own life, each handed to the shell.
void GtkShell::connect_window_signals(Window& w) {
  // Each handler gets the Window, not the shell, as its data and reaches the shell through it.
  Window* self = &w;
  GtkWidget* win = GTK_WIDGET(w.window);
  g_signal_connect(win, "delete-event",
                   as_callback(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* w = static_cast<Window*>(p);
                     if (w->label == "main") {
                       w->shell->on_main_close(*w);
                     } else {
                       // The bar is shown again on demand; never lose it to a close request.
                       gtk_widget_hide(GTK_WIDGET(w->window));
                     }
                     // TRUE stops GTK's default answer to a close request, which would destroy the
                     // window.
                     return TRUE;
                   }),
                   self);
  g_signal_connect(win, "focus-out-event",
                   as_callback(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     // The capture window hides when it loses focus, unless the state says it is
                     // pinned. Before the application state exists, it counts as not pinned.
                     auto* w = static_cast<Window*>(p);
                     if (w->label != "capture" || !w->shell->app_) return FALSE;
                     if (auto state = w->shell->app_->app_state()) {
                       // The flag has a mutex of its own and is read under it; the lock is
                       // released before the window is hidden.
                       std::lock_guard lock(state->pinned_mutex);
                       if (state->pinned) return FALSE;
                     }
                     gtk_widget_hide(GTK_WIDGET(w->window));
                     return FALSE;
                   }),
                   self);
  // GTK sends this for moves as well as for size changes. Comparing with the last values keeps a
  // drag across the screen from flooding the page with identical reports.
  g_signal_connect(
      win, "configure-event", as_callback(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
        auto* w = static_cast<Window*>(p);
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        bool maximized = gtk_window_is_maximized(w->window);
        if (std::pair{width, height} != w->last_size || maximized != w->last_maximized) {
          w->last_size = {width, height};
          w->last_maximized = maximized;
          std::string payload = "{\"width\":" + std::to_string(width) +
                                ",\"height\":" + std::to_string(height) +
                                ",\"maximized\":" + (maximized ? "true" : "false") + "}";
          w->shell->deliver(*w, "shell://window-resized", payload);
        }
        // FALSE lets GTK's own handling of the event go on, which it needs to lay the window out.
        return FALSE;
      }),
      self);
  g_signal_connect(w.view, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer p) -> gboolean {
                     auto* w = static_cast<Window*>(p);
                     return w->shell->on_decide_policy(*w, d, type);
                   }),
                   self);
  if (w.label == "main") connect_file_drops(w);
  g_signal_connect(w.view, "load-changed",
                   as_callback(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                     auto* w = static_cast<Window*>(p);
                     // A new document: its bridge announces itself again.
                     if (ev == WEBKIT_LOAD_STARTED || ev == WEBKIT_LOAD_COMMITTED) w->ready = false;
                     // The grace timer starts when the page has finished loading, and is needed
                     // just for the main window and for held ones. Should the page listen sooner,
                     // the timer later finds nothing left to do.
                     if (ev != WEBKIT_LOAD_FINISHED) return;
                     if (w->label != "main" && !w->held) return;
                     g_timeout_add(
                         kPageGraceMs,
                         +[](gpointer p) -> gboolean {
                           auto* w = static_cast<Window*>(p);
                           if (w->label == "main") {
                             w->shell->on_main_page_up(*w);
                           } else {
                             w->shell->release_held(*w);
                           }
                           return G_SOURCE_REMOVE;
                         },
                         w);
                   }),
                   self);
  g_signal_connect(w.view, "close", as_callback(+[](WebKitWebView*, gpointer p) {
                     auto* w = static_cast<Window*>(p);
                     // An automation session that closes the page gets the window really
                     // destroyed. Otherwise the request goes through the window's "delete-event"
                     // above, which hides it or relaunches.
                     if (w->shell->options_.automation) {
                       gtk_widget_destroy(GTK_WIDGET(w->window));
                     } else {
                       gtk_window_close(w->window);
                     }
                   }),
                   self);
  g_signal_connect(win, "destroy", as_callback(+[](GtkWidget*, gpointer p) {
                     auto* w = static_cast<Window*>(p);
                     // The entry outlives its widgets. Nulling these pointers is what lets the
                     // other methods notice that the window is gone instead of using freed
                     // objects.
                     w->window = nullptr;
                     w->view = nullptr;
                     w->ready = false;
                   }),
                   self);
  g_signal_connect(
      w.view, "web-process-terminated",
      as_callback(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
        // The views share a web process, so one crash can bring this handler up for more than one
        // window; each view reloads its own page.
        std::fprintf(stderr, "[quillmere] a window's page stopped; loading it again\n");
        webkit_web_view_reload(view);
      }),
      self);
}

// Creates the configured windows on page storage of the tutorial's own. The first failure ends the
// loop and is returned, with the windows made before it left in place.
app::ShellStatus GtkShell::create_tutorial_windows(const fs::path& tutorial_folder,
                                                   const std::array<uint8_t, 16>& id) {
  if (!app::tutorial_supported())
    return app::shell_failure("its page storage cannot be kept apart from yours");
  // Two digits for each of the 16 bytes and a closing zero make 33. A byte 0x0a is written as
  // "0a"; the zero that snprintf puts after it is overwritten by the next pair, and the last one
  // lands at index 32.
  char hex[33];
  for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
  // Has to be set before the first create_window, because the web context takes its storage folder
  // when it is created and keeps it.
  tutorial_folder_ = tutorial_folder / "webview" / hex;
  for (const auto& cfg : config_.windows) {
    if (auto made = create_window(cfg); !made.ok()) return made;
  }
  return {};
}

// Does nothing for an unknown or destroyed window, and does not tell the caller so.
void GtkShell::set_min_size(const std::string& label, int width, int height) {
  on_main([&] {
    if (Window* w = find(label); w && w->window) {
      GdkGeometry g{};
      g.min_width = width;
      g.min_height = height;
      gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
  });
}

// Sorts navigations into the application's own pages, which load, and the rest, which are stopped
// here. FALSE leaves the decision to WebKit; TRUE says it has been made.
bool GtkShell::on_decide_policy(Window& w, WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
  // A response decision carries no navigation action, so it has to be turned away before the cast
  // below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  bool user_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  // Applies to navigation within a view. A new window is refused even for one of our own
  // addresses, and since openable_link does not match the scheme, it is not handed to the system
  // either.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    return FALSE;  // the application's own pages load
  }
  // Off the scheme, or a new window: never in a web view of ours. A link the user clicked goes
  // to the system's handler when it is a web or mail address.
  if (user_click && uri && openable_link(uri)) (void)open_url(uri);
  (void)w;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Closing the main window does not end the program: it hides the window, or in a tutorial run
// quits and relaunches with "--hidden".
void GtkShell::on_main_close(Window& w) {
  auto state = app_ ? app_->app_state() : nullptr;
  if (state && state->tutorial_mode) {
    app::quit_and_relaunch(*app_, *state, {"--hidden"});
    return;
  }
  gtk_widget_hide(GTK_WIDGET(w.window));
  (void)emit_event("qm://main-hidden", "null");
  // Without a tray host nothing on screen would show that the program still runs: say so once.
  if (!keeps_running_told_) {
    // Set before the question is asked, since the answer comes through a callback: a second close
    // in the meantime does not ask again.
    keeps_running_told_ = true;
    ask_status_notifier_host([this](bool host) {
      if (!host && gtk_app_) send_keeps_running_notice(G_APPLICATION(gtk_app_));
    });
  }
}

// Introduces the program to a new automation session and gives the session the existing main view
// instead of a fresh one. WebKit accepts it because page_view created it as controlled by
// automation.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   as_callback(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     auto* self = static_cast<GtkShell*>(p);
                     Window* main = self->find("main");
                     if (!main || !main->view) return nullptr;
                     // The windows start hidden, so the main one is shown for the session to work
                     // with.
                     gtk_widget_show(GTK_WIDGET(main->window));
                     return main->view;
                   }),
                   self);
}

// --- The bridge -------------------------------------------------------------------------------

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* msg,
                                     WebKitScriptMessageReply* reply, gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->shell->on_message(*w, msg, reply);
  // TRUE tells WebKit that the message is taken care of; the reply itself may follow long after
  // this returns.
  return TRUE;
}

// Handles one call from a page. There are three kinds: "ready" opens the event queue, "op" asks
// the shell for something, "cmd" goes to the program's commands. Whatever fits none of them is
// rejected with a plain string.
void GtkShell::on_message(Window& w, JSCValue* msg, WebKitScriptMessageReply* reply) {
  // The caller is the web view this handler belongs to; its page must be one of ours.
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  // The bridge acts with the window's permissions, so the address is checked on each message and
  // not just when the page loads.
  if (!is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(
        reply, "calls from pages outside the application are refused");
    return;
  }
  // Shared, because a command may answer from another thread after this function has returned; the
  // reply lambda below keeps it alive until then.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(msg));
  // The same strict reader as every other message the program takes in.
  char* text = jsc_value_to_json(msg, 0);
  auto parsed = json::parse_strict(text ? text : "null");
  g_free(text);
  // Text that fails to parse becomes a null value, which the object test below rejects, so bad
  // input needs no path of its own.
  json::Value m = parsed.ok() ? std::move(parsed).value() : json::Value();
  if (!m.is_object() || !m.contains("kind") || !m["kind"].is_string()) {
    pending->text_error("the bridge did not understand this call");
    return;
  }
  const std::string kind = m["kind"].get<std::string>();
  if (kind == "ready") {
    // Set before the flush: deliver looks at this flag, and with it still false the queued events
    // would go straight back into the queue.
    w.ready = true;
    pending->value("null");
    flush_queue(w);
    return;
  }
  if (kind == "op") {
    // A missing name, or one that is not a string, becomes empty and is then refused by the
    // permission check, as no permission set of the generated configuration holds an empty name.
    std::string op = m.contains("op") && m["op"].is_string() ? m["op"].get<std::string>() : "";
    // A page listens once its root is up, and from then on what is typed into it is kept.
    if (op == "event.listen") {
      release_held(w);
      if (w.label == "main") on_main_page_up(w);
    }
    json::Value args = m.contains("args") ? m["args"] : json::Value::object();
    // Checked against the label of the window the message came through, not against anything the
    // page says about itself.
    if (!config_.allows(w.label, op)) {
      pending->text_error("the shell operation " + op + " is not allowed in the window " + w.label);
      return;
    }
    on_shell_op(w, op, args, pending);
    return;
  }
  if (kind != "cmd" || !m.contains("cmd") || !m["cmd"].is_string()) {
    pending->text_error("the bridge did not understand this call");
    return;
  }
  app::Invocation inv;
  inv.name = m["cmd"].get<std::string>();
  inv.window = w.label;
  // A command carries either raw bytes, sent as base64 since the message is JSON, or named
  // arguments. "bytes" wins if both are there.
  if (m.contains("bytes")) {
    if (!m["bytes"].is_string()) {
      pending->text_error("the bridge did not understand this call");
      return;
    }
    gsize len = 0;
    guchar* raw = g_base64_decode(m["bytes"].get_ref<const std::string&>().c_str(), &len);
    // Marks the body as binary; the length comes from the decoder, so zero bytes inside it
    // survive.
    inv.raw = true;
    inv.body.assign(reinterpret_cast<const char*>(raw), len);
    g_free(raw);
  } else if (auto args = m.find("args"); args != m.end()) {
    inv.args = std::move(*args);
  } else {
    // With neither field given, the command sees an empty argument object.
    inv.body = "{}";
  }
  if (!app_) {
    pending->text_error("Command " + inv.name + " not found");
    return;
  }
  // Copied first, because `inv` is moved into the dispatch and the "not found" answer still needs
  // the name.
  std::string name = inv.name;
  // The reply may come from whichever thread ran the command, while WebKit's objects belong to the
  // main one, so it is posted there. An Error body is already JSON and goes in unchanged; Bytes
  // are sent as base64, so "Hi" becomes {"ok":true,"bytes":"SGk="}, which the page's bridge turns
  // back into an array.
  app::ReplyPath path = [pending](app::Reply r) {
    post_main([pending, r = std::move(r)] {
      switch (r.kind) {
        case app::ReplyKind::Value:
          pending->value(r.body);
          break;
        case app::ReplyKind::Error:
          pending->answer("{\"ok\":false,\"error\":" + r.body + "}");
          break;
        case app::ReplyKind::Text:
          pending->text_error(r.body);
          break;
        case app::ReplyKind::Bytes: {
          gchar* b64 =
              g_base64_encode(reinterpret_cast<const guchar*>(r.body.data()), r.body.size());
          pending->answer(std::string("{\"ok\":true,\"bytes\":\"") + b64 + "\"}");
          g_free(b64);
          break;
        }
      }
    });
  };
  // A false result means no command took the call, so the answer is given here.
  if (!app::dispatch_command(*app_, std::move(inv), path)) {
    pending->text_error(app::not_found_text(name));
  }
}

// --- Events -----------------------------------------------------------------------------------

void GtkShell::deliver(Window& w, const std::string& event, const std::string& payload) {
  // A destroyed window's events are dropped, not queued.
  if (!w.view) return;
  // Before the bridge is up there is nothing in the page to receive the event, so it waits here;
  // flush_queue sends it on after "ready".
  if (!w.ready) {
    w.queued.emplace_back(event, payload);
    return;
  }
  std::string js = "window.__qm_emit && window.__qm_emit(" + escaped(event) + "," + payload + ")";
  webkit_web_view_evaluate_javascript(w.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::flush_queue(Window& w) {
  // The queue is taken out before the loop, because deliver may append to w.queued while the loop
  // runs. Events leave in the order they came.
  auto queued = std::move(w.queued);
  w.queued.clear();
  for (auto& [e, p] : queued) deliver(w, e, p);
}

// May be called from other threads. Success means that the name was valid and the event was
// posted, not that a page has received it.
app::ShellStatus GtkShell::emit_event(std::string_view event, std::string_view payload_json) {
  if (!app::valid_event_name(event))
    return app::shell_failure("invalid event name " + std::string(event));
  // The views passed in may point at text that is gone by the time the loop runs this, hence the
  // copies.
  post_main([this, e = std::string(event), p = std::string(payload_json)] {
    for (auto& w : windows_) deliver(*w, e, p);
  });
  return {};
}

app::ShellStatus GtkShell::emit_event_to(std::string_view label, std::string_view event,
                                         std::string_view payload_json) {
  if (!app::valid_event_name(event))
    return app::shell_failure("invalid event name " + std::string(event));
  // Unlike emit_event, this waits for the main thread, as a missing window is to be reported to
  // the caller.
  bool exists = on_main([&] {
    Window* w = find(label);
    return w && w->view;
  });
  if (!exists) return app::shell_failure("there is no window " + std::string(label));
  post_main([this, l = std::string(label), e = std::string(event), p = std::string(payload_json)] {
    // Looked up again: the window can be destroyed between the check above and this call.
    if (Window* w = find(l)) deliver(*w, e, p);
  });
  return {};
}

// --- Window operations ------------------------------------------------------------------------

bool GtkShell::window_exists(std::string_view label) {
  // Having an entry is not enough, since a destroyed window keeps one; the GTK window must still
  // be there.
  return on_main([&] {
    Window* w = find(label);
    return w && w->window;
  });
}

// Brings the window to the front, restoring it first if it is minimised. For a held window true
// means that the request was noted and will be met when its page is up.
bool GtkShell::present_window(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    if (hold_until_ready(*w, true)) return true;
    gtk_window_deiconify(w->window);
    gtk_widget_show(GTK_WIDGET(w->window));
    gtk_window_present(w->window);
    return true;
  });
}

bool GtkShell::show_window(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    if (hold_until_ready(*w, false)) return true;
    gtk_widget_show(GTK_WIDGET(w->window));
    return true;
  });
}

bool GtkShell::hide_window(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    // Withdraws a request still waiting on a held window; otherwise release_held would show it
    // after it was told to hide.
    w->show_when_ready = w->focus_when_ready = false;
    gtk_widget_hide(GTK_WIDGET(w->window));
    return true;
  });
}

bool GtkShell::focus_window(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    if (hold_until_ready(*w, true)) return true;
    gtk_window_present(w->window);
    return true;
  });
}

// GDK reports logical coordinates; the result is in device pixels. At (700, 300) on a monitor of
// scale 2 this gives (1400, 600). Without a display or a pointer there is no answer.
std::optional<app::ScreenPoint> GtkShell::cursor_position() {
  return on_main([&]() -> std::optional<app::ScreenPoint> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
    return app::ScreenPoint{x * scale, y * scale};
  });
}

// Takes a point in device pixels, as cursor_position returns it, and scales each monitor's
// rectangle to match before comparing.
std::optional<app::ScreenRect> GtkShell::monitor_from_point(app::ScreenPoint p) {
  return on_main([&]() -> std::optional<app::ScreenRect> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      app::ScreenRect r{g.x * s, g.y * s, g.width * s, g.height * s};
      // Right and bottom edges are exclusive, so neighbours do not both claim a border: a monitor
      // at the origin with a logical width of 1920 and scale 2 covers x from 0 to 3839.
      if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) return r;
    }
    return std::nullopt;
  });
}

std::optional<app::ScreenSize> GtkShell::window_outer_size(std::string_view label) {
  return on_main([&]() -> std::optional<app::ScreenSize> {
    Window* w = find(label);
    if (!w || !w->window) return std::nullopt;
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    // A visible window is measured with the frame the window manager put around it. A hidden one
    // has no dependable frame, so its own size is used instead.
    if (gw && gtk_widget_get_visible(GTK_WIDGET(w->window))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return app::ScreenSize{r.width * s, r.height * s};
    }
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    return app::ScreenSize{width * s, height * s};
  });
}

bool GtkShell::set_window_position(std::string_view label, app::ScreenPoint p) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    // The point comes in device pixels and GTK moves in logical ones. The division drops the
    // remainder: x = 701 at scale 2 becomes 350.
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    // Clears the centring that framed_window may have set, so that the explicit position decides.
    gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
    gtk_window_move(w->window, p.x / s, p.y / s);
    return true;
  });
}

bool GtkShell::center_window(std::string_view label) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Some sessions name no primary monitor; the first one stands in. With no monitor at all, the
    // centring policy set above is all that is done, and the call still counts as a success.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return true;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    // Logical units throughout, so no scaling here. A 680 by 150 window on a 1920 by 1080 monitor
    // at the origin goes to x = (1920 - 680) / 2 = 620 and y = (1080 - 150) / 2 = 465.
    gtk_window_move(w->window, g.x + (g.width - width) / 2, g.y + (g.height - height) / 2);
    return true;
  });
}

bool GtkShell::set_window_size(std::string_view label, int width, int height) {
  return on_main([&] {
    Window* w = find(label);
    if (!w || !w->window) return false;
    // As in framed_window, a window that cannot be resized follows its content's request, so the
    // view's has to change for the new size to take effect.
    if (!gtk_window_get_resizable(w->window)) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    }
    gtk_window_resize(w->window, width, height);
    return true;
  });
}

// --- Opening, dialogs, exit -------------------------------------------------------------------

app::ShellStatus GtkShell::open_url(std::string_view url) {
  // A string_view need not end in a zero byte, which the C call below requires.
  std::string u(url);
  return on_main([&]() -> app::ShellStatus {
    GError* err = nullptr;
    // True says that a handler was launched, not that it managed to open the address.
    if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) return {};
    std::string text = err ? err->message : "no application can open it";
    if (err) g_error_free(err);
    return app::shell_failure(text);
  });
}

// Turns the path into a file URI and lets open_url do the rest. GLib wants an absolute path here;
// a relative one comes back as a failure with its message.
app::ShellStatus GtkShell::open_path(std::string_view path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err ? err->message : "not a file path";
    if (err) g_error_free(err);
    return app::shell_failure(text);
  }
  auto r = open_url(uri);
  g_free(uri);
  return r;
}

// Asks the desktop's file manager to show the file selected in its folder. The bus call runs on
// the calling thread and can hold it for up to 5 seconds before the fallback is tried.
app::ShellStatus GtkShell::reveal_path(std::string_view path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err ? err->message : "not a file path";
    if (err) g_error_free(err);
    return app::shell_failure(text);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    // The interface takes a null-terminated list of URIs and a startup id, left empty here.
    const gchar* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return {};
  // No file manager answers the interface: open the folder that holds it.
  return open_path(fs::path(std::string(path)).parent_path().string());
}

// Blocks the caller until the dialog is answered. On the main thread gtk_dialog_run spins a nested
// loop, so other events, page calls among them, are handled meanwhile.
bool GtkShell::show_message(const app::MessageDialog& d) {
  return on_main([&] {
    GtkMessageType type = d.kind == app::MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                          : d.kind == app::MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
    // One label is enough to make it a question with two buttons; with both empty it is a notice
    // with OK.
    bool question = !d.accept_label.empty() || !d.cancel_label.empty();
    GtkWidget* dlg =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                               question ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", d.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), d.title.c_str());
    // Title and text go through "%s", so a percent sign in them is shown and not read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", d.text.c_str());
    if (question) {
      gtk_dialog_add_button(GTK_DIALOG(dlg), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dlg), d.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    gint response = gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    // Closing a question with the window's own button gives neither response and counts as a no. A
    // notice returns true however it was dismissed.
    return question ? response == GTK_RESPONSE_ACCEPT : true;
  });
}

// Posted, so the caller continues before the loop ends, and calls posted earlier run first. With
// several requests the first code is the one kept.
void GtkShell::exit_app(int code) {
  post_main([this, code] {
    if (!exit_code_) exit_code_ = code;
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  });
}

// Waits until shortcuts and bus name are given up, so the new process can be started as soon as
// this returns. The shortcuts go first, as another process cannot grab a key combination this one
// still holds.
void GtkShell::release_for_relaunch() {
  on_main([&] {
    for (auto& [accel, combo] : shortcuts_) keybinder_unbind_all(accel.c_str());
    shortcuts_.clear();
    if (!gtk_app_) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_));
    const char* id = g_application_get_application_id(G_APPLICATION(gtk_app_));
    if (!bus || !id) return;
    // The new process must become the single instance, not hand itself over to this one.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  });
}

// --- Global shortcuts -------------------------------------------------------------------------

namespace {

// What a key press needs to find its way back to the program. keybinder stores its bare address,
// so it must live as long as the binding.
struct ShortcutTarget {
  app::AppHandle* app;
  app::ShortcutCombo combo;
};

void on_shortcut(const char*, void* data) {
  auto* t = static_cast<ShortcutTarget*>(data);
  // The pointer was copied at registration, so a shortcut registered before attach stays without
  // an application and is ignored.
  if (t->app) app::handle_global_shortcut(*t->app, t->combo);
}

// Owns the targets, by accelerator. It is used from within on_main, which is why it has no lock.
std::map<std::string, std::unique_ptr<ShortcutTarget>>& shortcut_targets() {
  static std::map<std::string, std::unique_ptr<ShortcutTarget>> targets;
  return targets;
}

}  // namespace

// Binds the accelerator, replacing an earlier binding of the same one by this shell. Fails without
// X11 support or when the combination cannot be grabbed; in the second case an earlier
// registration is gone too.
app::ShellStatus GtkShell::register_global_shortcut(std::string_view accelerator) {
  std::string accel(accelerator);
  return on_main([&]() -> app::ShellStatus {
    static bool initialised = false;
    if (!initialised) {
      keybinder_init();
      // Cooked matching translates a press with Shift into the capital letter and drops the
      // Shift it consumed, so "<Shift><Control>k" was grabbed but never fired. Raw matching
      // compares the key and the held modifiers, as the grab does.
      keybinder_set_use_cooked_accelerators(FALSE);
      initialised = true;
    }
    if (!keybinder_supported()) return app::shell_failure(("global shortcuts need an X11 session"));
    // Binding one key twice in a process fires the handler twice: release ours first.
    if (shortcuts_.count(accel)) keybinder_unbind_all(accel.c_str());
    auto& targets = shortcut_targets();
    auto target = std::make_unique<ShortcutTarget>();
    target->app = app_;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    // The key's name is what follows the last '>': for "<Shift><Control>k" that is index 15, so
    // the name starts at 16 and is "k". Without modifiers, as in "F9", the whole text is the name.
    target->combo.key =
        accel.substr(accel.rfind('>') == std::string::npos ? 0 : accel.rfind('>') + 1);
    // Translates GDK's modifier bits into the program's own; "<Shift><Control>k" yields kModShift
    // | kModControl. Modifiers outside these four are left out.
    target->combo.modifiers =
        static_cast<uint8_t>(((mods & GDK_SHIFT_MASK) ? app::kModShift : 0) |
                             ((mods & GDK_CONTROL_MASK) ? app::kModControl : 0) |
                             ((mods & GDK_MOD1_MASK) ? app::kModAlt : 0) |
                             ((mods & GDK_SUPER_MASK) ? app::kModSuper : 0));
    if (!keybinder_bind(accel.c_str(), on_shortcut, target.get())) {
      // The old binding was released above, so its entry must not remain and make the shortcut
      // look registered.
      shortcuts_.erase(accel);
      return app::shell_failure(
          ("the key combination is taken by another program or cannot be grabbed"));
    }
    shortcuts_[accel] = target->combo;
    // Stored after the bind, and this frees a previous target under the same name. By then the
    // binding that pointed to it has been undone.
    targets[accel] = std::move(target);
    return {};
  });
}

app::ShellStatus GtkShell::unregister_global_shortcut(std::string_view accelerator) {
  std::string accel(accelerator);
  return on_main([&]() -> app::ShellStatus {
    // shortcuts_ is the record of what is bound, so a second call for the same accelerator ends
    // here, as does one after release_for_relaunch.
    if (!shortcuts_.count(accel)) return app::shell_failure(("it was not registered"));
    keybinder_unbind_all(accel.c_str());
    shortcuts_.erase(accel);
    return {};
  });
}

// --- Launch at login --------------------------------------------------------------------------

Result<bool, std::string> GtkShell::autostart_enabled() {
  auto path = app::autostart_entry_path();
  if (!path) return make_err(std::string("the configuration folder is not known"));
  return app::autostart_entry_enabled(*path);
}

app::ShellStatus GtkShell::set_autostart(bool enabled) {
  auto path = app::autostart_entry_path();
  if (!path) return app::shell_failure(("the configuration folder is not known"));
  std::error_code ec;
  // The link names the executable now running, so the login entry starts this same file, wherever
  // it is installed. It is read before switching off as well, and a failure there is returned.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return app::shell_failure(ec.message());
  return app::set_autostart_entry(*path, enabled, exe);
}

}  // namespace qm::shell
