/*
 * Builds security attributes once per process. Their DACL holds a single entry that grants
 * GENERIC_ALL to the user of the current process token. owner_only_security_attributes hands these
 * out, or null when any step of the construction failed.
 */
#include "ipc/security_attributes.h"

#include <cstdio>
#include <vector>

#include "platform/win/error.h"
#include "platform/win/security.h"

namespace ipc {
namespace {

// token_user holds the SID and acl holds the list, and the descriptor points into both, so they
// must live as long as `attributes`. Construction stops at the first failing step and leaves ok
// false.
struct OwnerOnly {
  win::SECURITY_DESCRIPTOR descriptor{};
  std::vector<unsigned char> token_user;
  std::vector<unsigned char> acl;
  win::SECURITY_ATTRIBUTES attributes{};
  bool ok = false;

  OwnerOnly() {
    win::DWORD need = 0;
    // This first call passes no buffer and only asks for the needed size in `need`, so its failure
    // is expected.
    win::GetTokenInformation(win::GetCurrentProcessToken(), win::TokenUser, nullptr, 0, &need);
    token_user.resize(need);
    if (need == 0 || !win::GetTokenInformation(win::GetCurrentProcessToken(), win::TokenUser, token_user.data(),
                                               need, &need)) {
      std::fprintf(stderr, "fail GetTokenInformation[%d]\n", static_cast<int>(win::GetLastError()));
      return;
    }
    win::PSID user = reinterpret_cast<win::TOKEN_USER*>(token_user.data())->User.Sid;
    // The size is the ACL header, plus one allowed ACE, plus the length of the user's SID.
    acl.resize(sizeof(win::ACL) + sizeof(win::ACCESS_ALLOWED_ACE) + win::GetLengthSid(user));
    auto* list = reinterpret_cast<win::ACL*>(acl.data());
    if (!win::InitializeAcl(list, static_cast<win::DWORD>(acl.size()), win::ACL_REVISION) ||
        !win::AddAccessAllowedAce(list, win::ACL_REVISION, win::GENERIC_ALL, user)) {
      std::fprintf(stderr, "fail AddAccessAllowedAce[%d]\n", static_cast<int>(win::GetLastError()));
      return;
    }
    if (!win::InitializeSecurityDescriptor(&descriptor, win::SECURITY_DESCRIPTOR_REVISION)) {
      std::fprintf(stderr, "fail InitializeSecurityDescriptor[%d]\n", static_cast<int>(win::GetLastError()));
      return;
    }
    // A present DACL grants access only to the entries it lists, so every other user is denied.
    if (!win::SetSecurityDescriptorDacl(&descriptor, win::TRUE, list, win::FALSE)) {
      std::fprintf(stderr, "fail SetSecurityDescriptorDacl[%d]\n", static_cast<int>(win::GetLastError()));
      return;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = win::FALSE;
    ok = true;
  }
};

}  // namespace

win::SECURITY_ATTRIBUTES* owner_only_security_attributes() {
  static auto* made = new OwnerOnly;  // never destroyed: objects may be created until the process ends
  // With null, the creating calls fall back to default security.
  return made->ok ? &made->attributes : nullptr;
}

}  // namespace ipc
