#include "shared/ConsoleListFile.h"

#include <arpa/inet.h>

#include "shared/Text.h"

namespace shared {

namespace {
void AppendText(std::string& out, std::string_view cp1251) {
    if (cp1251.size() > 255) cp1251 = cp1251.substr(0, 255);
    out.push_back(static_cast<char>(cp1251.size()));
    out.append(cp1251);
}
}  // namespace

bool IsIpv4Text(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    const std::string copy(text);
    in_addr addr{};
    return ::inet_pton(AF_INET, copy.c_str(), &addr) == 1;
}

std::string EncodeConsoleList(const std::vector<ConsoleEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        AppendText(out, Utf8ToCp1251(e.host));
        AppendText(out, Utf8ToCp1251(e.user));
    }
    return out;
}

std::vector<ConsoleEntry> DecodeConsoleList(std::string_view bytes) {
    std::vector<ConsoleEntry> out;
    std::size_t pos = 0;
    auto take = [&](std::string& text) {
        if (pos >= bytes.size()) return false;
        const std::size_t n = static_cast<unsigned char>(bytes[pos++]);
        if (bytes.size() - pos < n) return false;
        text = Cp1251ToUtf8(bytes.substr(pos, n));
        pos += n;
        return true;
    };
    while (pos < bytes.size()) {
        ConsoleEntry e;
        if (!take(e.host) || !take(e.user)) break;
        if (IsIpv4Text(e.host)) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace shared
