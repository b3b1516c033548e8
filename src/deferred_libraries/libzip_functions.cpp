// The libzip functions that our code calls (reading the parts of an office document), each handed on
// to the library once it is loaded (loading.hpp).
#include <zip.h>

#include <cstring>
#include <string>

#include "base/late_library.hpp"
#include "deferred_libraries/library_loads.hpp"

namespace tolvek::deferred_libraries {

namespace {

// The one list of bound functions: ZipFunctions gets a member for each name, and the library
// definition below takes the same list. A further libzip call needs its name here and a forwarding
// definition in the extern "C" block.
#define TOLVEK_ZIP_FUNCTIONS(F) \
  F(zip_discard)                \
  F(zip_error_code_zip)         \
  F(zip_error_fini)             \
  F(zip_error_init)             \
  F(zip_error_strerror)         \
  F(zip_fclose)                 \
  F(zip_file_get_error)         \
  F(zip_fopen_index)            \
  F(zip_fread)                  \
  F(zip_get_name)               \
  F(zip_get_num_entries)        \
  F(zip_name_locate)            \
  F(zip_open_from_source)       \
  F(zip_source_buffer_create)   \
  F(zip_source_free)            \
  F(zip_stat_index)             \
  F(zip_stat_init)

struct ZipFunctions {
  TOLVEK_ZIP_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

TOLVEK_DEFINE_LATE_LIBRARY(zip_functions, ZipFunctions, "libzip.so.4", TOLVEK_ZIP_FUNCTIONS)

// The loaded library's functions; none when it could not be loaded.
const ZipFunctions* zip() {
  auto functions = zip_functions();
  return functions ? *functions : nullptr;
}

// Where the library is missing, an error that its callers read as libzip's own: an internal error,
// whose text is why the library could not be loaded.
void set_unloaded(zip_error_t* error) {
  // A caller may pass no error object, and then the failure is told by the return value alone.
  if (!error) return;
  std::memset(error, 0, sizeof *error);
  error->zip_err = ZIP_ER_INTERNAL;
}

const char* unloaded() {
  // Built on the first call and kept for the rest of the run, so the returned pointer stays valid,
  // as callers expect of an error text.
  static const std::string why = zip_functions().error();
  return why.c_str();
}

}  // namespace

void load_libzip() { zip(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::set_unloaded;
using tolvek::deferred_libraries::unloaded;
using tolvek::deferred_libraries::zip;

extern "C" {

void zip_discard(zip_t* archive) {
  // Handles come from the loaded library alone: without it, zip_source_buffer_create,
  // zip_open_from_source and zip_fopen_index all return null. A handle that is not null therefore
  // means that zip() has functions to give, and the calls below that test only their handle rest
  // on this.
  if (archive) zip()->zip_discard(archive);
}

int zip_error_code_zip(const zip_error_t* error) {
  const auto* f = zip();
  // Without the library the code is read straight from the field that set_unloaded filled, so the
  // caller sees ZIP_ER_INTERNAL.
  return f ? f->zip_error_code_zip(error) : error->zip_err;
}

void zip_error_fini(zip_error_t* error) {
  // An error filled by set_unloaded holds no allocated text, so without the library there is
  // nothing to release.
  if (const auto* f = zip()) f->zip_error_fini(error);
}

void zip_error_init(zip_error_t* error) {
  if (const auto* f = zip())
    f->zip_error_init(error);
  else
    set_unloaded(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  const auto* f = zip();
  return f ? f->zip_error_strerror(error) : unloaded();
}

// libzip answers 0 for a clean close and an error code otherwise, so a null file must give a
// non-zero value.
int zip_fclose(zip_file_t* file) { return file ? zip()->zip_fclose(file) : ZIP_ER_INVAL; }

// The file must be one that zip_fopen_index returned; null is not handled here.
zip_error_t* zip_file_get_error(zip_file_t* file) { return zip()->zip_file_get_error(file); }

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return archive ? zip()->zip_fopen_index(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* out, zip_uint64_t size) {
  return file ? zip()->zip_fread(file, out, size) : -1;
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return archive ? zip()->zip_get_name(archive, index, flags) : nullptr;
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return archive ? zip()->zip_get_num_entries(archive, flags) : -1;
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  return archive ? zip()->zip_name_locate(archive, name, flags) : -1;
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  if (source) return zip()->zip_open_from_source(source, flags, error);
  set_unloaded(error);
  return nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t size, int free_when_done, zip_error_t* error) {
  if (const auto* f = zip()) return f->zip_source_buffer_create(data, size, free_when_done, error);
  // The data is not touched on this path, whatever free_when_done says, so it stays the caller's
  // to free.
  set_unloaded(error);
  return nullptr;
}

void zip_source_free(zip_source_t* source) {
  if (source) zip()->zip_source_free(source);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return archive ? zip()->zip_stat_index(archive, index, flags, stat) : -1;
}

void zip_stat_init(zip_stat_t* stat) {
  if (const auto* f = zip())
    f->zip_stat_init(stat);
  else
    std::memset(stat, 0, sizeof *stat);
}

}  // extern "C"
