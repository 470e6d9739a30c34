// Each libcurl function that the program calls is defined here and forwards to libcurl, which is
// opened on the first call. Linked statically in place of libcurl: the program's references
// bind to these definitions, and libcurl stays off the start's path until an exchange begins.
//
// The variadic setters read their one argument by the option's type (CURLOPTTYPE_*), as
// libcurl's own definitions do; every piece of information is answered through one pointer.
#define CURL_DISABLE_TYPECHECK  // the setters below are functions, not the checking macros
#include "curl_loader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

namespace {

// The library of <curl/curl.h>'s major version (libcurl4-openssl, the one the build links
// against elsewhere).
constexpr const char* kLibrary = "libcurl.so.4";

// Every function that is forwarded: its result type, its failure value (what it answers when
// libcurl cannot be opened), its name, its parameters and its arguments.
#define QM_CURL_FUNCTIONS(X)                                                                      \
  X(CURLcode, CURLE_FAILED_INIT, curl_global_init, (long flags), (flags))                         \
  X(void, , curl_global_cleanup, (), ())                                                          \
  X(char*, nullptr, curl_version, (), ())                                                         \
  X(void, , curl_free, (void* p), (p))                                                            \
  X(curl_slist*, nullptr, curl_slist_append, (curl_slist * list, const char* text), (list, text)) \
  X(void, , curl_slist_free_all, (curl_slist * list), (list))                                     \
  X(CURL*, nullptr, curl_easy_init, (), ())                                                       \
  X(void, , curl_easy_cleanup, (CURL * h), (h))                                                   \
  X(void, , curl_easy_reset, (CURL * h), (h))                                                     \
  X(CURL*, nullptr, curl_easy_duphandle, (CURL * h), (h))                                         \
  X(CURLcode, CURLE_FAILED_INIT, curl_easy_perform, (CURL * h), (h))                              \
  X(CURLcode, CURLE_FAILED_INIT, curl_easy_pause, (CURL * h, int bits), (h, bits))                \
  X(const char*, kNotLoaded, curl_easy_strerror, (CURLcode c), (c))                               \
  X(char*, nullptr, curl_easy_escape, (CURL * h, const char* s, int n), (h, s, n))                \
  X(char*, nullptr, curl_easy_unescape, (CURL * h, const char* s, int n, int* out),               \
    (h, s, n, out))                                                                               \
  X(CURLM*, nullptr, curl_multi_init, (), ())                                                     \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_cleanup, (CURLM * m), (m))                        \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_add_handle, (CURLM * m, CURL * h), (m, h))        \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_remove_handle, (CURLM * m, CURL * h), (m, h))     \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_perform, (CURLM * m, int* running), (m, running)) \
  X(CURLMsg*, nullptr, curl_multi_info_read, (CURLM * m, int* left), (m, left))                   \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_timeout, (CURLM * m, long* ms), (m, ms))          \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_wakeup, (CURLM * m), (m))                         \
  X(const char*, kNotLoaded, curl_multi_strerror, (CURLMcode c), (c))                             \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_poll,                                             \
    (CURLM * m, curl_waitfd * fds, unsigned int nfds, int timeout_ms, int* numfds),               \
    (m, fds, nfds, timeout_ms, numfds))                                                           \
  X(CURLMcode, CURLM_INTERNAL_ERROR, curl_multi_wait,                                             \
    (CURLM * m, curl_waitfd * fds, unsigned int nfds, int timeout_ms, int* numfds),               \
    (m, fds, nfds, timeout_ms, numfds))

constexpr const char* kNotLoaded = "libcurl could not be loaded";

// The handle stays open for the life of the process: a transfer may run on any thread until
// the very end. NODELETE keeps libcurl mapped even after dlclose, since its own thread-local
// and atexit state may outlive this object.
class Library {
 public:
  Library() : handle_(dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <class F>
  F* symbol(const char* name) const {
    return handle_ ? reinterpret_cast<F*>(dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
};

struct Api {
#define QM_CURL_POINTER(ret, fail, name, params, args) decltype(&::name) name;
  QM_CURL_FUNCTIONS(QM_CURL_POINTER)
#undef QM_CURL_POINTER
  decltype(&::curl_easy_setopt) curl_easy_setopt;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo;
  decltype(&::curl_multi_setopt) curl_multi_setopt;
};

// Opened once, by whichever thread calls first (a function-local static, so the first use is
// thread-safe); the table is read-only afterwards.
const Api& api() {
  static const Library library;
  static const Api table = [] {
    Api a{};
#define QM_CURL_RESOLVE(ret, fail, name, params, args) \
  a.name = library.symbol<std::remove_pointer_t<decltype(a.name)>>(#name);
    QM_CURL_FUNCTIONS(QM_CURL_RESOLVE)
    QM_CURL_RESOLVE(, , curl_easy_setopt, , )
    QM_CURL_RESOLVE(, , curl_easy_getinfo, , )
    QM_CURL_RESOLVE(, , curl_multi_setopt, , )
#undef QM_CURL_RESOLVE
    return a;
  }();
  return table;
}

// One setter argument of an option of type base (CURLOPTTYPE_*): a long, a pointer to data or
// to a function, or a curl_off_t. `fail` when libcurl is not there.
template <class Set, class Handle, class Option, class Code>
Code forward_option(Set* set, Code fail, Handle* h, Option option, va_list ap) {
  if (!set) return fail;
  switch (static_cast<int>(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
      return set(h, option, va_arg(ap, long));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return set(h, option, va_arg(ap, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return set(h, option, va_arg(ap, curl_off_t));
    default:  // CURLOPTTYPE_OBJECTPOINT and CURLOPTTYPE_BLOB: pointers
      return set(h, option, va_arg(ap, void*));
  }
}

}  // namespace

bool qm::curl::loaded() {
  void* h = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);  // NOLOAD still counts a reference
  return h != nullptr;
}

extern "C" {

#define QM_CURL_DEFINE(ret, fail, name, params, args) \
  ret name params {                                   \
    if (auto* f = api().name) return f args;          \
    return fail;                                      \
  }
QM_CURL_FUNCTIONS(QM_CURL_DEFINE)
#undef QM_CURL_DEFINE

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc = forward_option(api().curl_easy_setopt, CURLE_FAILED_INIT, h, option, ap);
  va_end(ap);
  return rc;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLMcode rc = forward_option(api().curl_multi_setopt, CURLM_INTERNAL_ERROR, m, option, ap);
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  auto* f = api().curl_easy_getinfo;
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return f(h, info, out);
}

}  // extern "C"
