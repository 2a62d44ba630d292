// The maker's web pages that the windows open in the user's browser.
#pragma once

namespace web_pages {

// The terms of service and the privacy policy: the site's preview path and the document id.
constexpr const char* kTermsPage = "https://terms.morvane.com/rule/preview/kelvars-user-agreement";
constexpr const char* kPolicyPage = "https://privacy.morvane.com/document/preview/kelvars-privacy-policy";
// The feedback site and the installer's product id on it.
constexpr const char* kFeedbackSite = "https://feedback.morvane.com";
constexpr const char* kFeedbackProductId = "kelvars-installer";

}  // namespace web_pages
