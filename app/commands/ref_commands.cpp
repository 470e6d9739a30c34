// A context's references: attaching files, deleting references, their thumbnails, and opening
// files and links through the desktop shell.
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/attachments/ref_attach.h"
#include "services/attachments/ref_open.h"
#include "services/attachments/thumbnail.h"

namespace qm::app {

namespace {

using services::Reference;

// Serves the reference commands of a context and opens files and links on the desktop. The
// reference commands work on the store through the attachment services, and their results go back
// as JSON, as raw bytes or as a bare success. Opening takes two stages: a service or a check first
// decides what may be opened, and only then is the shell asked to open it.
Reply ref_add_attachments(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  QM_ARG(auto paths, extract_text_list_argument(call, "paths"));
  return reply_command_result(services::add_attachments(*state->store, context_id, paths),
                              services::write_references);
}

Reply ref_attach_blob(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  // The key the caller sends is "sha256", whatever the local is called; renaming the key would
  // break the front end's calls.
  QM_ARG(std::string digest, extract_text_argument(call, "sha256"));
  QM_ARG(std::string name, extract_text_argument(call, "name"));
  return reply_command_result(services::attach_blob(*state->store, context_id, digest, name),
                              services::write_reference);
}

Reply ref_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::delete_reference(*state->store, id));
}

Reply ref_thumbnail(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto jpeg = services::reference_thumbnail(*state->store, id);
  // The success value is image bytes rather than a record with a JSON writer, so the error is
  // answered by hand and value() is reached only on success.
  if (!jpeg.ok()) return reply_core_error(jpeg.error());
  return reply_bytes(std::move(jpeg).value());
}

Reply ref_open(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The store yields a path before the shell is involved. A failure here is a core error; a
  // failure of the shell afterwards becomes a shell error with its text put after "Could not open
  // the file: ".
  auto path = services::path_to_open(*state->store, id, services::system_temp_folder());
  if (!path.ok()) return reply_core_error(path.error());
  if (auto opened = call.shell().open_path(*path); !opened.ok()) {
    return reply_error(shell_error("Could not open the file: " + opened.error()));
  }
  return reply_null();
}

// Needs no application state, only the shell, because the link comes whole from the caller and not
// from a stored reference.
Reply open_external(CommandCall& call) {
  QM_ARG(std::string url, extract_text_argument(call, "url"));
  // Must stay ahead of open_url: a link that fails this test is answered with an error and never
  // reaches the desktop.
  if (!services::openable_link(url)) {
    return reply_error(shell_error("Only http, https and mailto links can be opened"));
  }
  if (auto opened = call.shell().open_url(url); !opened.ok()) {
    return reply_error(shell_error("Could not open the link: " + opened.error()));
  }
  return reply_null();
}

}  // namespace

void register_ref_commands(CommandTable& table) {
  table.add("ref_add_attachments", ref_add_attachments);
  table.add("ref_attach_blob", ref_attach_blob);
  table.add("ref_delete", ref_delete);
  table.add("ref_thumbnail", ref_thumbnail);
  table.add("ref_open", ref_open);
  table.add("open_external", open_external);
}

}  // namespace qm::app
