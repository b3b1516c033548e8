#include "context/storage_root.hpp"

#include "desktop/app.hpp"

namespace tolvek::context {

Result<ContextRoot> context_root(const desktop::App& app) {
  auto dir = TRY(app.app_data_dir());
  return ContextRoot{&base::posix_file_system(), std::move(dir)};
}

}  // namespace tolvek::context
