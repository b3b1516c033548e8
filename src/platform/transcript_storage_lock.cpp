// The one lock of local transcript files, in a file of its own: the transcript writer and the
// account data removal both take it, and a program that only writes transcripts links nothing else
// of the platform client for it.
#include "platform/local_account_data.hpp"

namespace tolvek::platform {

runtime::Mutex& transcript_storage_lock() {
  static runtime::Mutex lock;
  return lock;
}

}  // namespace tolvek::platform
