// The volatile parameters: read again for every event, since the installation
// changes them while the installer runs.
#include <cstdint>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "reporting/report_params.h"

namespace param {
namespace {

std::string Version(ProductComponent component) {
  return utils::Utf16ToUtf8(ProductPaths::Instance().GetComponentVersion(component));
}

// A REG_QWORD of the product key as its low 32 bits, signed; "" when missing,
// of another type, or holding `absent`.
std::string SignedState(const char16_t* name, std::int32_t absent) {
  const auto value = utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey(), name);
  if (!value) return "";
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  return low == absent ? "" : std::to_string(low);
}

}  // namespace

std::string GetMainVersion() { return utils::Utf16ToUtf8(ProductPaths::Instance().GetMainVersion()); }
std::string GetBoxVersion() { return Version(ProductComponent::kBox); }
std::string GetAppletVersion() { return Version(ProductComponent::kApplet); }
std::string GetKelvarsVersion() { return Version(ProductComponent::kRuntime); }
std::string GetImageVersion() { return Version(ProductComponent::kImage); }
std::string GetClientType() { return SignedState(u"ClientType", -1); }
std::string GetHyperVState() { return SignedState(u"HyperVState", -2); }
std::string GetVtState() { return SignedState(u"VtState", -2); }

std::string GetMediaChannel() {
  // The first call's answer holds for the process, even if "ChannelId" changes.
  static const std::string* const kept = [] {
    const auto value =
        utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey(), u"ChannelId");
    return new std::string(value ? std::to_string(static_cast<std::uint32_t>(*value)) : "2000");
  }();
  return *kept;
}

void InitVolatileParams(VolatileParams& params) {
  params["main_version"] = GetMainVersion;
  params["kbox_version"] = GetBoxVersion;
  params["applet_version"] = GetAppletVersion;
  params["kelvars_version"] = GetKelvarsVersion;
  params["image_version"] = GetImageVersion;
  params["client_type"] = GetClientType;
  params["hyperv_enable"] = GetHyperVState;
  params["vt_enable"] = GetVtState;
  params["media_channel"] = GetMediaChannel;
  params["imei"] = [] { return std::string(); };
  params["login_openid"] = [] { return std::string(); };
  params["login_type"] = [] { return std::string(); };
  params["region"] = [] { return std::string("CN"); };
}

}  // namespace param
