// The Secret Service (GNOME Keyring, KWallet, ...) through libsecret. Every call runs on one
// thread of the store's own, whose main context keeps running for the life of the process;
// the command that makes a call waits for its result there.
//
// Two things kept memory for good with the library's one-call lookup made on each command's
// thread, about 1.5 KiB a token read for as long as the application ran:
// - libsecret 0.20 (Debian 12) never frees the service's answer to GetSecrets in that lookup
//   (fixed upstream in 0.21.2). A lookup here finds the item's path and asks the item for its
//   secret itself (Item.GetSecret), freeing what it gets.
// - The D-Bus proxies that libsecret makes once and keeps deliver their signals to the main
//   context that was current when they were made; a context that no one runs keeps them
//   queued. The store's own thread runs its context for ever.
// Item paths, the session and decoding secrets are in the part of the API marked unstable,
// present since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

using AttributesHandle = Handle<GHashTable, g_hash_table_unref>;
using VariantHandle = Handle<GVariant, g_variant_unref>;

template <class T>
using Done = std::function<void(T)>;

// What runs when one of libsecret's asynchronous calls completes: `resume` as the call's
// callback, with `next(...)` as its data, runs the function once and frees it.
using Continuation = std::function<void(GAsyncResult*)>;
gpointer next(Continuation step) {
  return new Continuation(std::move(step));
}
void resume(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Continuation> step(static_cast<Continuation*>(data));
  (*step)(result);
}

// The thread on which libsecret runs. Made once and kept until the process ends, so that a
// command still running at quit never finds it gone.
class StoreThread {
 public:
  static StoreThread& instance() {
    static StoreThread* const thread = new StoreThread;
    return *thread;
  }

  // Runs start on the store's thread, where it begins a chain of asynchronous calls whose
  // last step hands its result to the function it was given; waits for that result.
  template <class T>
  T run(std::function<void(Done<T>)> start) {
    struct Call {
      std::function<void(Done<T>)> start;
      std::mutex mutex;
      std::condition_variable done;
      std::optional<T> result;
    };
    auto call = std::make_shared<Call>();
    call->start = std::move(start);
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const std::shared_ptr<Call> call = *static_cast<std::shared_ptr<Call>*>(data);
          call->start([call](T value) {
            std::lock_guard lock(call->mutex);
            call->result.emplace(std::move(value));
            call->done.notify_all();
          });
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(call),
        [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    std::unique_lock lock(call->mutex);
    call->done.wait(lock, [&] { return call->result.has_value(); });
    return std::move(*call->result);
  }

  // The service with a session open, made once and kept; on the store's thread only.
  void with_service(std::function<void(SecretService*, GError*)> then) {
    if (service_) return then(service_, nullptr);
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, resume,
                       next([this, then = std::move(then)](GAsyncResult* result) {
                         GError* error = nullptr;
                         SecretService* service = secret_service_get_finish(result, &error);
                         if (service && !service_)
                           service_ = service;
                         else if (service)
                           g_object_unref(service);
                         then(service_, error);
                       }));
  }

 private:
  StoreThread() : context_(g_main_context_new()) {
    std::thread([context = context_] {
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);  // never quits
    }).detach();
  }

  GMainContext* const context_;
  SecretService* service_ = nullptr;
};

std::shared_ptr<GHashTable> attributes(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  return std::shared_ptr<GHashTable>(
      secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr),
      g_hash_table_unref);
}

// Asks the item for its secret in the service's session (Item.GetSecret) and decodes it.
void load_secret(SecretService* service, const char* item,
                 const Done<Result<std::optional<std::string>>>& done) {
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  g_dbus_connection_call(
      connection, g_dbus_proxy_get_name(G_DBUS_PROXY(service)), item, "org.freedesktop.Secret.Item",
      "GetSecret", g_variant_new("(o)", secret_service_get_session_dbus_path(service)),
      G_VARIANT_TYPE("((oayays))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, resume,
      next([service, connection, done](GAsyncResult* result) {
        GError* raw = nullptr;
        const VariantHandle reply(g_dbus_connection_call_finish(connection, result, &raw));
        if (raw) {
          g_dbus_error_strip_remote_error(raw);
          return done(failure(ErrorHandle(raw)));
        }
        const VariantHandle encoded(g_variant_get_child_value(reply.get(), 0));
        const ValueHandle value(secret_service_decode_dbus_secret(service, encoded.get()));
        if (!value) {
          return done(fail(store_error_text(StoreFailure::other,
                                            "the secret service sent a secret it cannot decode")));
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        done(std::optional<std::string>(std::string(data, length)));
      }));
}

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    using Outcome = Result<std::optional<std::string>>;
    std::shared_ptr<GHashTable> wanted = attributes(service, account);
    return StoreThread::instance().run<Outcome>([wanted](Done<Outcome> done) {
      StoreThread::instance().with_service([wanted, done](SecretService* service, GError* raw) {
        if (raw) return done(failure(ErrorHandle(raw)));
        // The first matching item, unlocked if need be, as the one-call lookup picks it.
        secret_service_search_for_dbus_paths(
            service, schema(), wanted.get(), nullptr, resume,
            next([service, done](GAsyncResult* result) {
              GError* raw = nullptr;
              gchar** unlocked = nullptr;
              gchar** locked = nullptr;
              // Its result says whether `raw` is set.
              (void)secret_service_search_for_dbus_paths_finish(service, result, &unlocked, &locked,
                                                                &raw);
              const Handle<gchar*, g_strfreev> unlocked_paths(unlocked), locked_paths(locked);
              if (raw) return done(failure(ErrorHandle(raw)));
              if (unlocked && unlocked[0]) return load_secret(service, unlocked[0], done);
              if (!locked || !locked[0]) return done(std::optional<std::string>());
              secret_service_unlock_dbus_paths(
                  service, const_cast<const gchar**>(locked), nullptr, resume,
                  next([service, done](GAsyncResult* result) {
                    GError* raw = nullptr;
                    gchar** now_unlocked = nullptr;
                    // Its count is the paths' length; a failure comes through `raw`.
                    (void)secret_service_unlock_dbus_paths_finish(service, result, &now_unlocked,
                                                                  &raw);
                    const Handle<gchar*, g_strfreev> paths(now_unlocked);
                    if (raw) return done(failure(ErrorHandle(raw)));
                    if (!now_unlocked || !now_unlocked[0]) {
                      return done(std::optional<std::string>());
                    }
                    load_secret(service, now_unlocked[0], done);
                  }));
            }));
      });
    });
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    std::shared_ptr<GHashTable> wanted = attributes(service, account);
    std::shared_ptr<SecretValue> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"),
        secret_value_unref);
    return StoreThread::instance().run<Status>([wanted, value](Done<Status> done) {
      secret_password_storev_binary(
          schema(), wanted.get(), SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, resume,
          next([done](GAsyncResult* result) {
            GError* raw = nullptr;
            const gboolean stored = secret_password_store_finish(result, &raw);
            if (raw) return done(failure(ErrorHandle(raw)));
            if (!stored) {
              return done(fail(store_error_text(StoreFailure::other, "the secret was not stored")));
            }
            done(Status());
          }));
    });
  }

  Status remove(std::string_view service, std::string_view account) override {
    std::shared_ptr<GHashTable> wanted = attributes(service, account);
    return StoreThread::instance().run<Status>([wanted](Done<Status> done) {
      secret_password_clearv(schema(), wanted.get(), nullptr, resume,
                             next([done](GAsyncResult* result) {
                               GError* raw = nullptr;
                               const gboolean removed = secret_password_clear_finish(result, &raw);
                               if (raw) return done(failure(ErrorHandle(raw)));
                               if (!removed) {
                                 return done(fail(store_error_text(StoreFailure::no_entry, "")));
                               }
                               done(Status());
                             }));
    });
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace veld
