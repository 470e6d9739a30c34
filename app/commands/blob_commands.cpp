// The blob store as the window reaches it: raw bytes in (a recording) and out.
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/attachments/blob_store.h"

namespace qm::app {

namespace {

Reply blob_put(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // bytes() returns the same body field that holds the JSON text of other calls. Without this
  // check, that JSON would be stored as if it were a recording.
  if (!call.raw()) return reply_error(shell_error("expected raw bytes"));
  // A body of exactly the limit passes. The size is checked before put_blob, so an oversized one
  // never reaches the attachments folder.
  if (call.bytes().size() > services::kMaxBlobPutBytes) {
    return reply_error(shell_error("That recording is too large (64 MB limit)"));
  }
  auto stored = services::put_blob(state->store->attachments_dir, call.bytes());
  return reply_command_result(stored, [](json::Writer& w, const services::StoredBlob& b) {
    w.begin_object().field("sha256", b.sha256).key("size").uint64(b.size).end_object();
  });
}

Reply blob_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string digest, extract_text_argument(call, "sha256"));
  auto bytes = services::read_verified_blob(state->store->attachments_dir, digest);
  if (!bytes.ok()) return reply_core_error(bytes.error());
  // Moved out of the result, so a large blob is not copied on its way into the reply.
  return reply_bytes(std::move(bytes).value());
}

}  // namespace

void register_blob_commands(CommandTable& table) {
  table.add("blob_put", blob_put);
  table.add("blob_get", blob_get);
}

}  // namespace qm::app
