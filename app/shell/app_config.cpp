#include "app_config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qm::shell {

WindowConfig* AppConfig::window(const std::string& label) {
  for (auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool AppConfig::allows(const std::string& label, const std::string& op) const {
  for (const auto& [l, ops] : permissions) {
    if (l == label) return ops.count(op) > 0;
  }
  return false;
}

std::string content_security_policy() {
  // connect-src keeps 'self' and ipc:; the bridge here is a script message handler, so there is
  // no separate http origin to add. The last three directives close what default-src leaves open
  // (a <base> that moves relative URLs, form posts, plugin objects).
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; media-src 'self' blob: data:; font-src 'self' data:; "
         "connect-src 'self' ipc:; base-uri 'self'; form-action 'none'; object-src 'none'";
}

AppConfig generated_config() {
  AppConfig c;
  WindowConfig main;
  main.label = "main";
  main.page = "/index.html";
  main.title = kProductName;
  main.width = 1200;
  main.height = 800;
  main.min_size = std::pair{860, 560};
  c.windows.push_back(main);

  WindowConfig capture;
  capture.label = "capture";
  capture.page = "/capture.html";
  capture.title = "Command bar";
  capture.width = 680;
  capture.height = 150;
  capture.resizable = false;
  capture.maximizable = false;
  capture.minimizable = false;
  capture.decorations = false;
  capture.always_on_top = true;
  capture.all_workspaces = true;
  capture.skip_taskbar = true;
  c.windows.push_back(capture);

  c.csp = content_security_policy();

  // Only what the pages use: events, drag regions and the clipboard's picture in both windows;
  // zoom, the file dialog and the caption buttons in the main window.
  std::set<std::string> both = {"event.listen", "event.unlisten", "event.emit",
                                "window.start_dragging", "clipboard.read_image"};
  std::set<std::string> main_ops = both;
  main_ops.insert({"webview.set_zoom", "dialog.open", "window.minimize", "window.toggle_maximize",
                   "window.close", "window.is_maximized"});
  c.permissions = {{"main", main_ops}, {"capture", both}};
  return c;
}

namespace {

struct BuildJob {
  std::optional<AppConfig> result;
  bool panicked = false;
};

void* build_entry(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->result = generated_config();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quillmere] the generated AppConfig panicked during creation: %s\n",
                 e.what());
    job->panicked = true;
  } catch (...) {
    std::fprintf(stderr, "[quillmere] the generated AppConfig panicked during creation\n");
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

std::optional<AppConfig> build_config_on_large_stack() {
  BuildJob job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_setname_np(thread, "qm-gen-context");
  pthread_join(thread, nullptr);
  if (job.panicked) std::exit(101);
  return std::move(job.result);
}

}  // namespace qm::shell
