#include <libsecret/secret.h>

#include "base/glib_ptr.hpp"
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

namespace glib = base::glib;
using OwnedSecret = glib::Owned<SecretValue, secret_value_unref>;

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }
using ItemList = glib::Owned<GList, free_items>;

CredentialError error_from(const GError* error) {
  CredentialError result;
  if (error) {
    result.text = error->message ? error->message : "unknown error";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
      result.kind = CredentialFailure::refused;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
      result.kind = CredentialFailure::refused;
    }
  } else {
    result.text = "unknown error";
  }
  return result;
}

// Borrows the strings: the table must not outlive them.
glib::HashTable attributes_for(const std::string& space, const std::string& name) {
  glib::HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(space.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(name.c_str()));
  return attributes;
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  CredentialResult<void> open() override {
    glib::ErrorOut error;
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service_) return std::unexpected(error_from(error.get()));
    return {};
  }

  CredentialResult<void> write(const std::string& space, const std::string& name,
                               const std::string& value) override {
    const glib::HashTable attributes = attributes_for(space, name);
    const std::string label = space + " " + name;
    glib::ErrorOut error;
    const OwnedSecret secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    // Storing replaces only an item of this schema: beside an entry another tool wrote it would add a
    // second item, and a lookup would then return either the new value or the stale one. Every item
    // the entry already has takes the new value in place instead.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    const ItemList items(
        secret_service_search_sync(service_.get(), credential_schema(), attributes.get(), flags, nullptr, error.out()));
    if (error) return std::unexpected(error_from(error.get()));
    if (items) {
      for (GList* item = items.get(); item; item = item->next) {
        if (!secret_item_set_secret_sync(SECRET_ITEM(item->data), secret.get(), nullptr, error.out()))
          return std::unexpected(error_from(error.get()));
      }
      return {};
    }
    const gboolean stored = secret_service_store_sync(service_.get(), credential_schema(), attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                                      nullptr, error.out());
    if (!stored) return std::unexpected(error_from(error.get()));
    return {};
  }

  CredentialResult<std::optional<std::string>> read(const std::string& space,
                                                    const std::string& name) override {
    const glib::HashTable attributes = attributes_for(space, name);
    glib::ErrorOut error;
    const OwnedSecret secret(
        secret_service_lookup_sync(service_.get(), credential_schema(), attributes.get(), nullptr, error.out()));
    if (error) return std::unexpected(error_from(error.get()));
    if (!secret) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  CredentialResult<void> remove(const std::string& space, const std::string& name) override {
    const glib::HashTable attributes = attributes_for(space, name);
    glib::ErrorOut error;
    // FALSE without an error means nothing matched: a missing entry, which is success.
    secret_service_clear_sync(service_.get(), credential_schema(), attributes.get(), nullptr, error.out());
    if (error) return std::unexpected(error_from(error.get()));
    return {};
  }

 private:
  glib::Object<SecretService> service_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend() {
  return std::make_unique<SecretServiceBackend>();
}

}  // namespace tolvek::os
