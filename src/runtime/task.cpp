/*
 * Turns the exception that ended a job into its result text by rethrowing it and choosing by type.
 */
#include "runtime/task.hpp"

#include <fmt/format.h>

namespace tolvek::runtime {

std::string describe_task_failure(std::exception_ptr error) {
  try {
    // system_error derives from std::exception, so its handler has to come first.
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return std::string(kTaskCancelled);
    return fmt::format("{}{}", kTaskFailedPrefix, e.what());
  } catch (const std::exception& e) {
    return fmt::format("{}{}", kTaskFailedPrefix, e.what());
  } catch (...) {
    return fmt::format("{}{}", kTaskFailedPrefix, "unknown exception");
  }
}

}  // namespace tolvek::runtime
