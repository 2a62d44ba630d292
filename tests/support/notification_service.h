// A desktop for the toast tests: a private session bus (a dbus-daemon of its
// own, no services activated) with the test notification service of
// tools/notify_daemon on it, and the calls that look at it and act on it;
// and a bus that never answers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace testing_support {

class NotificationService {
 public:
  // Starts both; a failure is a test failure, and address() is then empty.
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // What it was shown, oldest first (see tools/notify_daemon).
  std::vector<nlohmann::json> Shown() const;
  // Waits until it was shown `count` notifications (at most kPatience).
  std::vector<nlohmann::json> AwaitShown(std::size_t count) const;
  // The user clicks it: "default" action, then closed with reason 2.
  void Click(std::uint32_t id) const;
  // Closes it with a reason (1 expired, 2 dismissed, 3 closed on request).
  void Close(std::uint32_t id, std::uint32_t reason) const;
  // While set, every new notification is refused.
  void Refuse(bool refuse) const;
  // While set, the service answers no call of the notification interface.
  void NeverReply(bool never) const;

 private:
  // A control method with its arguments (consumed); its string answer, if any.
  std::string Call(const char* method, GVariant* args) const;

  ShortHostFolder folder_{"session-bus"};  // the bus's socket and configuration; declared first, removed last
  std::unique_ptr<BackgroundProgram> bus_;
  std::unique_ptr<BackgroundProgram> service_;
  std::string address_;
  GDBusConnection* control_ = nullptr;
};

// A session bus that never says a word: a Unix socket that takes every
// connection and never writes to it.
class SilentBus {
 public:
  SilentBus();
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  ShortHostFolder folder_{"silent-bus"};  // declared first, removed last
  std::string address_;
  int listener_ = -1;
  int stop_ = -1;  // an eventfd that ends the accepting thread
  std::thread acceptor_;
};

}  // namespace testing_support
