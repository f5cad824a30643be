#include "shared/CtiEventFile.h"

#include "shared/Text.h"

namespace shared {

CtiEventKind CtiKindOfName(std::string_view name) {
    if (StartsWith(name, "changedat")) return CtiEventKind::ChangeId;
    if (StartsWith(name, "cal")) return CtiEventKind::Call;
    if (StartsWith(name, "del")) return CtiEventKind::Del;
    if (StartsWith(name, "sta")) return CtiEventKind::State;
    if (StartsWith(name, "cha")) return CtiEventKind::Change;
    return CtiEventKind::None;
}

std::string_view CtiNamePrefix(CtiEventKind kind) {
    switch (kind) {
        case CtiEventKind::Call: return "cal";
        case CtiEventKind::ChangeId: return "changedat";
        case CtiEventKind::Del: return "del";
        case CtiEventKind::State: return "sta";
        case CtiEventKind::Change: return "cha";
        case CtiEventKind::None: break;
    }
    return {};
}

std::string MakeCtiEventName(CtiEventKind kind, std::uint64_t sequence) {
    const std::string digits = std::to_string(sequence);
    const std::string_view prefix = CtiNamePrefix(kind);
    std::size_t width = digits.size() < 8 ? 8 : digits.size();
    if (prefix.size() + width == kCommandFileNameLength) ++width;
    std::string name(prefix);
    name.append(width - digits.size(), '0');
    return name + digits;
}

std::optional<CtiEvent> ParseCtiEvent(CtiEventKind kind, std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::string text(bytes.substr(0, kCtiEventSize));
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    text.resize(kCtiEventSize, ' ');
    CtiEvent e;
    e.kind = kind;
    for (std::size_t i = 0; i < 4; ++i)
        e.fields[i] = Cp1251ToUtf8(Trim(std::string_view(text).substr(i * kCtiFieldWidth, kCtiFieldWidth)));
    return e;
}

std::string EncodeCtiEvent(const std::array<std::string, 4>& fields) {
    std::string out;
    for (const auto& f : fields) out += FixedWidth(Utf8ToCp1251(f), kCtiFieldWidth);
    return out;
}

std::string CtiLineOfParty(std::string_view party) {
    std::string line(party);
    if (line.size() > 2 && StartsWith(line, "CO")) line = TrimCopy(line.substr(2));
    if (line.size() > 8 && StartsWith(line, "DCS")) line = TrimCopy(line.substr(8));
    return line;
}

}  // namespace shared
