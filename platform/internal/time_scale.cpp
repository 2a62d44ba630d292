/*
 * Scales a wait period by ui.time_scale_percent from the machine description, leaving it as it is
 * when that figure is missing, not a number or not positive.
 */
#include "platform/internal/time_scale.h"

#include "platform/machine.h"

namespace platform {

std::chrono::milliseconds ScaledPeriod(std::chrono::milliseconds period) {
  const nlohmann::json& d = Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return period;
  const auto pct = ui->find("time_scale_percent");
  if (pct == ui->end() || !pct->is_number() || pct->get<double>() <= 0) return period;
  const double scaled = static_cast<double>(period.count()) * pct->get<double>() / 100.0;
  // 5 ms at 10 percent gives 0.5, raised to 1 ms; a zero period stays zero.
  if (period.count() > 0 && scaled < 1.0) return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(static_cast<long long>(scaled));
}

}  // namespace platform
