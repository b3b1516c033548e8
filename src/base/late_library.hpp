#pragma once
// A system library opened when its first user needs it instead of at the program's start. Linked in,
// a library is loaded and bound with everything it depends on before the program's first line runs;
// the OCR engine and the sound server's client cost about a dozen milliseconds of every start that
// way, for features no start uses. A late library is opened once, on first use, from whichever
// thread asks first, and stays open for the life of the process.
//
// Its functions are reached through a table of function pointers with the functions' own names and
// types, taken from the library's header:
//
//   #define SOUND_FUNCTIONS(F) F(pa_context_new) F(pa_context_unref)
//   struct SoundFunctions { SOUND_FUNCTIONS(TOLVEK_LATE_FUNCTION) };
//   TOLVEK_DEFINE_LATE_LIBRARY(sound_functions, SoundFunctions, "libpulse.so.0", SOUND_FUNCTIONS)
//
// which defines `Result<const SoundFunctions*> sound_functions()`.
#include <string>

#include "base/result.hpp"

namespace tolvek::base {

struct LateLibrary {
  void* handle = nullptr;
  std::string name;
};

// Opens the library by its file name (its soname), found where the dynamic linker finds the libraries
// a program is linked with; a path is refused. An error names the library and says why it could not
// be loaded.
Result<LateLibrary> open_late_library(const std::string& soname);

// The address of the library's function `symbol`; an error when the library has no such function.
Result<void*> late_library_symbol(const LateLibrary& library, const char* symbol);

// The table that `bind` fills, bound on the first call (from any thread); every later call gives the
// same table, or the same error. Each `Bind` type (a lambda of one place) has a table of its own. The
// table is never destroyed: a thread still running at exit (an abandoned recognition, say) may call
// through it.
template <typename Table, typename Bind>
Result<const Table*> bound_once(Bind bind) {
  static const Result<Table>* const bound = new Result<Table>(bind());
  if (!*bound) return fail(bound->error());
  return &**bound;
}

template <typename Function>
Status bind_late_function(const LateLibrary& library, const char* symbol, Function*& slot) {
  slot = reinterpret_cast<Function*>(TRY(late_library_symbol(library, symbol)));
  return {};
}

}  // namespace tolvek::base

// A member of a function table: `name` as a pointer of the type the library's header declares.
#define TOLVEK_LATE_FUNCTION(name) decltype(&::name) name = nullptr;
// Fills the member `name` of the table `f` from `library`, or returns the error.
#define TOLVEK_BIND_LATE_FUNCTION(name) TRY(::tolvek::base::bind_late_function(library, #name, f.name));
// Defines `Result<const Table*> accessor()`: the library `soname` opened and the functions that
// FUNCTIONS lists bound into a Table on the first call, as bound_once does.
#define TOLVEK_DEFINE_LATE_LIBRARY(accessor, Table, soname, FUNCTIONS)                        \
  ::tolvek::Result<const Table*> accessor() {                                                 \
    return ::tolvek::base::bound_once<Table>([]() -> ::tolvek::Result<Table> {                \
      ::tolvek::base::LateLibrary library = TRY(::tolvek::base::open_late_library(soname));   \
      Table f;                                                                                \
      FUNCTIONS(TOLVEK_BIND_LATE_FUNCTION)                                                    \
      return f;                                                                               \
    });                                                                                       \
  }
