// The usage-event builders are not built yet: each records what it was asked
// for in the machine's calls log ("not built yet: <builder> <arguments>").
#include <string>

#include "platform/trace.h"
#include "reporting/report_events.h"

namespace {

// Every builder below ends here: the calls log gets "not built yet: " followed by the builder's
// name and its arguments as text.
void NotBuiltYet(const std::string& what) { platform::RecordCall("not built yet: " + what); }

// Puts a space before each part, so the result starts with a space: {"begin", "x", "y"} gives "
// begin x y", and an empty list gives "".
std::string Args(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

// Unlike its neighbours, this one does its work: the value's decimal text, so 42 gives "42".
std::string UIntToString(std::uint32_t value) { return std::to_string(value); }
// Leaves the parameters unchanged and records only the call.
void AddCommonReportFields(ReportParams&) { NotBuiltYet("AddCommonReportFields"); }

// begin is written as "begin" or "end", and the ReportParams argument is not recorded:
// ReportImpression(true, "c", "e", {}) records "not built yet: ReportImpression begin c e".
void ReportImpression(bool begin, std::string_view card, std::string_view element, ReportParams) {
  NotBuiltYet("ReportImpression" + Args({begin ? "begin" : "end", card, element}));
}
void ReportImpressionWithSource(bool begin, std::string_view card, std::string_view element,
                                std::string_view source_card, std::int32_t error_code, ReportParams) {
  // The error code follows the text arguments after one more space, as signed decimal.
  NotBuiltYet("ReportImpressionWithSource" + Args({begin ? "begin" : "end", card, element, source_card}) + " " +
              std::to_string(error_code));
}
void ReportClick(std::string_view card, std::string_view element, ReportParams) {
  NotBuiltYet("ReportClick" + Args({card, element}));
}
void ReportClickWithSource(std::string_view card, std::string_view element, std::string_view source_card,
                           ReportParams) {
  NotBuiltYet("ReportClickWithSource" + Args({card, element, source_card}));
}
void ReportQuitClick(std::string_view card, std::string_view element, std::string_view source_card,
                     std::int32_t error_code, std::int32_t duration_seconds, ReportParams) {
  // The two numbers follow the three texts: the error code first, then the duration.
  NotBuiltYet("ReportQuitClick" + Args({card, element, source_card}) + " " + std::to_string(error_code) + " " +
              std::to_string(duration_seconds));
}
void ReportTitleButtonsImpression(bool begin, std::string_view card) {
  NotBuiltYet("ReportTitleButtonsImpression" + Args({begin ? "begin" : "end", card}));
}
// Args is not used here, so the literal space in the prefix separates the name from "begin" or
// "end".
void ReportStartCardImpression(bool begin) { NotBuiltYet(std::string("ReportStartCardImpression ") + (begin ? "begin" : "end")); }
void ReportCustomCardImpression(bool begin) { NotBuiltYet(std::string("ReportCustomCardImpression ") + (begin ? "begin" : "end")); }
void ReportInstallingCardImpression(bool begin) {
  NotBuiltYet(std::string("ReportInstallingCardImpression ") + (begin ? "begin" : "end"));
}
void ReportCompleteCardImpression(bool begin) {
  NotBuiltYet(std::string("ReportCompleteCardImpression ") + (begin ? "begin" : "end"));
}
void ReportQuitCardImpression(bool begin, std::string_view source_card) {
  NotBuiltYet("ReportQuitCardImpression" + Args({begin ? "begin" : "end", source_card}));
}
// Only the name is recorded, and the parameters are dropped.
void ReportInstallError(ReportParams) { NotBuiltYet("ReportInstallError"); }
// An empty source still leaves the space after the name.
void ReportEnvStatus(const std::string& source) { NotBuiltYet("ReportEnvStatus " + source); }
