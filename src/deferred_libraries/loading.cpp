/*
 * Makes the three library loads, one after another, on a detached thread that nobody joins.
 */
#include "deferred_libraries/loading.hpp"

#include <thread>

#include "deferred_libraries/library_loads.hpp"

namespace tolvek::deferred_libraries {

void load_deferred_libraries_ahead() {
  std::thread([] {
    load_libcrypto();
    load_libcurl();
    load_libzip();
  }).detach();
}

}  // namespace tolvek::deferred_libraries
