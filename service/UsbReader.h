// One USB unit opened by the scan and the thread that reads it. The frame is
// the same for every family: the opening sequence with the family's link
// set-up, the reads, the end of the thread and the pieces of the path taken
// when the unit is lost. What a family does with its bytes is its reader
// body, one entry of ReaderBodyOf.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UsbLibrary.h"
#include "platform/Worker.h"
#include "service/ConfigExchange.h"
#include "shared/RegisterFile.h"

namespace service {

class TForm1;

enum class UsbFamily { KVO, KT, KTS, KS, KM, KSS, KM4 };

struct UsbFamilyInfo {
    UsbFamily family;
    const char* name;
    shared::RegisterKind registerKind;
    std::uint32_t readTimeoutMs;
    std::uint32_t usbTransferSize;  // USB transfer sizes in and out; 0: left as they are
    bool lineSettings;              // 8 data bits, 1 stop bit, no parity, 460800 baud
    std::uint32_t readSize;         // one data read
    bool powerCycleAfterLoss;       // a lost unit still listed gets its USB port power-cycled
};

const UsbFamilyInfo& InfoOf(UsbFamily family);

// The family of a unit on USB: 9th character V KVO, T KT (11th S: KTS),
// M KM (10th 4: KM4), S KS (11th S: KSS); nullopt for any other.
std::optional<UsbFamily> UsbFamilyOfSerial(std::string_view serial);

inline constexpr std::uint32_t kUnitBaudRate = 460800;

class UsbReader {
  public:
    using Body = void (*)(UsbReader& reader, std::stop_token stop);

    UsbReader(TForm1& hub, UsbFamily family, std::string serial);
    ~UsbReader();
    UsbReader(const UsbReader&) = delete;
    UsbReader& operator=(const UsbReader&) = delete;

    // Opens the unit by its serial with the family's link set-up. A failed
    // open is logged; the reader then sees failing reads.
    void Open();
    // Starts the thread running `body`; when it returns the reader leaves the
    // hub's lists.
    void Start(Body body);
    void RequestStop() { worker_.RequestStop(); }
    void Stop() { worker_.Stop(); }
    bool Finished() const { return !worker_.Started() || worker_.Finished(); }

    // ---- For the reader bodies
    platform::UsbLibrary& Usb();
    void WriteLog(std::string_view message);
    // Reads up to `size` bytes into `buffer`, which gets what came.
    platform::UsbStatus Read(std::vector<std::uint8_t>& buffer, std::uint32_t size);
    // The device-lost hand-over of this reader's unit and recordings.
    void DeviceLost();
    // Releases the handle; logs "Ошибка дескриптора" when that fails.
    void CloseUnit();
    // After a loss (unless the last read gave no bytes): waits 5 s, and when
    // the unit is still in the hub's USB list, power-cycles its port
    // (disable, 3 s, enable); otherwise logs that the unit was disconnected.
    void PowerCycleIfListed(std::stop_token stop);
    // The loss path of a reader without one of its own: hand-over, close,
    // and the power cycle for the families that have one.
    void LoseUnit(std::stop_token stop);

    TForm1& hub;
    const UsbFamilyInfo& info;
    const std::string serial;
    platform::UsbHandle handle = platform::kNoUsbHandle;
    bool zeroRead = false;  // the last read gave no bytes
    // Configuration requests from the mailbox (families with an exchange).
    ConfigRequests requests;

  private:
    platform::Worker worker_;
};

// The reader of each family. A family whose reader is not built yet gets one
// that logs so, keeps the unit's link read and handles its loss.
UsbReader::Body ReaderBodyOf(UsbFamily family);

}  // namespace service
