#include "shared/AnnouncementSettings.h"

#include "shared/Bytes.h"
#include "shared/Text.h"

namespace shared {

std::string AnnouncementFileName(std::string_view serial, int slot) {
    return std::string(serial) + "Line" + std::to_string(slot);
}

std::string EncodeAnnouncement(const AnnouncementSlot& slot) {
    const std::string path = Utf8ToCp1251(slot.path);
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(path.size()));
    w.Text(path);
    w.U8(slot.delay);
    return std::string(w.Data().begin(), w.Data().end());
}

std::optional<AnnouncementSlot> DecodeAnnouncement(std::string_view bytes) {
    ByteReader r(bytes.data(), bytes.size());
    const std::uint32_t length = r.U32();
    if (!r.Ok() || length > kAnnouncementMaxReadPath || !r.Has(length)) return std::nullopt;
    AnnouncementSlot slot;
    std::string raw = r.Text(length);
    raw = raw.substr(0, raw.find('\0'));
    slot.path = Cp1251ToUtf8(raw);
    slot.delay = r.Has(1) ? r.U8() : 0;
    return slot;
}

bool IsAcceptableAnnouncementPath(std::string_view utf8) {
    if (utf8.empty()) return true;
    if (Utf8ToCp1251(utf8).size() > kAnnouncementPathWidth) return false;
    const bool absolute = utf8.front() == '/' || utf8.front() == '\\' ||
                          (utf8.size() >= 3 && utf8[1] == ':' && (utf8[2] == '\\' || utf8[2] == '/'));
    if (!absolute || utf8.size() < 4) return false;
    std::string tail(utf8.substr(utf8.size() - 4));
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (tail != ".wav") return false;
    // No ".." part between separators.
    std::size_t start = 0;
    while (start <= utf8.size()) {
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = utf8.size();
        if (utf8.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace shared
