// The unit of the console protocol: a field of N bytes of cp1251 text,
// zero-filled and cut at N, with no length prefix or separator. A field is
// read back as the bytes before its first zero byte, decoded and trimmed.
// Numbers travel as decimal text, flags as "1" and "0".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

// The N bytes of a field holding the UTF-8 text `utf8` (cp1251 on the wire).
std::string TextToField(std::string_view utf8, std::size_t width);
// The UTF-8 text of a field's bytes: cut at the first zero byte, decoded,
// trimmed (every character <= ' ' off both ends).
std::string FieldToText(std::string_view bytes);

// "hh:mm:ss"; hours are not limited to two digits (100000 s: 27:46:40).
std::string SecondsToText(std::int64_t seconds);
// `text` cut to `width` characters or padded with blanks.
std::string PadText(std::string_view text, std::size_t width);

// Appends fields to a message.
class FieldWriter {
  public:
    void Text(std::string_view utf8, std::size_t width);
    void Number(long long value, std::size_t width) { Text(std::to_string(value), width); }
    void Flag(bool value, std::size_t width = 1) { Text(value ? "1" : "0", width); }
    void Raw(std::span<const std::uint8_t> bytes) { bytes_.append(bytes.begin(), bytes.end()); }
    void Raw(std::string_view bytes) { bytes_.append(bytes); }

    const std::string& Bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

// Reads fields from a received message. A field that runs past the end, or
// a number that is not plain decimal text, fails the reader: every later
// read fails too, so a decoder checks Ok() once at its end.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    std::string Text(std::size_t width);
    long long Number(std::size_t width);
    // A number in [low, high]; anything else fails the reader.
    long long Bounded(std::size_t width, long long low, long long high);
    bool Flag(std::size_t width = 1) { return Text(width) == "1"; }
    std::string Raw(std::size_t size);
    // The next field's text without taking it (empty when none is left).
    std::string Peek(std::size_t width) const;

    void Fail() { ok_ = false; }
    bool Ok() const { return ok_; }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
    bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// A count field (10 bytes) bounded by `bound`, then that many items read
// by `read`; a count beyond the bound fails the reader before anything is
// allocated for it.
template <class T, class Read>
std::vector<T> ReadCounted(FieldReader& r, long long bound, Read read) {
    const long long n = r.Bounded(10, 0, bound);
    std::vector<T> out;
    for (long long i = 0; i < n && r.Ok(); ++i) out.push_back(read(r));
    return out;
}

}  // namespace shared
