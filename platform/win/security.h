// Security descriptors for named kernel objects, as far as the machine can
// show them: every process runs as the machine's one user, so an object is
// either for that user alone or for everyone. A NULL DACL, or an allowing
// entry for any other account, opens the object to everyone; no descriptor,
// an empty DACL or entries for the user alone keep it the user's.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;

// A security identifier: revision, count, 48-bit authority, sub-authorities.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  BYTE IdentifierAuthority[6];
  DWORD SubAuthority[1];  // SubAuthorityCount of them
};
constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

// An access-control list: this header, then its entries, in AclSize bytes.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;  // the SID begins here
};
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr DWORD ACL_REVISION = 2;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  ACL* Sacl;
  ACL* Dacl;
};
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;

constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL dacl_present, ACL* dacl, BOOL dacl_defaulted);
BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision);
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD access_mask, PSID sid);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);

// The calling process's access token (a pseudo handle; never closed).
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
HANDLE GetCurrentProcessToken();
// TokenUser: the account the process runs as (the machine's user), its SID
// stored after the record in the same buffer; ERROR_INSUFFICIENT_BUFFER with
// the needed length when the buffer is too small.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, void* info, DWORD length,
                         DWORD* return_length);

}  // namespace win
