#pragma once
// What the AI-client commands need of the running program: where the socket is, where the
// companion program is, and the key store that keeps the clients' tokens. Set-up registers one
// with the application handle, together with the socket server it started.
#include <filesystem>
#include <memory>
#include <string>

#include "keystore/key_store.h"

namespace qm::local_api {

class LocalApiServer;

struct McpService {
  std::filesystem::path socket_path;     // mcp.sock in the data folder
  std::filesystem::path companion_path;  // qm-mcp beside the program; empty when unknown
  std::shared_ptr<keystore::KeyStore> key_store;
  // The running socket server (none when it could not start); kept for the life of the process.
  std::shared_ptr<LocalApiServer> server;
};

inline constexpr const char* kSocketFileName = "mcp.sock";
inline constexpr const char* kCompanionFileName = "qm-mcp";
// The nonces already answered, kept beside the socket so that a restart does not forget them.
inline constexpr const char* kReplayJournalFileName = "mcp-nonces";

// The keychain account of a client's token.
std::string token_account(std::string_view client_id);

// qm-mcp in the folder of the running program's own executable; empty when that folder cannot
// be found.
std::filesystem::path companion_beside_executable();

}  // namespace qm::local_api
