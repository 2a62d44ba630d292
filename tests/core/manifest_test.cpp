// The installer's manifest (RT_MANIFEST 1), carried by this program the same
// way: readable through the resource calls, asking for administrator rights
// and naming no Windows version (no supportedOS: Windows answers such a
// program's GetVersionExW with 6.2).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dui/markup.h"
#include "platform/win/modules.h"
#include "platform/win/resources.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr win::WORD kRtManifest = 24;

std::string ManifestResource() {
  const win::HMODULE self = win::GetModuleHandleW(nullptr);
  const win::HRSRC found = win::FindResourceW(self, win::MAKEINTRESOURCEW(1), win::MAKEINTRESOURCEW(kRtManifest));
  if (found == nullptr) return "";
  const auto* bytes = static_cast<const char*>(win::LockResource(win::LoadResource(self, found)));
  return bytes == nullptr ? "" : std::string(bytes, win::SizeofResource(self, found));
}

// Every element of the tree, depth first.
void Visit(const dui::MarkupNode& node, const std::function<void(const dui::MarkupNode&)>& see) {
  see(node);
  for (const auto& child : node.children) Visit(child, see);
}

TEST(ManifestTest, AsksForAdministratorRightsAndNamesNoWindowsVersion) {
  const std::string manifest = ManifestResource();
  ASSERT_FALSE(manifest.empty());
  dui::MarkupNode root;
  std::string error;
  ASSERT_TRUE(dui::ParseMarkup(manifest, root, error)) << error;
  EXPECT_EQ(root.tag, "assembly");
  ASSERT_NE(root.Attribute("xmlns"), nullptr);
  EXPECT_EQ(*root.Attribute("xmlns"), "urn:schemas-microsoft-com:asm.v1");
  int levels = 0;
  int versions = 0;
  Visit(root, [&](const dui::MarkupNode& n) {
    if (n.tag == "requestedExecutionLevel") {
      ++levels;
      ASSERT_NE(n.Attribute("level"), nullptr);
      EXPECT_EQ(*n.Attribute("level"), "requireAdministrator");
      ASSERT_NE(n.Attribute("uiAccess"), nullptr);
      EXPECT_EQ(*n.Attribute("uiAccess"), "false");
    }
    if (n.tag == "supportedOS" || n.tag == "compatibility") ++versions;
  });
  EXPECT_EQ(levels, 1);
  EXPECT_EQ(versions, 0);

  // The installer itself carries these bytes.
  const std::string installer =
      testing_support::ReadHostFile(std::filesystem::path(KELVARS_BIN_DIR) / "VederozIrorurivo.exe");
  EXPECT_NE(installer.find(manifest), std::string::npos);
}

}  // namespace
