// The Secret Service key store. libsecret's synchronous calls can block forever when the keyring
// is locked and a password prompt appears (or the daemon dies), so each call runs on a thread of
// its own and is given up after a deadline; the thread is left to finish on its own.
#include <libsecret/secret.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "key_store.h"

namespace qm::keystore {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.quillmere.Quillmere.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

const char* kLockedText = "the keychain is locked: unlock it and try again";

std::string failure_text(GError* err) {
  if (!err) return "the credential store failed";
  std::string detail = err->message ? err->message : "";
  std::string text;
  if (err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR ||
      detail.find("org.freedesktop.secrets") != std::string::npos) {
    bool unreachable =
        err->domain == G_DBUS_ERROR &&
        (err->code == G_DBUS_ERROR_SERVICE_UNKNOWN || err->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         err->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
    if (unreachable || detail.find("autolaunch") != std::string::npos ||
        detail.find("not provided by any .service") != std::string::npos) {
      text = "this system's credential store could not be opened";
    }
  }
  if (text.empty()) {
    if (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED) {
      text = "the credential store refused access: " + detail;
    } else if (detail.empty()) {
      text = "the credential store failed";
    } else {
      text = "the credential store failed: " + detail;
    }
  }
  g_error_free(err);
  return text;
}

// libsecret answers a lookup of an item in a locked keyring that it could not unlock (no prompt
// can be shown, or the user dismissed it) exactly as a lookup of nothing. A search that does not
// unlock tells the two apart: the item is there, locked. The search leaves the schema's name out
// of the attributes: a keyring that was locked when the daemon loaded it from disk knows its
// items only by hashes of their attributes, and the schema's name is not among them, so a search
// that names it finds nothing. None when there is truly nothing, or the failure to report.
std::optional<std::string> held_but_locked(const std::string& svc, const std::string& acc) {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return failure_text(err);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(svc.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(acc.c_str()));
  GList* items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (err) {
    g_list_free_full(items, g_object_unref);
    return failure_text(err);
  }
  bool held = false;
  bool locked = false;
  for (GList* i = items; i; i = i->next) {
    SecretItem* item = SECRET_ITEM(i->data);
    if (secret_item_get_locked(item)) {
      // A locked item may not show its schema: it could be ours.
      held = locked = true;
      continue;
    }
    gchar* name = secret_item_get_schema_name(item);
    held = held || (name && std::strcmp(name, schema()->name) == 0);
    g_free(name);
  }
  g_list_free_full(items, g_object_unref);
  if (locked) return std::string(kLockedText);
  if (held) return std::string("the credential store did not hand over the secret it holds");
  return std::nullopt;
}

const char* kTimeoutText =
    "the credential store failed: it did not answer in time (the keyring may be locked)";

class SecretServiceKeyStore final : public KeyStore {
 public:
  SecretServiceKeyStore(std::string service, std::chrono::milliseconds timeout)
      : KeyStore(std::move(service)), timeout_(timeout) {}

  Result<std::optional<std::string>, std::string> get(std::string_view account) override {
    using R = Result<std::optional<std::string>, std::string>;
    return run<R>(
        [svc = service(), acc = std::string(account)]() -> R {
          GError* err = nullptr;
          gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", svc.c_str(),
                                                  "account", acc.c_str(), nullptr);
          if (err) return make_err(failure_text(err));
          if (!pw) {
            if (auto unreadable = held_but_locked(svc, acc)) return make_err(*unreadable);
            return std::optional<std::string>{};
          }
          if (!g_utf8_validate(pw, -1, nullptr)) {
            secret_password_free(pw);
            return make_err(std::string("what the credential store holds is not readable text"));
          }
          std::optional<std::string> out(pw);
          secret_password_free(pw);  // wipes
          return out;
        },
        R(make_err(std::string(kTimeoutText))));
  }

  Result<void, std::string> set(std::string_view account, std::string_view secret) override {
    using R = Result<void, std::string>;
    std::string label = "Quillmere: " + std::string(account);
    return run<R>(
        [svc = service(), acc = std::string(account), pw = std::string(secret),
         label]() mutable -> R {
          GError* err = nullptr;
          gboolean ok = secret_password_store_sync(
              schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), nullptr, &err,
              "service", svc.c_str(), "account", acc.c_str(), nullptr);
          wipe(pw);
          if (err) return make_err(failure_text(err));
          if (!ok) return make_err(std::string("the credential store failed"));
          return {};
        },
        R(make_err(std::string(kTimeoutText))));
  }

  Result<bool, std::string> remove(std::string_view account) override {
    using R = Result<bool, std::string>;
    return run<R>(
        [svc = service(), acc = std::string(account)]() -> R {
          GError* err = nullptr;
          gboolean deleted = secret_password_clear_sync(
              schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
          if (err) return make_err(failure_text(err));
          // Nothing deleted may be an entry that a locked keyring keeps: not "there was none".
          if (!deleted) {
            if (auto kept = held_but_locked(svc, acc)) return make_err(*kept);
          }
          return deleted != FALSE;
        },
        R(make_err(std::string(kTimeoutText))));
  }

 private:
  template <class R, class F>
  R run(F&& work, R on_timeout) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto fut = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (fut.wait_for(timeout_) != std::future_status::ready) return on_timeout;
    return fut.get();
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<KeyStore> make_secret_service_key_store(std::string service,
                                                        std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceKeyStore>(std::move(service), timeout);
}

}  // namespace qm::keystore
