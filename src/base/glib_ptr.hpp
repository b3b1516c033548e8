#pragma once
// Ownership of GLib (and GLib-style) references by RAII: a unique_ptr whose deleter is the library's
// own unref or free function, so that every early return lets go of what it holds.
//
//   base::glib::List toplevels(gtk_window_list_toplevels());     // g_list_free at scope end
//   base::glib::Owned<SecretValue, secret_value_unref> secret(secret_value_new(...));
//   base::glib::ErrorOut error;
//   if (!g_file_get_contents(path, &text, &length, error.out())) report(error.get()->message);
//
// Header only: the includer has GLib on its include path (the desktop and os libraries do).

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace tolvek::base::glib {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* pointer) const noexcept {
    if (pointer) Release(pointer);
  }
};

// A pointer released with the given function.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// A GObject (or GObject subclass) reference.
template <typename T>
using Object = Owned<T, g_object_unref>;
using Error = Owned<GError, g_error_free>;
using HashTable = Owned<GHashTable, g_hash_table_unref>;
using List = Owned<GList, g_list_free>;
using SList = Owned<GSList, g_slist_free>;
using Source = Owned<GSource, g_source_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using Variant = Owned<GVariant, g_variant_unref>;
using MainContext = Owned<GMainContext, g_main_context_unref>;
using String = Owned<gchar, g_free>;

// A GError out-parameter that frees what the call left in it.
class ErrorOut {
 public:
  ErrorOut() = default;
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  ~ErrorOut() {
    if (error_) g_error_free(error_);
  }

  GError** out() noexcept { return &error_; }
  const GError* get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace tolvek::base::glib
