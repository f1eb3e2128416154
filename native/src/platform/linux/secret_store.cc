// The Secret Service (GNOME Keyring, KWallet, ...) through libsecret, with synchronous calls:
// each runs on the worker thread of the command that makes it.
#include <libsecret/secret.h>

#include "base/handle.h"
#include "platform/secret_store.h"
#include "platform/store_error.h"

namespace veld {
namespace {

using ErrorHandle = Handle<GError, g_error_free>;
using ValueHandle = Handle<SecretValue, secret_value_unref>;

// Matched by service and account alone, like a generic password, so that the entry is the
// same whichever tool looks at it.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

constexpr const char* kLabel = "VELD Hub session";

// No bus, no Secret Service on it, or a locked or missing collection: the store is out of
// reach. Anything else is a failure of the store itself.
StoreFailure classify(const GError& error) {
  if (error.domain == G_IO_ERROR) return StoreFailure::no_access;
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return StoreFailure::no_access;
      default:
        return StoreFailure::other;
    }
  }
  if (error.domain == SECRET_ERROR &&
      (error.code == SECRET_ERROR_IS_LOCKED || error.code == SECRET_ERROR_NO_SUCH_OBJECT)) {
    return StoreFailure::no_access;
  }
  return StoreFailure::other;
}

Error failure(ErrorHandle error) {
  return fail(store_error_text(classify(*error), error->message ? error->message : ""));
}

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    ValueHandle value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service",
                                                         s.c_str(), "account", a.c_str(), nullptr));
    if (raw) return failure(ErrorHandle(raw));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data, length));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    const std::string s(service), a(account);
    ValueHandle value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &raw, "service",
        s.c_str(), "account", a.c_str(), nullptr);
    if (raw) return failure(ErrorHandle(raw));
    if (!stored) return fail(store_error_text(StoreFailure::other, "the secret was not stored"));
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service",
                                                        s.c_str(), "account", a.c_str(), nullptr);
    if (raw) return failure(ErrorHandle(raw));
    if (!removed) return fail(store_error_text(StoreFailure::no_entry, ""));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace veld
