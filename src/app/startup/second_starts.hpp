#pragma once
// Later starts of the program, handed over to this one. The instance check runs before the
// application object exists (a second start then hands over at once instead of building windows
// and web views first), so what arrives early is kept and delivered once the application is there.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/plugins/single_instance.hpp"

namespace tolvek::app {

class SecondStarts {
 public:
  // Called on the listener's thread for each later start.
  void arrived(desktop::InstanceArgs args);
  // From now on later starts reach `app`; those that came before are delivered now.
  void attach(desktop::App& app);
  // No later start reaches the application any more (it is about to go).
  void detach();

 private:
  std::mutex mutex_;
  desktop::App* app_ = nullptr;
  bool detached_ = false;
  std::vector<desktop::InstanceArgs> early_;
};

// The outcome of the instance check at start.
struct InstanceClaim {
  bool handed_over = false;                            // another instance runs and has our arguments
  std::shared_ptr<desktop::InstanceServer> server;     // set when this is the running instance
  std::string refused;  // another instance runs and cannot take our arguments: why this start ends
};

// Takes the single-instance lock for `identifier` or hands `argv` to the instance that holds it.
// A check that cannot be made is reported and the program starts anyway.
InstanceClaim claim_single_instance(std::string_view identifier, int argc, char** argv,
                                    const std::shared_ptr<SecondStarts>& second_starts);

// Detaches the later starts from the application when it leaves scope (declared after the App, so
// that this runs before the App goes).
class SecondStartsAttachment {
 public:
  SecondStartsAttachment(std::shared_ptr<SecondStarts> starts, desktop::App& app);
  ~SecondStartsAttachment();
  SecondStartsAttachment(const SecondStartsAttachment&) = delete;
  SecondStartsAttachment& operator=(const SecondStartsAttachment&) = delete;

 private:
  std::shared_ptr<SecondStarts> starts_;
};

}  // namespace tolvek::app
