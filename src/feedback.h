// The feedback page: opened in the user's browser with the machine, the
// installer's state and its error codes in the query.
#pragma once
#include <string>

// The click of a feedback link (install window and message box).
void OnClickFeedback();
// The page address; all arguments and the result UTF-8. Query values go in
// as plain text (blanks, quotes, "|", ";", non-ASCII), except "%", "&", "#",
// "+" and control characters, which are percent-encoded: the machine's texts
// (CPU brand, display adapters) may hold them and would cut or split the query.
std::string BuildFeedbackUrl(const std::string& machine_id, const std::string& source, const std::string& state,
                             const std::string& extra, const std::string& version);
// "state-{phase}-code-{error}-d0-{}-d1-{}-d2-{}-d3-{}" of GlobalConfig now.
std::string FeedbackStateText();
