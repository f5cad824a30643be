// Bounds-checked little- and big-endian byte access for every fixed binary
// format. A reader that runs past its end returns zeros and reports !Ok(),
// so parsers of outside input never read out of bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    ByteReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data), size) {}

    bool Ok() const { return ok_; }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    bool Has(std::size_t n) const { return ok_ && data_.size() - pos_ >= n; }

    std::uint8_t U8() {
        std::uint8_t v = 0;
        Read(&v, 1);
        return v;
    }
    std::uint16_t U16() {
        std::uint8_t b[2] = {};
        Read(b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32() {
        std::uint8_t b[4] = {};
        Read(b, 4);
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint16_t U16BE() {
        std::uint8_t b[2] = {};
        Read(b, 2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::string Text(std::size_t n) {
        std::string s(n, '\0');
        if (!Read(s.data(), n)) s.clear();
        return s;
    }
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        std::vector<std::uint8_t> v;
        if (Has(n)) {
            v.assign(data_.begin() + pos_, data_.begin() + pos_ + n);
            pos_ += n;
        } else {
            ok_ = false;
        }
        return v;
    }
    // Fills `out` with the next out.size() bytes (left as it is when they are not there).
    void Into(std::span<std::uint8_t> out) { Read(out.data(), out.size()); }
    void Skip(std::size_t n) {
        if (Has(n))
            pos_ += n;
        else
            ok_ = false;
    }

private:
    bool Read(void* out, std::size_t n) {
        if (!Has(n)) {
            ok_ = false;
            return false;
        }
        std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    void U8(std::uint8_t v) { buf_.push_back(v); }
    void U16(std::uint16_t v) {
        buf_.push_back(static_cast<std::uint8_t>(v));
        buf_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U16BE(std::uint16_t v) {
        buf_.push_back(static_cast<std::uint8_t>(v >> 8));
        buf_.push_back(static_cast<std::uint8_t>(v));
    }
    void Text(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
    void Bytes(std::span<const std::uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    void Fill(std::size_t n, std::uint8_t v) { buf_.insert(buf_.end(), n, v); }

    const std::vector<std::uint8_t>& Data() const { return buf_; }
    std::vector<std::uint8_t> Take() { return std::move(buf_); }

private:
    std::vector<std::uint8_t> buf_;
};

}  // namespace shared
