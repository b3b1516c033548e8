#pragma once
// Names the calling thread for debuggers and `ps -L`. Linux keeps 15 bytes of a name: longer names
// are cut there (at a UTF-8 character boundary).

#include <string>
#include <string_view>

namespace tolvek::runtime {

// The name as the system will keep it.
std::string thread_name_for_system(std::string_view name);
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

}  // namespace tolvek::runtime
