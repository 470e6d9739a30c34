// The model download against a loopback server: skipping present files, refusals with their
// status, digests, cut-short and stalled bodies, redirects and the test address.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "embed/tiny_model.h"
#include "knowledge/loopback_server.h"
#include "knowledge/model_download.h"
#include "support/files.h"

namespace qm::knowledge {
namespace {

using embed::tiny::write_file;
namespace fs = std::filesystem;

// Runs download_search_model against a loopback server that serves a tiny model, and checks the
// status, the error text, the byte counter, the wake flag and the files left in the folder. The
// constructor points the state's manifest at the tiny model and serves its three files; a test
// then replaces single answers or puts files in place before calling run, which returns when the
// download has ended. Tests that run it more than once reset the counter, and where needed the
// folder and answers, in between. The last two tests check the shipped file list and the choice of
// the base address.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    state_->model_folder = dir_.path() / "models" / "tiny";
    // The state keeps a plain pointer into model_, so the model has to outlive its use by the
    // download.
    state_->manifest = &model_.manifest;
    // The tests call the download directly, so they set the running status themselves.
    state_->status = ModelStatus::Downloading;
    serve_all();
    options_.base_url = server_.base() + "/m";
    options_.connect_timeout_s = 5;
    // Also the time that each stalled body costs a test, so it is kept at one second.
    options_.stall_timeout_s = 1;
  }
  void serve_all() {
    server_.set("/m/config.json", testing::ok_answer(model_.config_bytes));
    server_.set("/m/vocab.txt", testing::ok_answer(model_.vocab_bytes));
    server_.set("/m/model.safetensors", testing::ok_answer(model_.model_bytes));
  }
  void run() { download_search_model(state_, options_); }
  ModelStatus status() {
    std::lock_guard lock(state_->status_mutex);
    return state_->status;
  }
  std::string error() {
    std::lock_guard lock(state_->status_mutex);
    return state_->error.value_or("(none)");
  }
  fs::path file(const std::string& name) { return state_->model_folder / name; }
  uint64_t total() const {
    return model_.config_bytes.size() + model_.vocab_bytes.size() + model_.model_bytes.size();
  }

  // Declared first because model_ writes its source files below this folder while it is being
  // constructed, and members are built in the order of their declaration.
  qm::test::TempDir dir_;
  embed::tiny::TinyModel model_ = embed::tiny::make_tiny_model(dir_.path() / "source");
  std::shared_ptr<KnowledgeState> state_ = std::make_shared<KnowledgeState>();
  testing::LoopbackServer server_;
  DownloadOptions options_;
};

TEST_F(DownloadTest, FetchesEveryFileKeepsItUnderItsNameAndWakesTheWorker) {
  run();
  // Success ends in Missing, not Ready: the files are kept but no one has loaded them yet. The
  // wake flag checked below is what sets the worker going.
  EXPECT_EQ(status(), ModelStatus::Missing) << error();
  EXPECT_FALSE(state_->error);
  EXPECT_EQ(state_->downloaded.load(), total());
  EXPECT_TRUE(state_->wake);
  EXPECT_EQ(qm::test::read_file(file("model.safetensors")), model_.model_bytes);
  EXPECT_EQ(qm::test::read_file(file("vocab.txt")), model_.vocab_bytes);
  // A body is collected under the .part name, and none may remain beside the finished file.
  EXPECT_FALSE(fs::exists(file("vocab.txt.part")));
  EXPECT_NE(server_.last_request().find("User-Agent: quillmere-model-download\r\n"),
            std::string::npos);
  EXPECT_NE(server_.last_request().find("Accept: */*\r\n"), std::string::npos);
}

TEST_F(DownloadTest, FilesPresentAtTheirSizesAreCountedNotFetched) {
  fs::create_directories(state_->model_folder);
  // Right size, wrong content: enough to count as present as long as no load has failed.
  write_file(file("config.json"), std::string(model_.config_bytes.size(), 'x'));
  write_file(file("vocab.txt"), model_.vocab_bytes + "extra");
  write_file(file("model.safetensors"), model_.model_bytes);
  run();
  EXPECT_EQ(status(), ModelStatus::Missing) << error();
  EXPECT_EQ(server_.requests("/m/config.json"), 0);  // content not examined
  EXPECT_EQ(server_.requests("/m/vocab.txt"), 1);    // wrong size: fetched from its first byte
  EXPECT_EQ(server_.requests("/m/model.safetensors"), 0);
  EXPECT_EQ(qm::test::read_file(file("vocab.txt")), model_.vocab_bytes);
  EXPECT_EQ(state_->downloaded.load(), total());

  // After a failed load the present files' digests decide instead.
  state_->load_failed = true;
  state_->downloaded = 0;
  run();
  EXPECT_EQ(status(), ModelStatus::Missing) << error();
  EXPECT_EQ(server_.requests("/m/config.json"), 1);
  EXPECT_EQ(server_.requests("/m/vocab.txt"), 1);
  EXPECT_EQ(server_.requests("/m/model.safetensors"), 0);
  EXPECT_EQ(qm::test::read_file(file("config.json")), model_.config_bytes);
}

TEST_F(DownloadTest, FilesAfterAMissingOneAreCountedBeforeItIsFetched) {
  fs::create_directories(state_->model_folder);
  write_file(file("vocab.txt"), model_.vocab_bytes);
  write_file(file("model.safetensors"), model_.model_bytes);
  auto a = testing::ok_answer(model_.config_bytes);
  a.stall_after = 3;  // the first file hangs after a few bytes: what is counted by then shows
  server_.set("/m/config.json", a);
  // In a thread of its own, because run blocks until the stall timeout while the counter has to be
  // read during the stall.
  std::thread download([&] { run(); });
  // The target is the 3 bytes received of config.json plus the full sizes of the two files behind
  // it. The wait is 400 times 5 ms, at least two seconds, so a counter that never gets there fails
  // the check and does not hang the test.
  for (int i = 0; i < 400 && state_->downloaded.load() <
                                 3 + model_.vocab_bytes.size() + model_.model_bytes.size();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(state_->downloaded.load(), 3 + model_.vocab_bytes.size() + model_.model_bytes.size());
  download.join();
  EXPECT_EQ(error(), "the download was interrupted. Try again.");
  // The single request is for config.json; the present files were counted without asking the
  // server.
  EXPECT_EQ(server_.total_requests(), 1);
}

TEST_F(DownloadTest, Failures) {
  struct Case {
    const char* name;
    const char* path;
    testing::Answer answer;
    std::string error;
  };
  const std::string vocab = model_.vocab_bytes;
  // The body of v's has exactly the size of the vocabulary, so only its digest can give it away.
  // The redirect leads back to its own path, and following it without end is reported like a
  // server that cannot be reached.
  const Case cases[] = {
      {"404 with its reason phrase", "/m/model.safetensors",
       testing::status_answer("404 Not Found", "", "gone"),
       "the download of model.safetensors was refused (404 Not Found)"},
      {"500", "/m/vocab.txt", testing::status_answer("500 Internal Server Error"),
       "the download of vocab.txt was refused (500 Internal Server Error)"},
      {"a status without a known phrase keeps the server's", "/m/vocab.txt",
       testing::status_answer("599 Odd"), "the download of vocab.txt was refused (599 Odd)"},
      {"wrong digest", "/m/vocab.txt", testing::ok_answer(std::string(vocab.size(), 'v')),
       "vocab.txt is not the file that was expected, so it was not kept"},
      {"body cut short", "/m/model.safetensors",
       [&] {
         auto a = testing::ok_answer(model_.model_bytes.substr(0, 100));
         a.missing_bytes = 50;
         return a;
       }(),
       "the download was interrupted. Try again."},
      {"stalled body", "/m/model.safetensors",
       [&] {
         auto a = testing::ok_answer(model_.model_bytes);
         a.stall_after = 64;
         return a;
       }(),
       "the download was interrupted. Try again."},
      {"redirect loop", "/m/vocab.txt",
       testing::status_answer("302 Found", "Location: /m/vocab.txt\r\n"),
       "cannot reach huggingface.co. Check the connection and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files kept from the case before would count as present and their answers would never be
    // asked for.
    fs::remove_all(state_->model_folder);
    // Puts back the good answer that the case before replaced, then the next line spoils one path.
    serve_all();
    server_.set(c.path, c.answer);
    state_->downloaded = 0;
    state_->wake = false;
    set_model_status(*state_, ModelStatus::Downloading, std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    run();
    // Chiefly for the stalled body: the one-second timeout has to end it, not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(status(), ModelStatus::Failed);
    EXPECT_EQ(error(), c.error);
    EXPECT_FALSE(state_->wake);
    const std::string name = fs::path(c.path).filename();
    EXPECT_FALSE(fs::exists(file(name)));
    // Files before the failing one stay.
    EXPECT_TRUE(fs::exists(file("config.json")));
    // Among these messages only the wrong digest's contains "expected", so the .part file is
    // checked for that case alone.
    if (c.error.find("expected") != std::string::npos) {
      EXPECT_FALSE(fs::exists(file(name + ".part")));
    }
  }
}

TEST_F(DownloadTest, FollowsRedirects) {
  // The first Location is a bare path, to be resolved against the server, and the second a full
  // address; both forms have to be followed.
  server_.set("/m/config.json",
              testing::status_answer("302 Found", "Location: /elsewhere/config.json\r\n"));
  server_.set("/elsewhere/config.json",
              testing::status_answer("301 Moved Permanently",
                                     "Location: " + server_.base() + "/final/config.json\r\n"));
  server_.set("/final/config.json", testing::ok_answer(model_.config_bytes));
  run();
  EXPECT_EQ(status(), ModelStatus::Missing) << error();
  EXPECT_EQ(server_.requests("/final/config.json"), 1);
  EXPECT_EQ(qm::test::read_file(file("config.json")), model_.config_bytes);
}

TEST_F(DownloadTest, NothingListeningAndNoFolder) {
  {
    testing::LoopbackServer closed;  // a port that is free once this server is gone
    options_.base_url = closed.base();
  }
  run();
  EXPECT_EQ(error(), "cannot reach huggingface.co. Check the connection and try again.");

  // A regular file stands where a parent folder would be, so making the folder fails with ENOTDIR,
  // which is 20 on Linux.
  write_file(dir_.path() / "blocker", "x");
  state_->model_folder = dir_.path() / "blocker" / "tiny";
  run();
  EXPECT_EQ(status(), ModelStatus::Failed);
  EXPECT_EQ(error(), "cannot make the model folder: Not a directory (os error 20)");
}

TEST_F(DownloadTest, ABodyLongerThanItsFileIsCutOffAndNotKept) {
  // A server that never stops: far more than the file's size, in blocks larger and smaller than
  // what is left of it.
  for (size_t extra : {size_t{1}, size_t{1} << 20}) {
    SCOPED_TRACE(extra);
    fs::remove_all(state_->model_folder);
    server_.set("/m/vocab.txt", testing::ok_answer(model_.vocab_bytes + std::string(extra, 'v')));
    state_->downloaded = 0;
    set_model_status(*state_, ModelStatus::Downloading, std::nullopt);
    run();
    EXPECT_EQ(status(), ModelStatus::Failed);
    EXPECT_EQ(error(), "the download of vocab.txt sent more than its " +
                           std::to_string(model_.vocab_bytes.size()) +
                           " bytes, so it was not kept");
    EXPECT_FALSE(fs::exists(file("vocab.txt.part")));
    EXPECT_FALSE(fs::exists(file("vocab.txt")));
    // The download stops at the first file that fails, so the one after it is never asked for.
    EXPECT_EQ(server_.requests("/m/model.safetensors"), 0);
    // Bytes past the expected size must not reach the counter, or the progress shown could pass
    // its total.
    EXPECT_LE(state_->downloaded.load(), model_.config_bytes.size() + model_.vocab_bytes.size());
  }
}

TEST(ShippedModelFiles, EveryFileHasItsPinnedSizeAndDigest) {
  const auto& files = embed::model_files();
  ASSERT_EQ(files.size(), 3u);
  // The same total that the knowledge_state reply shows, so new files mean changing it there too.
  EXPECT_EQ(embed::model_total_bytes(), 133698555u);
  for (const embed::ModelFileInfo& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.sha256.size(), 64u);
    // Digests are 64 lower-case hex digits; a capital letter would fail here.
    EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(ModelBaseUrl, TestAddressOnlyWithADataFolder) {
  const std::string hub =
      "https://huggingface.co/BAAI/bge-small-en-v1.5/resolve/"
      "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a";
  struct Case {
    std::optional<std::string> base, data_dir;
    std::string expected;
  };
  // Slashes at the end are taken off, since file names are joined with their own. An empty
  // QM_DATA_DIR still counts as set, and only an unset one rules out the test address. An empty
  // base address, or one that is not valid UTF-8 such as the byte 0xff, falls back to the public
  // address.
  const Case cases[] = {
      {std::nullopt, "/tmp/x", hub},
      {"http://127.0.0.1:9/m/", "/tmp/x", "http://127.0.0.1:9/m"},
      {"http://127.0.0.1:9/m///", "", "http://127.0.0.1:9/m"},
      {"http://127.0.0.1:9/m", std::nullopt, hub},
      {"", "/tmp/x", hub},
      {"http://127.0.0.1:9/\xff", "/tmp/x", hub},
  };
  for (const Case& c : cases) {
    qm::test::ScopedEnv base("QM_EMBED_BASE_URL", c.base);
    qm::test::ScopedEnv data("QM_DATA_DIR", c.data_dir);
    EXPECT_EQ(model_base_url(), c.expected) << c.base.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qm::knowledge
