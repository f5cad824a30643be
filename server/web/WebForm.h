// Decoding of what browsers send: percent-encoded URL parts and
// application/x-www-form-urlencoded bodies. The pages are windows-1251, so
// the decoded bytes are cp1251 and come back as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::web {

// %XY sequences become their byte (a malformed one stays as it is); with
// `plusIsBlank` (form values) '+' becomes a blank. The bytes are read as
// cp1251 and returned as UTF-8; a zero byte becomes a blank.
std::string UrlDecode(std::string_view text, bool plusIsBlank);

struct FormField {
    std::string name;   // UTF-8
    std::string value;  // UTF-8
};

inline constexpr std::size_t kMaxFormFields = 64;
inline constexpr std::size_t kMaxFormBytes = 64 * 1024;

// The fields of a form body or a query string, in their order; nullopt when
// it has more than kMaxFormFields fields or more than kMaxFormBytes bytes.
// An item without '=' is a field with an empty value; empty items are skipped.
std::optional<std::vector<FormField>> ParseForm(std::string_view text);

// The value of the first field of that name, or nullptr.
const std::string* FindField(const std::vector<FormField>& fields, std::string_view name);

}  // namespace server::web
