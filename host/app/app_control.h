#pragma once
// What the tray menu and the host commands may ask of the running application.
// Main thread only.

namespace quillet {

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Ends the run loop: the services get the exit notification, then the clean-up, then the
  // process ends with code.
  virtual void request_exit(int code) = 0;
  // Clean-up without the exit notification, start the same executable with the same arguments,
  // end with code 0. Never returns.
  [[noreturn]] virtual void relaunch() = 0;
};

}  // namespace quillet
