// The libzip functions that our code calls (reading the parts of an office document), each handed on
// to the library once it is loaded (loading.hpp).
#include <zip.h>

#include <cstring>

#include "deferred_libraries/deferred_library.hpp"

namespace tolvek::deferred_libraries {

namespace {

struct ZipLibrary {
  DeferredLibrary library;
  void (*discard)(zip_t*) = nullptr;
  int (*error_code_zip)(const zip_error_t*) = nullptr;
  void (*error_fini)(zip_error_t*) = nullptr;
  void (*error_init)(zip_error_t*) = nullptr;
  const char* (*error_strerror)(zip_error_t*) = nullptr;
  int (*fclose)(zip_file_t*) = nullptr;
  zip_error_t* (*file_get_error)(zip_file_t*) = nullptr;
  zip_file_t* (*fopen_index)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
  zip_int64_t (*fread)(zip_file_t*, void*, zip_uint64_t) = nullptr;
  const char* (*get_name)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
  zip_int64_t (*get_num_entries)(zip_t*, zip_flags_t) = nullptr;
  zip_int64_t (*name_locate)(zip_t*, const char*, zip_flags_t) = nullptr;
  zip_t* (*open_from_source)(zip_source_t*, int, zip_error_t*) = nullptr;
  zip_source_t* (*source_buffer_create)(const void*, zip_uint64_t, int, zip_error_t*) = nullptr;
  void (*source_free)(zip_source_t*) = nullptr;
  int (*stat_index)(zip_t*, zip_uint64_t, zip_flags_t, zip_stat_t*) = nullptr;
  void (*stat_init)(zip_stat_t*) = nullptr;

  bool loaded() const { return library.loaded(); }
};

ZipLibrary load() {
  ZipLibrary lib;
  DeferredLibrary& l = lib.library;
  l = open_deferred_library("libzip.so.4");
  find_function(l, "zip_discard", lib.discard);
  find_function(l, "zip_error_code_zip", lib.error_code_zip);
  find_function(l, "zip_error_fini", lib.error_fini);
  find_function(l, "zip_error_init", lib.error_init);
  find_function(l, "zip_error_strerror", lib.error_strerror);
  find_function(l, "zip_fclose", lib.fclose);
  find_function(l, "zip_file_get_error", lib.file_get_error);
  find_function(l, "zip_fopen_index", lib.fopen_index);
  find_function(l, "zip_fread", lib.fread);
  find_function(l, "zip_get_name", lib.get_name);
  find_function(l, "zip_get_num_entries", lib.get_num_entries);
  find_function(l, "zip_name_locate", lib.name_locate);
  find_function(l, "zip_open_from_source", lib.open_from_source);
  find_function(l, "zip_source_buffer_create", lib.source_buffer_create);
  find_function(l, "zip_source_free", lib.source_free);
  find_function(l, "zip_stat_index", lib.stat_index);
  find_function(l, "zip_stat_init", lib.stat_init);
  return lib;
}

const ZipLibrary& zip() {
  static const ZipLibrary lib = load();
  return lib;
}

// Where the library is missing, an error that its callers read as libzip's own: an internal error,
// whose text is why the library could not be loaded.
void set_unloaded(zip_error_t* error) {
  if (!error) return;
  std::memset(error, 0, sizeof *error);
  error->zip_err = ZIP_ER_INTERNAL;
}

}  // namespace

void load_libzip() { zip(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::zip;

extern "C" {

void zip_discard(zip_t* archive) {
  if (archive) zip().discard(archive);
}

int zip_error_code_zip(const zip_error_t* error) {
  return zip().loaded() ? zip().error_code_zip(error) : error->zip_err;
}

void zip_error_fini(zip_error_t* error) {
  if (zip().loaded()) zip().error_fini(error);
}

void zip_error_init(zip_error_t* error) {
  if (zip().loaded())
    zip().error_init(error);
  else
    tolvek::deferred_libraries::set_unloaded(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  return zip().loaded() ? zip().error_strerror(error) : zip().library.error.c_str();
}

int zip_fclose(zip_file_t* file) { return file ? zip().fclose(file) : ZIP_ER_INVAL; }

zip_error_t* zip_file_get_error(zip_file_t* file) { return zip().file_get_error(file); }

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return archive ? zip().fopen_index(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* out, zip_uint64_t size) {
  return file ? zip().fread(file, out, size) : -1;
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return archive ? zip().get_name(archive, index, flags) : nullptr;
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return archive ? zip().get_num_entries(archive, flags) : -1;
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  return archive ? zip().name_locate(archive, name, flags) : -1;
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  if (source) return zip().open_from_source(source, flags, error);
  tolvek::deferred_libraries::set_unloaded(error);
  return nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t size, int free_when_done, zip_error_t* error) {
  if (zip().loaded()) return zip().source_buffer_create(data, size, free_when_done, error);
  tolvek::deferred_libraries::set_unloaded(error);
  return nullptr;
}

void zip_source_free(zip_source_t* source) {
  if (source) zip().source_free(source);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return archive ? zip().stat_index(archive, index, flags, stat) : -1;
}

void zip_stat_init(zip_stat_t* stat) {
  if (zip().loaded())
    zip().stat_init(stat);
  else
    std::memset(stat, 0, sizeof *stat);
}

}  // extern "C"
