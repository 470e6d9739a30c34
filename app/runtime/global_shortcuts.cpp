/*
 * Binds the capture and switch shortcuts with the system, reacts when one is pressed and lets the
 * user change them. Start-up binds both saved texts and records failures in the shared error map;
 * a later change consults that map to learn whether the old combination is bound. Settings and
 * errors have separate locks, each taken in a short block and released before the next is taken.
 */
#include "runtime/global_shortcuts.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "runtime/command_bar.h"
#include "runtime/settings_view.h"

namespace qm::app {

namespace {

// Trims both ends and leaves inner spaces alone. Each pass removes one character and looks again,
// so mixed runs of ASCII and Unicode spaces go completely.
std::string trim_unicode_space(std::string_view s) {
  // ASCII white space plus the Unicode space characters a text field can carry.
  static const char* const kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto strip = [&](bool front) {
    for (;;) {
      if (s.empty()) return;
      char c = front ? s.front() : s.back();
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        front ? s.remove_prefix(1) : s.remove_suffix(1);
        continue;
      }
      bool hit = false;
      for (const char* sp : kSpaces) {
        std::string_view w(sp);
        // The whole UTF-8 sequence is compared, so a character that merely shares a byte with a
        // space is not cut.
        if (front ? s.starts_with(w) : s.ends_with(w)) {
          front ? s.remove_prefix(w.size()) : s.remove_suffix(w.size());
          hit = true;
          break;
        }
      }
      if (!hit) return;
    }
  };
  strip(true);
  strip(false);
  return std::string(s);
}

}  // namespace

// The new text is parsed before anything is released, so an invalid one leaves the old binding
// alone. The old combination is released before the new one is bound, which lets the same keys be
// bound again under another spelling. If binding fails, the old one is requested again.
ShellStatus register_shortcut(AppHandle& app, std::string_view text,
                              const std::optional<std::string>& previous) {
  auto combo = parse_shortcut(text);
  if (!combo.ok()) {
    return shell_failure("'" + std::string(text) + "' is not a valid shortcut (" + combo.error() +
                         ")");
  }
  Shell& shell = app.shell();
  std::optional<ShortcutCombo> old;
  if (previous && !previous->empty()) {
    if (auto p = parse_shortcut(*previous); p.ok()) old = p.value();
  }
  if (old) (void)shell.unregister_global_shortcut(old->accelerator());
  auto bound = shell.register_global_shortcut(combo->accelerator());
  if (bound.ok()) return {};
  if (old) (void)shell.register_global_shortcut(old->accelerator());
  return shell_failure("Could not register " + std::string(text) + ": " + bound.error() +
                       ". Another application may be using it.");
}

void register_startup_shortcuts(AppHandle& app) {
  auto state = app.app_state();
  if (!state) return;
  std::string capture, sw;
  {
    // The texts are copied so that the lock is not held while the system binds them.
    std::lock_guard lock(state->settings_mutex);
    capture = state->settings.capture_shortcut;
    sw = state->settings.switch_shortcut;
  }
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"capture", capture},
                                   std::pair<std::string, std::string>{"switch", sw}}) {
    if (text.empty()) continue;
    // No previous shortcut is passed, as nothing has been bound yet that would need releasing.
    if (auto bound = register_shortcut(app, text, std::nullopt); !bound.ok()) {
      std::fprintf(stderr, "[quillmere] %s\n", bound.error().c_str());
      std::lock_guard lock(state->shortcut_errors_mutex);
      state->shortcut_errors[name] = bound.error();
    }
  }
}

// The saved text is parsed at each press, so a changed shortcut takes effect without further
// set-up. A combination that is not the switch shortcut opens the bar in capture mode.
void handle_global_shortcut(AppHandle& app, const ShortcutCombo& pressed) {
  auto state = app.app_state();
  if (!state || state->quitting.load()) return;
  bool is_switch = false;
  {
    std::lock_guard lock(state->settings_mutex);
    auto sw = parse_shortcut(state->settings.switch_shortcut);
    is_switch = sw.ok() && sw.value() == pressed;
  }
  show_command_bar(app, is_switch ? "switch" : "capture");
}

// Works in a fixed order: check the text, bind or release the keys, save, then clear the recorded
// error. An early return on a refused text or failed binding therefore leaves the saved settings
// untouched.
CommandResult<std::string> change_shortcut(AppHandle& app, AppState& state, std::string_view which,
                                           std::string_view text) {
  if (state.tutorial_mode) {
    return make_err(shell_error(
        "Global shortcuts are changed from your own workspace, not from the tutorial."));
  }
  std::string trimmed = trim_unicode_space(text);
  if (which != "capture" && which != "switch") return make_err(shell_error("unknown shortcut"));
  bool is_capture = which == "capture";
  std::string other, current;
  {
    std::lock_guard lock(state.settings_mutex);
    other = is_capture ? state.settings.switch_shortcut : state.settings.capture_shortcut;
    current = is_capture ? state.settings.capture_shortcut : state.settings.switch_shortcut;
  }
  Shell& shell = app.shell();
  if (!trimmed.empty()) {
    // Two texts that spell one key combination differently ("Ctrl+K", "control + k") clash
    // just as equal texts do.
    if (!other.empty() && same_shortcut(trimmed, other)) {
      return make_err(shell_error(
          trimmed + " is already used for the other shortcut. Each shortcut does one thing."));
    }
    bool had_error = false;
    {
      std::lock_guard lock(state.shortcut_errors_mutex);
      had_error = state.shortcut_errors.count(std::string(which)) > 0;
    }
    std::optional<std::string> previous;
    // A recorded error means the current combination was never bound at start-up, so there is
    // nothing to release first, nor to restore should the new one fail.
    if (!had_error) previous = current;
    if (auto bound = register_shortcut(app, trimmed, previous); !bound.ok()) {
      return make_err(shell_error(bound.error()));
    }
  } else {
    // Only the switch shortcut may be cleared; empty text for it releases the keys and saves an
    // empty setting.
    if (is_capture) return make_err(shell_error("The capture shortcut can't be empty."));
    if (auto p = parse_shortcut(current); p.ok()) {
      (void)shell.unregister_global_shortcut(p->accelerator());
    }
  }
  {
    std::lock_guard lock(state.settings_mutex);
    (is_capture ? state.settings.capture_shortcut : state.settings.switch_shortcut) = trimmed;
    // Saving under the same lock as the change keeps another writer's update from slipping in
    // between.
    auto saved = save_device_settings(state.settings, state.device_path);
    if (!saved.ok()) return make_err(shell_error(saved.error().text));
  }
  {
    std::lock_guard lock(state.shortcut_errors_mutex);
    // With the entry gone, the next change treats the current combination as bound and releases it
    // first.
    state.shortcut_errors.erase(std::string(which));
  }
  return settings_view(app, state);
}

}  // namespace qm::app
