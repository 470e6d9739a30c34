// The shell operations a page may ask of its own window (allowed per window by the
// configuration): events between the pages, moving and sizing the window, the zoom and the file
// chooser. One table, so an operation's name and what it needs are read in one place.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/headless_shell.h"
#include "shell_window.h"

namespace qm::shell {

using Reply = std::shared_ptr<GtkShell::PendingReply>;

// Each handler answers through the Call's reply instead of a return value. The Call holds
// references that last only while on_shell_op runs, so a handler that finishes later must copy the
// reply, as open_dialog does.
struct ShellOps {
  struct Call {
    GtkShell& shell;
    GtkShell::Window& w;
    const json::Value& args;
    Reply& reply;

    // Gives nothing for arguments that are not an object, for a missing key or for a value of
    // another type, so {"event": 5} counts as having no event.
    std::optional<std::string> text_arg(const char* key) const {
      if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
      return std::nullopt;
    }
  };
  struct Op {
    std::string_view name;
    // Answered with null, and not run, once the window is gone.
    bool needs_window;
    void (*run)(Call&);
  };

  // Listening is the page's own business; the shell only checks the name.
  static void listen(Call& c) {
    auto name = c.text_arg("event");
    if (!name || !app::valid_event_name(*name)) return c.reply->text_error("invalid event name");
    c.reply->value("null");
  }

  // Hands the event to deliver for every window in the list, the sender included. The payload is
  // serialised once, and one left out becomes null.
  static void emit(Call& c) {
    auto name = c.text_arg("event");
    if (!name || !app::valid_event_name(*name)) return c.reply->text_error("invalid event name");
    std::string payload = c.args.contains("payload") ? json::dump(c.args["payload"]) : "null";
    for (auto& other : c.shell.windows_) c.shell.deliver(*other, *name, payload);
    c.reply->value("null");
  }

  static void start_dragging(Call& c) {
    if (!gtk_widget_get_visible(GTK_WIDGET(c.w.window))) return c.reply->value("null");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // The page's call brings no GDK event along, so the pointer's current root position, the
    // primary button (1) and the current time stand in for one.
    gtk_window_begin_move_drag(c.w.window, 1, x, y, GDK_CURRENT_TIME);
    c.reply->value("null");
  }

  static void minimize(Call& c) {
    gtk_window_iconify(c.w.window);
    c.reply->value("null");
  }

  static void toggle_maximize(Call& c) {
    if (gtk_window_is_maximized(c.w.window)) {
      gtk_window_unmaximize(c.w.window);
    } else {
      gtk_window_maximize(c.w.window);
    }
    c.reply->value("null");
  }

  // Acts like the title bar's close button: a delete-event handler can still keep the window, so
  // the null reply does not mean it is gone.
  static void close(Call& c) {
    gtk_window_close(c.w.window);
    c.reply->value("null");
  }

  // Maximizing is a request to the window manager, so right after toggle_maximize this can still
  // give the former state.
  static void is_maximized(Call& c) {
    c.reply->value(gtk_window_is_maximized(c.w.window) ? "true" : "false");
  }

  static void set_zoom(Call& c) {
    const json::Value& args = c.args;
    if (!args.is_object() || !args.contains("value") || !args["value"].is_number()) {
      return c.reply->text_error("a zoom factor is a number");
    }
    double z = args["value"].get<double>();
    // Both ends are allowed. The range is negated so that a NaN, which fails both comparisons, is
    // refused too.
    if (!(z >= 0.25 && z <= 5.0))
      return c.reply->text_error("a zoom factor lies between 0.25 and 5");
    webkit_web_view_set_zoom_level(c.w.view, z);
    c.reply->value("null");
  }

  // The chooser answers later, from its response; the reply travels with it.
  static void open_dialog(Call& c) {
    const json::Value& args = c.args;
    bool directory = args.is_object() && args.value("directory", false);
    bool multiple = args.is_object() && args.value("multiple", false);
    std::string title =
        c.text_arg("title").value_or(directory ? "Choose a folder" : "Choose files");
    // No parent widget owns a native chooser: this reference keeps it alive after the function
    // returns, until the response handler drops it.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), c.w.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string())
              gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
    struct Job {
      Reply reply;
      bool multiple;
    };
    // Tied to the chooser, the Job and its hold on the reply are freed with it, whichever response
    // comes.
    g_object_set_data_full(
        G_OBJECT(chooser), "qm-job", new Job{c.reply, multiple},
        +[](gpointer p) { delete static_cast<Job*>(p); });
    g_signal_connect(chooser, "response",
                     as_callback(+[](GtkNativeDialog* d, gint response, gpointer) {
                       auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(d), "qm-job"));
                       // Cancelling or dismissing the chooser leaves this null, which is sent as
                       // an ordinary value and not as an error.
                       json::Value out = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         json::Value list = json::Value::array();
                         for (GSList* l = files; l; l = l->next) {
                           list.push_back(static_cast<char*>(l->data));
                         }
                         g_slist_free_full(files, g_free);
                         // The shape follows the request, not the number of files: with multiple,
                         // one picked file gives ["/a/b.png"], without it "/a/b.png".
                         if (job->multiple) {
                           out = list;
                         } else if (!list.empty()) {
                           out = list[0];
                         }
                       }
                       job->reply->value(json::dump(out));
                       // Comes last, since this releases the chooser and with it the Job read
                       // above.
                       g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void read_clipboard_image_op(Call& c) { read_clipboard_image(c.reply); }

  // The size has to follow the list: an entry too many does not compile, and one too few leaves a
  // blank entry whose null run would be called for an empty operation name.
  static constexpr std::array<Op, 11> kOps{{
      {"event.listen", false, &listen},
      {"event.unlisten", false, &listen},
      {"event.emit", false, &emit},
      {"window.start_dragging", true, &start_dragging},
      {"window.minimize", true, &minimize},
      {"window.toggle_maximize", true, &toggle_maximize},
      {"window.close", true, &close},
      {"window.is_maximized", true, &is_maximized},
      {"webview.set_zoom", true, &set_zoom},
      {"dialog.open", true, &open_dialog},
      {"clipboard.read_image", false, &read_clipboard_image_op},
  }};

  static const Op* find(std::string_view name) {
    auto it = std::find_if(kOps.begin(), kOps.end(), [&](const Op& o) { return o.name == name; });
    return it == kOps.end() ? nullptr : &*it;
  }
};

// The order of the tests decides the answer. An operation that needs no window runs even after the
// window is gone; past that point a missing window gives null, even for an unknown name, and only
// a live window gets the error. The last line can therefore rely on both entry and w.window.
void GtkShell::on_shell_op(Window& w, const std::string& op, const json::Value& args,
                           std::shared_ptr<PendingReply> reply) {
  const ShellOps::Op* entry = ShellOps::find(op);
  ShellOps::Call call{*this, w, args, reply};
  if (entry && !entry->needs_window) return entry->run(call);
  if (!w.window) return reply->value("null");
  if (!entry) {
    return reply->text_error("the shell operation " + op + " is not allowed in the window " +
                             w.label);
  }
  entry->run(call);
}

}  // namespace qm::shell
