// The Markdown export of the whole vault into the data folder's exports folder.
#include <filesystem>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/export/markdown_export.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::app {

namespace {

Reply export_markdown(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  store::Store& store = *state->store;
  const std::filesystem::path target =
      services::exports_folder(store) / store::file_timestamp(store::now_ms());
  auto made = services::export_markdown_folder(store, target);
  if (!made.ok()) return reply_core_error(made.error());
  const std::filesystem::path root = made.value().path;
  // The export is done once it is written; a file manager that cannot show it changes nothing.
  (void)call.shell().reveal_path((root / "README.md").native());
  json::Writer w;
  w.string(store::lossy_utf8(made.value().path));
  return reply_json(w.take());
}

}  // namespace

void register_export_commands(CommandTable& table) {
  table.add("export_markdown", export_markdown);
}

}  // namespace qm::app
