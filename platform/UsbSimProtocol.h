// The messages between SimUsbLibrary and the unit simulator (sim/), over the
// Unix stream socket <folder>/units.sock. Every message is a 32-bit
// little-endian length and that many bytes. A request begins with its
// operation byte, an answer with its UsbStatus byte. A connection that has
// opened a unit carries that unit's calls until it is closed; the listing and
// the port requests use a connection of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::usbsim {

enum class Op : std::uint8_t {
    List = 1,          // -> u32 count, per node: u32 flags, u32 id, str serial, str description
    Open = 2,          // str serial ->
    SetTimeouts = 3,   // u32 read ms, u32 write ms ->
    SetDataChars = 4,  // u8 word length, u8 stop bits, u8 parity ->
    SetBaudRate = 5,   // u32 ->
    SetUsbParams = 6,  // u32 in, u32 out ->
    Read = 7,          // u32 size, u32 time-out ms -> blob bytes
    Write = 8,         // blob bytes -> u32 written
    Reset = 9,         // ->
    Close = 10,        // ->
    Port = 11,         // str serial, u8 enable -> str error text
    // As Read, and then as many further whole blocks of `block` bytes as the
    // unit has sent already, up to `most` bytes in all: the receive buffer
    // of the driver, filled by one request.
    ReadMany = 12,     // u32 size, u32 time-out ms, u32 block, u32 most -> blob bytes
};

inline constexpr const char* kSocketName = "units.sock";
// The largest message either side accepts.
inline constexpr std::uint32_t kMaxMessage = 1u << 24;

// A str is a 16-bit length and the bytes; a blob a 32-bit length and the bytes.
void PutStr(std::vector<std::uint8_t>& out, const std::string& s);
void PutBlob(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);

// Reads the fields of a message in order; a read past the end fails Ok().
class Fields {
  public:
    explicit Fields(const std::vector<std::uint8_t>& m, std::size_t from = 0) : m_(m), pos_(from) {}
    std::uint8_t U8();
    std::uint32_t U32();
    std::string Str();
    std::vector<std::uint8_t> Blob();
    bool Ok() const { return ok_; }

  private:
    bool Has(std::size_t n);
    const std::vector<std::uint8_t>& m_;
    std::size_t pos_;
    bool ok_ = true;
};

// Sends one message; false when the peer has gone.
bool SendMessage(int fd, const std::vector<std::uint8_t>& body);
// Receives one message, waiting at most `timeoutMs` for it (and, when
// `wakeFd` >= 0, ending early when that descriptor becomes readable).
// nullopt on time-out, wake, end of stream or a malformed length.
std::optional<std::vector<std::uint8_t>> ReceiveMessage(int fd, int timeoutMs, int wakeFd = -1);

// Connects to the simulator's socket in `folder`; -1 when it is not there.
int ConnectTo(const std::string& folder, std::string* error = nullptr);

}  // namespace platform::usbsim
