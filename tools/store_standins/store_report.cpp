#include "tools/store_standins/store_report.h"

namespace standins {

void ReportAppProgress() {}

}  // namespace standins
