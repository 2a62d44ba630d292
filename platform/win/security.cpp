/*
 * Builds security descriptors and ACLs in caller memory, checks and compares SIDs, reports the
 * machine's single user through the current process token, and reduces a SECURITY_ATTRIBUTES to a
 * file mode for named objects. ACLs are walked as a header followed by packed entries, each
 * advancing by its own AceSize. ObjectFileMode reads descriptors built by
 * InitializeSecurityDescriptor and SetSecurityDescriptorDacl and yields one of two modes, owner
 * only or everyone.
 */
#include "platform/win/security.h"

#include <cstring>

#include "platform/internal/errors.h"
#include "platform/internal/object_access.h"
#include "platform/win/error.h"

namespace win {
namespace {

// The machine's one user: S-1-5-21-3623811015-3361044348-30300820-1001.
struct UserSid {
  // Fields follow the binary SID layout: revision, sub-authority count, 6-byte authority, then the
  // sub-authorities, 28 bytes in all.
  BYTE revision = 1;
  BYTE count = 5;
  BYTE authority[6] = {0, 0, 0, 0, 0, 5};
  DWORD sub[5] = {21, 3623811015u, 3361044348u, 30300820u, 1001};
};
const UserSid kUserSid;

// The only token handle GetTokenInformation accepts.
HANDLE const kCurrentProcessToken = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4));

// 8 header bytes plus 4 per sub-authority, the count read from byte 1; a count of 5 gives 28.
DWORD SidLength(const void* sid) { return 8 + 4u * static_cast<const BYTE*>(sid)[1]; }

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
  if (sd == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return platform::Fail(ERROR_UNKNOWN_REVISION);
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  std::memset(d, 0, sizeof *d);
  d->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL dacl_present, ACL* dacl, BOOL dacl_defaulted) {
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  if (d == nullptr || d->Revision != SECURITY_DESCRIPTOR_REVISION) return platform::Fail(ERROR_INVALID_SECURITY_DESCR);
  if (dacl != nullptr && dacl->AclRevision != ACL_REVISION) return platform::Fail(ERROR_INVALID_ACL);
  // Both flags are cleared first, so a repeated call replaces the earlier state.
  d->Control = static_cast<WORD>(d->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (dacl_present) {
    d->Control |= SE_DACL_PRESENT;
    d->Dacl = dacl;  // null: a NULL DACL, open to everyone
    if (dacl_defaulted) d->Control |= SE_DACL_DEFAULTED;
  } else {
    d->Dacl = nullptr;
  }
  return TRUE;
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  // AclSize is a WORD, so lengths above 0xFFFF are refused.
  if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  if (revision != ACL_REVISION) return platform::Fail(ERROR_INVALID_PARAMETER);
  acl->AclRevision = static_cast<BYTE>(revision);
  acl->Sbz1 = 0;
  // Rounded down to a multiple of 4: a length of 30 gives 28.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  acl->AceCount = 0;
  acl->Sbz2 = 0;
  return TRUE;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD access_mask, PSID sid) {
  if (acl == nullptr || acl->AclRevision != ACL_REVISION || revision != ACL_REVISION)
    return platform::Fail(ERROR_INVALID_ACL);
  if (!IsValidSid(sid)) return platform::Fail(ERROR_INVALID_SID);
  // Find the end of the entries already there.
  auto* base = reinterpret_cast<BYTE*>(acl);
  // Skips the existing entries by their own sizes to find where the new one goes.
  DWORD used = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, base + used, sizeof h);
    used += h.AceSize;
  }
  const DWORD sid_len = SidLength(sid);
  // The fixed part up to SidStart, then the SID's own bytes.
  const DWORD ace_size = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sid_len;
  // The new entry must fit inside AclSize as set by InitializeAcl.
  if (used + ace_size > acl->AclSize) return platform::Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  ACCESS_ALLOWED_ACE ace{};
  ace.Header = {ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(ace_size)};
  ace.Mask = access_mask;
  std::memcpy(base + used, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
  std::memcpy(base + used + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sid_len);
  ++acl->AceCount;
  return TRUE;
}

BOOL IsValidSid(PSID sid) {
  if (sid == nullptr) return FALSE;
  const auto* b = static_cast<const BYTE*>(sid);
  // Valid means revision 1 and at most 15 sub-authorities.
  return b[0] == 1 && b[1] <= 15 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) { return IsValidSid(sid) ? SidLength(sid) : 0; }

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return FALSE;
  const DWORD n = SidLength(a);
  return n == SidLength(b) && std::memcmp(a, b, n) == 0 ? TRUE : FALSE;
}

HANDLE GetCurrentProcessToken() { return kCurrentProcessToken; }

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info, DWORD length,
                         DWORD* return_length) {
  if (token != kCurrentProcessToken) return platform::Fail(ERROR_INVALID_HANDLE);
  if (info_class != TokenUser || return_length == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // The SID is copied right after the TOKEN_USER struct, and User.Sid points into the caller's
  // buffer.
  const DWORD need = sizeof(TOKEN_USER) + SidLength(&kUserSid);
  *return_length = need;
  // *return_length is set before the size check, so a call with a null buffer reports the size
  // needed.
  if (info == nullptr || length < need) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* user = static_cast<TOKEN_USER*>(info);
  void* sid = static_cast<BYTE*>(info) + sizeof(TOKEN_USER);
  std::memcpy(sid, &kUserSid, SidLength(&kUserSid));
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

}  // namespace win

namespace platform {

std::uint32_t ObjectFileMode(const win::SECURITY_ATTRIBUTES* sa) {
  // Without a descriptor, or without a present DACL, the object gets the owner-only mode.
  if (sa == nullptr || sa->lpSecurityDescriptor == nullptr) return kOwnerOnlyMode;  // the default DACL
  const auto* sd = static_cast<const win::SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if ((sd->Control & win::SE_DACL_PRESENT) == 0) return kOwnerOnlyMode;
  if (sd->Dacl == nullptr) return kEveryoneMode;  // a NULL DACL
  const auto* base = reinterpret_cast<const win::BYTE*>(sd->Dacl);
  std::size_t at = sizeof(win::ACL);
  for (win::WORD i = 0; i < sd->Dacl->AceCount; ++i) {
    win::ACE_HEADER h;
    std::memcpy(&h, base + at, sizeof h);
    // Only allow entries count. One for the machine's user keeps owner only; any allow entry for
    // another SID widens the mode to everyone. A present DACL with no entries stays owner only.
    if (h.AceType == win::ACCESS_ALLOWED_ACE_TYPE &&
        !win::EqualSid(const_cast<win::BYTE*>(base + at + offsetof(win::ACCESS_ALLOWED_ACE, SidStart)),
                       const_cast<win::UserSid*>(&win::kUserSid)))
      return kEveryoneMode;  // another account may open it: everyone, here
    at += h.AceSize;
  }
  return kOwnerOnlyMode;
}

}  // namespace platform
