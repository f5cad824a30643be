#include "shared/FixedField.h"

#include "shared/RecordTail.h"
#include "shared/Text.h"

namespace shared {

std::string TextToField(std::string_view utf8, std::size_t width) {
    std::string bytes = Utf8ToCp1251(utf8);
    bytes.resize(width, '\0');
    return bytes;
}

std::string FieldToText(std::string_view bytes) { return Cp1251ToUtf8(ReadFixedField(bytes)); }

std::string SecondsToText(std::int64_t seconds) {
    // The trailer's duration text ("hh mm ss") with colons.
    std::string text = FormatDuration(seconds);
    for (char& c : text)
        if (c == ' ') c = ':';
    return text;
}

std::string PadText(std::string_view text, std::size_t width) { return FixedWidth(text, width, ' '); }

void FieldWriter::Text(std::string_view utf8, std::size_t width) { bytes_ += TextToField(utf8, width); }

std::string FieldReader::Text(std::size_t width) { return FieldToText(Raw(width)); }

long long FieldReader::Number(std::size_t width) {
    const std::string text = Text(width);
    long long value = 0;
    if (!ok_ || !ParseInt(text, value)) {
        ok_ = false;
        return 0;
    }
    return value;
}

long long FieldReader::Bounded(std::size_t width, long long low, long long high) {
    const long long value = Number(width);
    if (value < low || value > high) {
        ok_ = false;
        return 0;
    }
    return value;
}

std::string FieldReader::Raw(std::size_t size) {
    if (!ok_ || bytes_.size() - pos_ < size) {
        ok_ = false;
        return {};
    }
    std::string out(bytes_.substr(pos_, size));
    pos_ += size;
    return out;
}

std::string FieldReader::Peek(std::size_t width) const {
    if (!ok_ || bytes_.size() - pos_ < width) return {};
    return FieldToText(bytes_.substr(pos_, width));
}

}  // namespace shared
