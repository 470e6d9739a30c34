/*
 * Streams each absent or rejected model file over HTTP into a ".part" file, checks its SHA-256 and
 * only then renames it into place. One curl handle serves all the files of a run; for each GET the
 * header and body callbacks fill a shared Transfer, from which the fetch decides between success
 * and an error text. Such texts travel up unchanged and become the Failed status, while success
 * sets Missing and wakes the worker, which does the loading. Progress is an atomic counter that
 * covers files found complete as well as bytes written.
 */
#include "knowledge/model_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/utf8.h"

namespace qm::knowledge {

namespace {

constexpr const char* kHubAddress =
    "https://huggingface.co/BAAI/bge-small-en-v1.5/resolve/"
    "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a";
constexpr const char* kInterrupted = "the download was interrupted. Try again.";
// Hashing reads one block of 1 MiB at a time, so memory use does not grow with the size of the
// model file.
constexpr size_t kDigestBlock = 1048576;

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string cannot_reach() {
  return std::string("cannot reach ") + kModelHost + ". Check the connection and try again.";
}

struct Fd {
  // -1 means nothing to close. Code that closes the descriptor by hand must put -1 back, or the
  // destructor would close a number that another thread may have been given since.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Answers 64 lower-case hex digits, which callers compare as plain text with the manifest's
// digest.
Result<std::string, std::string> file_sha256(const std::filesystem::path& p) {
  Fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return make_err(os_error(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(kDigestBlock);
  for (;;) {
    ssize_t got = ::read(f.fd, buf.data(), buf.size());
    if (got < 0) {
      // A signal arrived before any byte was read; the read is simply repeated.
      if (errno == EINTR) continue;
      return make_err(os_error(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0F]);
  }
  return out;
}

// One GET streamed into `part`, which is created only once a 2xx status has arrived.
struct Transfer {
  KnowledgeState* state = nullptr;
  std::filesystem::path part;
  // Stays 0 until a status line has been read, and 0 falls outside 200 to 299, so no body is kept
  // without a status.
  long status = 0;
  std::string reason;
  bool got_status = false;
  Fd out;
  // Curl reports only that a callback gave up; the system's own error text is kept here for the
  // final message.
  std::optional<std::string> write_error;
  // The file's expected size: a body that goes past it is cut off at the first byte too many,
  // so a server that never stops cannot fill the disk before the digest is checked.
  uint64_t expected = 0;
  // Never exceeds expected, because a block that would pass it is refused whole; the subtraction
  // in on_body therefore cannot wrap.
  uint64_t written = 0;
  bool too_long = false;

  // Can be called for every block, since an open file is left as it is. O_TRUNC discards what an
  // earlier attempt left: a download starts again from the first byte and is never resumed.
  bool open_part() {
    if (out.fd >= 0) return true;
    out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) {
      write_error = os_error(errno);
      return false;
    }
    return true;
  }
};

// The status as "404 Not Found": the standard phrase of the code, else the server's own (HTTP/2
// answers carry none).
std::string status_text(const Transfer& t) {
  static const std::pair<long, const char*> kPhrases[] = {{300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {407, "Proxy Authentication Required"},
                                                          {408, "Request Timeout"},
                                                          {410, "Gone"},
                                                          {416, "Range Not Satisfiable"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : kPhrases)
    if (code == t.status) return std::to_string(code) + " " + phrase;
  return std::to_string(t.status) + (t.reason.empty() ? "" : " " + t.reason);
}

// Curl hands over one header line per call. From "HTTP/1.1 404 Not Found" the text after the first
// space gives 404 from its first three characters and "Not Found" from the fifth on. An HTTP/2
// line ends after the code, so its reason becomes empty.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Every status line of the chain (redirects included); the last one is the answer's.
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      t->status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      std::string_view reason = rest.size() > 4 ? rest.substr(4) : std::string_view{};
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.remove_suffix(1);
      t->reason = std::string(reason);
      t->got_status = true;
    }
  }
  // Any other count would make curl abort the transfer.
  return size * count;
}

// Returning less than n makes curl stop with a write error; too_long or write_error, set
// beforehand, tells fetch the real cause.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Claiming the bytes as consumed lets the transfer end normally, so that fetch can report the
  // status instead of a write failure.
  if (t->status < 200 || t->status > 299) return n;  // a refusal's body is not kept
  if (!t->open_part()) return 0;
  // With 1000 bytes expected and 900 written, a block of 150 exceeds the 100 left, and none of it
  // reaches the file.
  if (n > t->expected - t->written) {
    t->too_long = true;
    return 0;
  }
  // A write may accept only part of the block, so the loop goes on from where it stopped.
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(t->out.fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_error = os_error(errno);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->written += n;
  t->state->downloaded.fetch_add(n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Fetches one file into its ".part" name; the failure's text.
Result<void, std::string> fetch(CURL* curl, KnowledgeState& state, const std::string& url,
                                const embed::ModelFileInfo& file,
                                const std::filesystem::path& part) {
  const std::string& name = file.name;
  Transfer t;
  t.state = &state;
  t.part = part;
  t.expected = file.size;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  // The handle is reused for the next file, while the Transfer lives only as long as this call;
  // both data pointers must be set anew before each perform.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  // Tested before rc, which would show this deliberate stop as a mere write error. The descriptor
  // is valid here, because on_body opens the file before it compares lengths. The partial file is
  // removed, whereas after an interruption it stays until the next attempt truncates it.
  if (t.too_long) {
    ::close(t.out.fd);
    t.out.fd = -1;
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return make_err("the download of " + name + " sent more than its " + std::to_string(file.size) +
                    " bytes, so it was not kept");
  }
  if (t.write_error) return make_err(*t.write_error);
  const bool success = t.status >= 200 && t.status <= 299;
  if (rc != CURLE_OK) {
    // A failure after the answer's status is the body's; before it (or in the middle of a
    // redirect chain), the network's.
    if (success) return make_err(std::string(kInterrupted));
    if (!t.got_status || (t.status >= 300 && t.status <= 399)) return make_err(cannot_reach());
  }
  // Curl counts a complete 404 answer as a successful transfer unless told otherwise, so the
  // status has to be tested apart from rc.
  if (!success)
    return make_err("the download of " + name + " was refused (" + status_text(t) + ")");
  if (!t.open_part()) return make_err(*t.write_error);  // an empty body still makes the file
  // Some file systems report a failed write only at close, so its result counts. The descriptor is
  // given up either way and must not be closed twice.
  if (::close(t.out.fd) != 0) {
    t.out.fd = -1;
    return make_err(os_error(errno));
  }
  t.out.fd = -1;
  return {};
}

// Stops at the first failure. Files renamed into place before it stay, so the next run finds them
// at their size and fetches only the rest.
Result<void, std::string> run(KnowledgeState& state, const DownloadOptions& options,
                              bool check_present) {
  const std::filesystem::path& folder = state.model_folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return make_err("cannot make the model folder: " + ec.message() + " (os error " +
                    std::to_string(ec.value()) + ")");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_err(std::string("cannot start the HTTPS client"));
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "quillmere-model-download");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // Only a stall ends the transfer: less than 1 byte per second over the whole stall time. There
  // is no limit on the total time, so a slow download that keeps moving may finish.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // The first address and the redirects are limited separately; without the second setting a
  // redirect could lead to another protocol that curl accepts.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  // The files already complete are counted first, so that the progress starts from them.
  std::vector<const embed::ModelFileInfo*> missing;
  // With files of 100, 50 and 10 bytes and only the first complete, the counter starts at 100 and
  // two files are fetched.
  for (const embed::ModelFileInfo& f : state.manifest->files) {
    const std::filesystem::path target = folder / f.name;
    // For an absent file the returned size is meaningless, so ec is looked at first.
    auto size = std::filesystem::file_size(target, ec);
    if (!ec && size == f.size) {
      // Files at their size are trusted, unless they already failed to load: then only a file
      // whose digest matches is kept.
      bool keep = true;
      if (check_present) {
        auto digest = file_sha256(target);
        keep = digest.ok() && *digest == f.sha256;
      }
      if (keep) {
        state.downloaded.fetch_add(f.size);
        continue;
      }
    }
    missing.push_back(&f);
  }
  for (const embed::ModelFileInfo* file : missing) {
    const embed::ModelFileInfo& f = *file;
    const std::filesystem::path target = folder / f.name;
    // In the same folder as the target, so that the rename stays within one file system and
    // replaces an old file in one step.
    const std::filesystem::path part = folder / (f.name + ".part");
    QM_TRY(fetch(curl.get(), state, options.base_url + "/" + f.name, f, part));
    QM_TRY_ASSIGN(std::string digest, file_sha256(part));
    // Also catches a body that ended early without an error from curl, since fetch itself refuses
    // only one that is too long.
    if (digest != f.sha256) {
      std::filesystem::remove(part, ec);
      return make_err(f.name + " is not the file that was expected, so it was not kept");
    }
    std::filesystem::rename(part, target, ec);
    if (ec) return make_err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  return {};
}

}  // namespace

// QM_DATA_DIR only has to exist, even with an empty value; without it the override is ignored. All
// trailing slashes go, because run puts its own "/" before each file name.
std::string model_base_url() {
  const char* base = std::getenv("QM_EMBED_BASE_URL");
  if (base && *base && utf8_valid(base) && std::getenv("QM_DATA_DIR")) {
    std::string s = base;
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
  return kHubAddress;
}

DownloadOptions default_download_options() {
  DownloadOptions o;
  o.base_url = model_base_url();
  return o;
}

// Runs on the calling thread until the outcome is published. The flag is copied under the lock,
// which is released before the transfer so that status readers are not held up by it.
void download_search_model(const std::shared_ptr<KnowledgeState>& state,
                           const DownloadOptions& options) {
  bool check_present;
  {
    std::lock_guard lock(state->status_mutex);
    check_present = state->load_failed;
  }
  auto r = run(*state, options, check_present);
  if (!r.ok()) {
    set_model_status(*state, ModelStatus::Failed, std::move(r).error());
    return;
  }
  // Missing rather than Ready, since files on disk are not yet a loaded model. It is set before
  // the wake, so the worker does not start its turn while the status still says Downloading.
  set_model_status(*state, ModelStatus::Missing, std::nullopt);
  wake_knowledge_indexer(*state);
}

// Nobody joins the thread; its own shared pointer keeps the state alive until the download ends.
void spawn_model_download(std::shared_ptr<KnowledgeState> state) {
  std::thread([state = std::move(state)] {
    download_search_model(state, default_download_options());
  }).detach();
}

}  // namespace qm::knowledge
