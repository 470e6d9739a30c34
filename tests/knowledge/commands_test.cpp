// The knowledge commands through the real dispatcher: the state reply, who may download and
// rebuild, the download started by the command, and the search reply.
#include <gtest/gtest.h>

#include <thread>

#include "knowledge/knowledge_fixture.h"
#include "knowledge/loopback_server.h"
#include "support/app_test.h"

namespace qm::knowledge {
namespace {

using Fixture = testing::KnowledgeFixture<test::AppTest>;

// Sends the knowledge commands through the app's dispatcher and compares the replies, mostly as
// exact JSON text. SetUp hands the shared state to the app, so a test can prepare or read the same
// state that the commands work on. Notes go in through the fixture, run_index_pass is called by
// hand where an index is needed, and a download started by a command goes on after its reply, so
// its test polls the status.
class KnowledgeCommandsTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before the state is used.
    if (HasFatalFailure()) return;
    app_.manage(state_);
  }
  std::string raw(const std::string& cmd, const std::string& body = "{}",
                  const std::string& window = "main") {
    return call(cmd, body, false, window).body;
  }
  // Takes the mutex because a running download changes the status from outside the test's thread.
  ModelStatus status() {
    std::lock_guard lock(state_->status_mutex);
    return state_->status;
  }
};

TEST_F(KnowledgeCommandsTest, StateBeforeAnyDownload) {
  const auto nb = notebook("Work");
  note(nb, "A", "x");
  note(nb, "B", "y");
  // The state may be read from the capture window too, unlike the two commands of the next test.
  EXPECT_EQ(raw("knowledge_state", "{}", "capture"),
            R"({"index":{"model":"","ready":false,"sections":2,"indexed":0,"pending":2},)"
            R"("model":{"state":"missing","downloaded":0,"total":133698555,"error":null}})");
  load_model();
  EXPECT_EQ(raw("knowledge_state"),
            R"({"index":{"model":"tiny/bert@0000000","ready":true,"sections":2,"indexed":0,)"
            R"("pending":2},"model":{"state":"ready","downloaded":0,"total":133698555,)"
            R"("error":null}})");
}

TEST_F(KnowledgeCommandsTest, DownloadAndRebuildAnswerOnlyTheMainWindow) {
  for (const char* cmd : {"knowledge_model_download", "knowledge_index_rebuild"}) {
    app::Reply r = call(cmd, "{}", false, "capture");
    EXPECT_EQ(
        r.body,
        R"({"code":"proposal_not_here","message":"proposals can only be managed from the main window"})")
        << cmd;
  }
  // While a download runs, another answers null and starts nothing.
  set_model_status(*state_, ModelStatus::Downloading, std::nullopt);
  // A mark: a download that started would move the counter away from 5.
  state_->downloaded = 5;
  EXPECT_EQ(raw("knowledge_model_download"), "null");
  EXPECT_EQ(state_->downloaded.load(), 5u);
  // With a model loaded there is nothing to download.
  set_model_status(*state_, ModelStatus::Missing, std::nullopt);
  load_model();
  EXPECT_EQ(error_of("knowledge_model_download", "{}"),
            "invalid: the search model is already installed");
}

TEST_F(KnowledgeCommandsTest, DownloadRunsFromTheTestAddress) {
  testing::LoopbackServer server;
  server.set("/m/config.json", testing::ok_answer(model_.config_bytes));
  server.set("/m/vocab.txt", testing::ok_answer(model_.vocab_bytes));
  // The last file is refused, so the two before it are already in the folder when the attempt
  // fails.
  server.set("/m/model.safetensors", testing::status_answer("404 Not Found"));
  // A folder of its own, since the fixture's model files would otherwise count as present.
  state_->model_folder = dir_.path() / "fetched";
  test::ScopedEnv base("QM_EMBED_BASE_URL", server.base() + "/m/");
  // The test address is used only while QM_DATA_DIR is set as well.
  test::ScopedEnv data("QM_DATA_DIR", dir_.path().string());
  EXPECT_EQ(raw("knowledge_model_download"), "null");
  // Waits at most 200 times 25 ms, five seconds, and ends early once the status leaves
  // Downloading.
  for (int i = 0; i < 200 && status() == ModelStatus::Downloading; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(
      value_of("knowledge_state")["model"].dump(),
      R"js({"state":"failed","downloaded":0,"total":133698555,"error":"the download of model.safetensors was refused (404 Not Found)"})js");
  // A new attempt clears the text and fetches only what is missing.
  server.set("/m/model.safetensors", testing::ok_answer(model_.model_bytes));
  EXPECT_EQ(raw("knowledge_model_download"), "null");
  for (int i = 0; i < 200 && status() == ModelStatus::Downloading; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Missing is how a download that worked ends: the files are there but not loaded, which
  // ensure_model_loaded then does.
  EXPECT_EQ(status(), ModelStatus::Missing);
  // Still one request after two attempts: the second found config.json in place.
  EXPECT_EQ(server.requests("/m/config.json"), 1);
  EXPECT_TRUE(ensure_model_loaded(*state_));
}

TEST_F(KnowledgeCommandsTest, RebuildEmptiesTheIndexAndWakesTheWorker) {
  load_model();
  note(notebook("Work"), "A", "x");
  ASSERT_TRUE(run_index_pass(*state_).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_chunks"), 1);
  // Cleared so that the check below sees a wake set by the rebuild itself.
  state_->wake = false;
  EXPECT_EQ(raw("knowledge_index_rebuild"), "null");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_index_meta"), 0);
  EXPECT_TRUE(state_->wake);
  EXPECT_EQ(value_of("knowledge_state")["index"]["pending"].dump(), "1");

  // The window is still the main one, so this refusal comes from the actor alone.
  state_->store->actor = store::Actor{"someone", store::ActorKind::Agent};
  EXPECT_EQ(error_of("knowledge_index_rebuild", "{}"),
            "invalid: invalid input: only the person using the app rebuilds the search index");
  // The person is put back first, or the next refusal would be the actor's and not the closing
  // vault's.
  state_->store->actor = store::Actor{};
  store_->shared->closing = true;
  EXPECT_EQ(error_of("knowledge_index_rebuild", "{}"),
            "invalid: invalid input: Quillmere is closing and is not saving anything new");
  store_->shared->closing = false;
}

TEST_F(KnowledgeCommandsTest, Search) {
  const auto nb = notebook("Work");
  const auto a = note(nb, "Cats", "the cat sat on a mat");
  note(nb, "Dogs", "a dog");
  // A blank query is answered at once with pending 0, although two notes wait for the index here.
  EXPECT_EQ(raw("knowledge_search", R"({"query":" \t "})"),
            R"({"hits":[],"semantic":false,"pending":0})");
  // A negative limit is refused as a bad argument, while the limit of 0 further down is accepted
  // and still returns the hit.
  EXPECT_NE(raw("knowledge_search", R"({"query":"cat","limit":-1})").find("invalid args `limit`"),
            std::string::npos);
  EXPECT_NE(raw("knowledge_search", R"({})").find("missing required key query"), std::string::npos);

  // Without a model: keywords alone, every eligible note pending.
  auto v = value_of("knowledge_search", R"({"query":"cat","limit":0})");
  EXPECT_EQ(v["semantic"].dump(), "false");
  EXPECT_EQ(v["pending"].dump(), "2");
  ASSERT_EQ(v["hits"].size(), 1u);
  EXPECT_EQ(v["hits"][0]["note_id"].get<std::string>(), a);
  EXPECT_EQ(v["hits"][0]["excerpt"].get<std::string>(), "the «cat» sat on a mat");

  // With the model and the index: by meaning too, nothing pending.
  load_model();
  // Passes take a limited number of notes, so they run until one finds nothing to do. The result
  // is read without a check, so each pass has to succeed.
  while (run_index_pass(*state_)->notes > 0) {
  }
  auto s = value_of("knowledge_search", R"({"query":"cat"})");
  EXPECT_EQ(s["semantic"].dump(), "true");
  EXPECT_EQ(s["pending"].dump(), "0");
}

}  // namespace
}  // namespace qm::knowledge
