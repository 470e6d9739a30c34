// The settings view's vault figures, showing the database in the file manager, and backups.
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "runtime/settings_view.h"
#include "services/backup/backup.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::app {

namespace {

Reply vault_info(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::vault_info(*state->store), services::write_vault_info);
}

Reply vault_reveal(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  auto shown = reveal_vault(call.shell(), *state);
  if (!shown.ok()) return reply_error(std::move(shown).error());
  return reply_null();
}

Reply backup_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  auto backups = services::make_backups_folder(*state->store);
  if (!backups.ok()) return reply_error(shell_error(backups.error().text));
  // Named by the wall clock, never the vault's clock override: backups of a vault under a
  // fixed test clock still follow one another.
  auto made = services::backup_create_in(*state->store, backups.value(), store::now_ms());
  if (!made.ok()) return reply_core_error(made.error());
  json::Writer w;
  w.string(store::lossy_utf8(made.value().native()));
  return reply_json(w.take());
}

}  // namespace

void register_backup_commands(CommandTable& table) {
  table.add("vault_info", vault_info);
  table.add("vault_reveal", vault_reveal);
  table.add("backup_create", backup_create);
}

}  // namespace qm::app
