// CryptoAPI: provider contexts with Windows' error codes, random bytes from
// the host, failures set by the machine's description.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/crypt.h"
#include "platform/win/error.h"
#include "tests/support/machine_fixture.h"

namespace {

class CryptTest : public testing_support::MachineTest {};

// After a refused release the context still works, as the later release with flags 0 shows. Once
// the context is released, every call treats the handle as unknown.
TEST_F(CryptTest, ContextGivesRandomBytesUntilReleased) {
  win::HCRYPTPROV p = 0;
  ASSERT_TRUE(win::CryptAcquireContextW(&p, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0));
  win::BYTE a[32] = {}, b[32] = {};
  ASSERT_TRUE(win::CryptGenRandom(p, sizeof a, a));
  ASSERT_TRUE(win::CryptGenRandom(p, sizeof b, b));
  // Two 32-byte draws would match only by chance.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_FALSE(win::CryptReleaseContext(p, 1));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_FLAGS);
  ASSERT_TRUE(win::CryptReleaseContext(p, 0));
  EXPECT_FALSE(win::CryptGenRandom(p, sizeof a, a));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_UID);
  EXPECT_FALSE(win::CryptReleaseContext(p, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_UID);
}

// The error code shows which argument is wrong: an unknown provider name, a known name with a type
// it does not offer, no name with an unknown type, or a flag bit that is not accepted. A container
// name together with CRYPT_VERIFYCONTEXT is accepted.
TEST_F(CryptTest, UnknownProvidersAndTypesAreRefused) {
  win::HCRYPTPROV p = 0;
  EXPECT_FALSE(win::CryptAcquireContextW(&p, nullptr, u"No Such Provider", win::PROV_RSA_FULL, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_KEYSET_NOT_DEF);
  EXPECT_FALSE(win::CryptAcquireContextW(&p, nullptr, win::MS_DEF_PROV_W, 24, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_PROV_TYPE_NO_MATCH);
  EXPECT_FALSE(win::CryptAcquireContextW(&p, nullptr, nullptr, 24, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_PROV_TYPE_NOT_DEF);
  EXPECT_FALSE(win::CryptAcquireContextW(&p, nullptr, nullptr, win::PROV_RSA_FULL, 0x4));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_FLAGS);
  ASSERT_TRUE(win::CryptAcquireContextW(&p, u"container", nullptr, win::PROV_RSA_FULL, win::CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(win::CryptReleaseContext(p, 0));
}

TEST_F(CryptTest, TheMachineCanMakeEachCallFail) {
  // Each crypto_api entry makes one call fail with the code it gives, and GetLastError reports it
  // as the constant the test compares with.
  EditMachine([](nlohmann::json& d) { d["crypto_api"] = {{"acquire_context_error", 0x80090016}}; });
  win::HCRYPTPROV p = 0;
  EXPECT_FALSE(win::CryptAcquireContextW(&p, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0));
  EXPECT_EQ(win::GetLastError(), win::NTE_BAD_KEYSET);

  // Replacing crypto_api drops the acquire failure, so the context is acquired and only the other
  // two calls fail.
  EditMachine([](nlohmann::json& d) {
    d["crypto_api"] = {{"gen_random_error", 0x80090020}, {"release_context_error", 87}};
  });
  ASSERT_TRUE(win::CryptAcquireContextW(&p, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0));
  win::BYTE a[8];
  EXPECT_FALSE(win::CryptGenRandom(p, sizeof a, a));
  EXPECT_EQ(win::GetLastError(), win::NTE_FAIL);
  EXPECT_FALSE(win::CryptReleaseContext(p, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

}  // namespace
