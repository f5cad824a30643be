#include "server/web/WebForm.h"

#include "shared/Text.h"

namespace server::web {

std::string UrlDecode(std::string_view text, bool plusIsBlank) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = shared::HexDigit(text[i + 1]), lo = shared::HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        } else if (c == '+' && plusIsBlank) {
            c = ' ';
        }
        bytes += c == '\0' ? ' ' : c;
    }
    return shared::Cp1251ToUtf8(bytes);
}

std::optional<std::vector<FormField>> ParseForm(std::string_view text) {
    if (text.size() > kMaxFormBytes) return std::nullopt;
    std::vector<FormField> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            if (fields.size() == kMaxFormFields) return std::nullopt;
            const std::size_t eq = item.find('=');
            FormField f;
            f.name = UrlDecode(item.substr(0, eq), true);
            if (eq != std::string_view::npos) f.value = UrlDecode(item.substr(eq + 1), true);
            fields.push_back(std::move(f));
        }
        start = end + 1;
    }
    return fields;
}

const std::string* FindField(const std::vector<FormField>& fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

}  // namespace server::web
