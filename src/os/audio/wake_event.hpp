#pragma once
// A wake-up that one thread signals and another waits for among other file descriptors (an eventfd):
// the stop request and the device-change notice of the audio capture.

namespace tolvek::os::audio {

class WakeEvent {
 public:
  // Throws std::system_error when the system has no descriptor to give.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Safe from any thread; a failure is ignored (the only failure is an overflowing counter, which
  // leaves the event signalled anyway).
  void signal() noexcept;
  // Takes the signal back; true when it was signalled.
  bool consume() noexcept;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tolvek::os::audio
