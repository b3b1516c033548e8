#pragma once
// The three libraries' loads, for the thread that makes them ahead (loading.cpp): each opens its
// library and binds its functions once, and later calls return at once.

namespace tolvek::deferred_libraries {

void load_libcurl();
void load_libcrypto();
void load_libzip();

}  // namespace tolvek::deferred_libraries
