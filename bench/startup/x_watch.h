// What the GUI figures share: finding a program's window on the X display, telling a painted
// frame from an empty one, starting and stopping the programs, and qm-dispatch as a reference.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::bench {

// Windows come and go while they are looked at; their errors are not fatal here.
inline int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// The viewable top-level window of a process with the given title.
inline std::optional<Window> find_window(Display* dpy, pid_t pid, const char* title) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success) {
      continue;
    }
    bool ours = data && items == 1 && format == 32 &&
                static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    if (!ours) continue;
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// A window's pixels, 0xRRGGBB each.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

inline Frame frame_of(const XImage* img) {
  Frame f{img->width, img->height, {}};
  f.pixels.reserve(static_cast<size_t>(img->width) * img->height);
  for (int y = 0; y < img->height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) f.pixels.push_back(row[x] & 0xffffff);
  }
  return f;
}

inline void write_ppm(const Frame& f, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  for (uint32_t px : f.pixels) {
    char rgb[3] = {static_cast<char>(px >> 16), static_cast<char>(px >> 8), static_cast<char>(px)};
    out.write(rgb, 3);
  }
}

// The window's current pixels (32-bit visuals only).
inline std::optional<Frame> grab(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.width <= 0 || a.height <= 0) return std::nullopt;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::optional<Frame> f;
  if (img->bits_per_pixel == 32) f = frame_of(img);
  XDestroyImage(img);
  return f;
}

// The share of pixels that differ between two frames; all of them when the sizes differ.
inline double differing_share(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return static_cast<double>(n) / static_cast<double>(a.pixels.size());
}

// True when the window shows more than one colour; writes the frame (PPM) when `frame` is given.
inline bool painted(Display* dpy, Window w,
                    const std::optional<std::filesystem::path>& frame = {}) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.width <= 0 || a.height <= 0) return false;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  bool varied = false;
  if (img->bits_per_pixel == 32) {
    const auto first = *reinterpret_cast<const uint32_t*>(img->data) & 0xffffff;
    for (int y = 0; y < img->height && !varied; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
      for (int x = 0; x < img->width; ++x) {
        if ((row[x] & 0xffffff) != first) {
          varied = true;
          break;
        }
      }
    }
  }
  if (varied && frame) write_ppm(frame_of(img), *frame);
  XDestroyImage(img);
  return varied;
}

// This process's environment with the given NAME=value entries put in.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const std::string& x) { return x.starts_with(key + "="); });
    if (!replaced) out.push_back(kv);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline std::optional<pid_t> spawn(std::vector<std::string> argv,
                                  const std::vector<std::string>& env,
                                  posix_spawn_file_actions_t* files = nullptr) {
  auto args = c_strings(argv);
  auto env_text = environment_with(env);
  auto envp = c_strings(env_text);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], files, nullptr, args.data(), envp.data()) != 0)
    return std::nullopt;
  return pid;
}

inline void stop(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  kill(pid, SIGTERM);
  auto end = Clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Its web processes end once their parent has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A program talked to through its standard input and output, a line each way.
class LinePipe {
 public:
  LinePipe(std::vector<std::string> argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_ = spawn(std::move(argv), env, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~LinePipe() { close(); }
  LinePipe(const LinePipe&) = delete;
  LinePipe& operator=(const LinePipe&) = delete;

  bool write_line(const std::string& line) {
    std::string l = line + "\n";
    return to_ >= 0 && ::write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // The next line, waiting up to 30 s.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (from_ < 0 || poll(&p, 1, 30'000) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  void close() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_) {
      int status = 0;
      waitpid(*pid_, &status, 0);
      pid_.reset();
    }
    if (from_ >= 0) ::close(from_);
    from_ = -1;
  }
  std::optional<pid_t> pid() const { return pid_; }

 private:
  std::optional<pid_t> pid_;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// qm-dispatch on a data folder: one command line in, its reply (events skipped) out.
class Dispatcher {
 public:
  Dispatcher(const char* binary, const std::filesystem::path& data)
      : pipe_({binary, "--data-dir", data.string(), "--memory-keychain"}, {}) {}
  std::optional<std::string> call(const std::string& line) {
    if (!pipe_.write_line(line)) return std::nullopt;
    for (;;) {
      auto reply = pipe_.read_line();
      if (!reply || reply->find("\"event\"") == std::string::npos) return reply;
    }
  }
  void close() { pipe_.close(); }

 private:
  LinePipe pipe_;
};

// Starts a program that prints "ready" once it is; null when it does not. Its output stays open
// while the answer lives.
inline std::unique_ptr<LinePipe> spawn_until_ready(std::vector<std::string> argv) {
  auto p = std::make_unique<LinePipe>(std::move(argv), std::vector<std::string>{});
  auto line = p->read_line();
  if (!line || *line != "ready" || !p->pid()) return nullptr;
  return p;
}

}  // namespace qm::bench
