/*
 * Turns the component-update service's JSON body into a CompInfoAnswer: it requires code 0, reads
 * data.version, then walks data.components and keeps only entries whose type equals one, summing
 * their sizes into total_size. Parsing never throws; each failure maps to a CompInfoStatus. The
 * answer is reset first and its list is filled only on success, so a failed parse leaves at most
 * the version set.
 */
#include "src/comp_info_answer.h"

#include <cctype>
#include <cmath>

namespace {

// true, 1, 1u and 1.0 all count; the string "1" does not.
bool EqualsOne(const nlohmann::json& type) {
  if (type.is_boolean()) return type.get<bool>();
  if (type.is_number_integer()) return type.get<std::int64_t>() == 1;
  if (type.is_number_unsigned()) return type.get<std::uint64_t>() == 1;
  if (type.is_number_float()) return type.get<double>() == 1.0;
  return false;
}

// The size as unsigned 64-bit; a fraction is cut toward zero. Nothing when it does not fit.
std::optional<std::uint64_t> SizeOf(const nlohmann::json& size) {
  if (size.is_number_unsigned()) return size.get<std::uint64_t>();
  if (size.is_number_integer()) {
    const auto v = size.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (size.is_number_float()) {
    // 12.9 becomes 12; -0.5 truncates to -0.0, which is not below 0.0 and so gives 0; 2^64 and
    // beyond cannot be cast and are refused.
    const double v = std::trunc(size.get<double>());
    if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

const std::string* StringField(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // The pointer points into `object` and is valid only while it lives; null for a missing key or a
  // non-string value.
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string Upper(std::string_view s) {
  std::string out;
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
  for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
        c == '*')
      return false;
  }
  // Windows drops trailing dots and blanks, so "a." would name the file "a".
  if (name.back() == '.' || name.back() == ' ') return false;
  // Device names stay devices with any extension.
  const std::string stem = Upper(name.substr(0, name.find('.')));
  std::string base = stem;
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return false;
  // COM0 to COM9 and LPT0 to LPT9; "COM10" has five letters and passes.
  if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' && base[3] <= '9')
    return false;
  return true;
}

const char* CompInfoStatusText(CompInfoStatus status) {
  switch (status) {
    case CompInfoStatus::kOk: return "ok";
    case CompInfoStatus::kNotJson: return "not json";
    case CompInfoStatus::kBadCode: return "code not 0";
    case CompInfoStatus::kBadShape: return "data of another shape";
    case CompInfoStatus::kEmpty: return "no components";
    case CompInfoStatus::kBadComponent: return "bad component";
  }
  return "";
}

CompInfoStatus ParseCompInfoAnswer(std::string_view body, CompInfoAnswer& answer) {
  answer = CompInfoAnswer{};
  // With exceptions off, bad text yields a discarded value instead of a throw.
  const nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return CompInfoStatus::kNotJson;
  // A non-object top level such as an array has no "code", so it reports kBadCode.
  if (!j.is_object()) return CompInfoStatus::kBadCode;
  const auto code = j.find("code");
  // The comparison is numeric, so 0.0 passes as well as 0.
  if (code == j.end() || !code->is_number() || *code != 0) return CompInfoStatus::kBadCode;
  const auto data = j.find("data");
  if (data == j.end() || !data->is_object()) return CompInfoStatus::kBadShape;
  const std::string* version = StringField(*data, "version");
  if (version == nullptr) return CompInfoStatus::kBadShape;
  answer.version = *version;
  const auto components = data->find("components");
  if (components == data->end() || !components->is_array()) return CompInfoStatus::kBadShape;
  // Only an empty array gives kEmpty; an array whose entries are all of other types gives kOk with
  // no components.
  if (components->empty()) return CompInfoStatus::kEmpty;
  std::vector<Install::CompStruct> kept;
  std::uint64_t total = 0;
  for (const auto& element : *components) {
    if (!element.is_object()) continue;  // no "type" to keep it by
    const auto type = element.find("type");
    if (type == element.end() || !EqualsOne(*type)) continue;
    const std::string* name = StringField(element, "name");
    const std::string* url = StringField(element, "url");
    const std::string* md5 = StringField(element, "md5");
    const std::string* comp_version = StringField(element, "version");
    const auto size_field = element.find("size");
    // A kept component with a missing field fails the whole answer instead of being skipped.
    if (name == nullptr || url == nullptr || md5 == nullptr || comp_version == nullptr || size_field == element.end())
      return CompInfoStatus::kBadComponent;
    const auto size = SizeOf(*size_field);
    // The sum wraps below `total` only on unsigned overflow, so this catches sizes that together
    // pass 2^64 - 1.
    if (!size || !IsPlainFileName(*name) || total + *size < total) return CompInfoStatus::kBadComponent;
    Install::CompStruct comp;
    comp.size = *size;
    // Stored as the integer 1 whichever JSON form matched, true or 1.0 included.
    comp.type = 1;
    comp.name = *name;
    comp.url = *url;
    comp.md5 = *md5;
    comp.version = *comp_version;
    total += *size;
    kept.push_back(std::move(comp));
  }
  answer.comps = std::move(kept);
  answer.total_size = total;
  return CompInfoStatus::kOk;
}
