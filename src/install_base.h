// The common base of the install objects that start-up picks by install mode.
// A plain InstallBase is the headless mode: it installs on the calling thread
// without any window, reports start and completion, and starts the store.
#pragma once
#include <memory>

#include "src/install.h"

class InstallBase : public IInstallNotify {
 public:
  InstallBase() = default;
  void OnInstallNotify(const nlohmann::json& message) override;
  ~InstallBase() override;
  // Runs the install mode; returns when the installation has run (at once
  // when the runtime is already installed).
  virtual void Begin();

 protected:
  std::shared_ptr<Install> install_;  // shared with the thread that runs it
};

// The headless install object of the process (install mode 2).
InstallBase& HeadlessInstall();
