#include <libsecret/secret.h>

#include "os/credentials/credential_backend.hpp"

namespace tolvek::os {
namespace {

const SecretSchema* credential_schema() {
  // Items are matched by their attributes only, so entries written by other tools with the same
  // attributes (secret-tool in tests, say) are the same entries.
  static const SecretSchema schema = {
      "app.tolvek.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

CredentialError error_from(GError* error) {
  CredentialError result;
  if (error) {
    result.text = error->message ? error->message : "unknown error";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
      result.kind = CredentialFailure::refused;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
      result.kind = CredentialFailure::refused;
    }
    g_error_free(error);
  } else {
    result.text = "unknown error";
  }
  return result;
}

GHashTable* attributes_for(const std::string& space, const std::string& name) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(space.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
  return attributes;
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  ~SecretServiceBackend() override {
    if (service_) g_object_unref(service_);
  }

  CredentialResult<void> open() override {
    GError* error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service_) return std::unexpected(error_from(error));
    return {};
  }

  CredentialResult<void> write(const std::string& space, const std::string& name,
                               const std::string& value) override {
    GHashTable* attributes = attributes_for(space, name);
    const std::string label = space + " " + name;
    GError* error = nullptr;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    gboolean stored = secret_service_store_sync(service_, credential_schema(), attributes,
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                nullptr, &error);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
    if (!stored) return std::unexpected(error_from(error));
    return {};
  }

  CredentialResult<std::optional<std::string>> read(const std::string& space,
                                                    const std::string& name) override {
    GHashTable* attributes = attributes_for(space, name);
    GError* error = nullptr;
    SecretValue* secret = secret_service_lookup_sync(service_, credential_schema(), attributes,
                                                     nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(error_from(error));
    if (!secret) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string value(bytes, length);
    secret_value_unref(secret);
    return std::optional<std::string>(std::move(value));
  }

  CredentialResult<void> remove(const std::string& space, const std::string& name) override {
    GHashTable* attributes = attributes_for(space, name);
    GError* error = nullptr;
    // FALSE without an error means nothing matched: a missing entry, which is success.
    secret_service_clear_sync(service_, credential_schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(error_from(error));
    return {};
  }

 private:
  SecretService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend() {
  return std::make_unique<SecretServiceBackend>();
}

}  // namespace tolvek::os
