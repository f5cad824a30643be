#include "server/web/WebEscape.h"

#include <cstdint>
#include <cstdio>

#include "shared/Text.h"

namespace server::web {

namespace {

// Decodes one UTF-8 character at `i`, moving `i` past it; U+FFFD for a
// malformed sequence (one byte consumed).
char32_t NextChar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int n = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 1, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 2, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 3, c = b0 & 0x07, min = 0x10000;
    else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= n; ++k) {
        const int v = cont(static_cast<std::size_t>(k));
        if (v < 0) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | static_cast<char32_t>(v);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(n) + 1;
    return c;
}

void AppendReference(std::string& out, char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(c));
    out += buf;
}

// Appends `utf8` escaped, as UTF-8 or (`cp1251`) already in the pages' code
// page.
void EscapeForHtml(std::string& out, std::string_view utf8, bool cp1251 = false) {
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t from = i;
        const char32_t c = NextChar(utf8, i);
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&#39;"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            if (c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const std::string_view one = utf8.substr(from, i - from);
        // Kept as it is when the page's code page holds it, else a reference.
        if (c != 0xFFFD) {
            const std::string byte = shared::Utf8ToCp1251(one);
            if (byte != "?") {
                if (cp1251)
                    out += byte;
                else
                    out.append(one);
                continue;
            }
        }
        AppendReference(out, c);
    }
}

std::string EscapeForHtml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    EscapeForHtml(out, utf8);
    return out;
}

}  // namespace

std::string HtmlText(std::string_view utf8) { return EscapeForHtml(utf8); }

std::string HtmlAttr(std::string_view utf8) { return EscapeForHtml(utf8); }

void AppendHtmlTextCp1251(std::string& out, std::string_view utf8) { EscapeForHtml(out, utf8, true); }

std::string UrlComponent(std::string_view utf8) {
    static const char* hex = "0123456789ABCDEF";
    const std::string bytes = shared::Utf8ToCp1251(utf8);
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~') {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string ScriptString(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = NextChar(utf8, i);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '.' || c == ',' || c == ':' || c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        auto unit = [&](unsigned u) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", u);
            out += buf;
        };
        if (c >= 0x10000) {  // a surrogate pair
            const char32_t v = c - 0x10000;
            unit(0xD800 + static_cast<unsigned>(v >> 10));
            unit(0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            unit(static_cast<unsigned>(c));
        }
    }
    return out;
}

}  // namespace server::web
