// A request's parameter map as the request store keeps it: one compact JSON
// object of string members in key order, text outside ASCII written as UTF-8.
// The stored text comes back from a file that may be damaged, so reading it
// never throws.
#pragma once
#include <string>
#include <string_view>

#include "kestor_sdk/src/report/kestor_client.h"

// Never throws: bytes that are not UTF-8 become U+FFFD (parameter values are
// UTF-8 already; only keys can carry such bytes).
std::string DumpStoredParams(const ReportParams& params);

// False (and `params` untouched) unless the text is one JSON object whose
// members are all strings.
bool ParseStoredParams(std::string_view text, ReportParams* params);
