// A manual event: set until reset, waited on with a time-out.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace segdl {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool is_set();
  // Waits until the event is set or the time has passed; returns the flag.
  bool wait(std::int64_t milliseconds);

 private:
  bool flag_ = true;  // created set: no download runs yet
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace segdl
