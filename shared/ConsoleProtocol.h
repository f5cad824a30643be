// The console protocol: every request a console sends to the server's
// console port (default 5517) and every push the server sends to a console's
// push port (default 5518), in one table each, with the encoders and
// decoders of the compound messages. PKHttp, the test consoles and PKConsole
// all use this one table.
//
// Framing: one message per TCP connection. A message is a run of fixed
// fields (shared/FixedField.h); its first field is the letter in a 2-byte
// field. The client connects, sends, reads the reply when the message has
// one, and the serving side closes the connection.
//
// Compatibility rule: the letters and widths below ARE the wire. Rows are
// only ever added (at the end); a letter, a width or a field order never
// changes, because consoles of older installations speak it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/FixedField.h"
#include "shared/WavHeader.h"

namespace shared::console {

// Width of the letter field that opens every message.
inline constexpr std::size_t kLetterWidth = 2;

// Who may send a request (the server's admission rule).
enum class Admission {
    AnyPeer,        // always
    LoggedIn,       // the peer's registered user exists and is active
    Listen,         // logged in, and the administrator or mayListen
    Delete,         // logged in, and the administrator or mayDelete
    Setup,          // logged in, and the administrator or maySetup
    Administrator,  // logged in as the first user
};

// X(letter, name, admission, request fields after the letter, reply)
#define PHONARK_CONSOLE_REQUESTS(X)                                                                       \
    X('a', Login, AnyPeer, "user 100, password 100", "\"1\" and LoginReply, or \"0\"")                     \
    X('b', SaveSettings, Setup, "SettingsBlock in save order", "none")                                      \
    X('c', SetLineFlag, Setup, "device 30, line 2, flag 1", "none")                                         \
    X('d', QueryRecords, LoggedIn, "from date 30, from time 30, to date 30, to time 30, 3 x {flag 1, list 500}", \
      "none; push RecordsStream")                                                                           \
    X('e', ChangePassword, Administrator, "user 100, new password 100", "none")                             \
    X('f', AddUser, Administrator, "name 100, password 100, 4 flags 1, extensions 500, description 100", "none") \
    X('g', DeleteUser, Administrator, "name 100", "none")                                                   \
    X('h', EditUser, Administrator, "old name 100, name 100, 4 flags 1, extensions 500, description 100", "none") \
    X('i', FetchRecord, LoggedIn, "RecordKey", "the recording's bytes until close")                         \
    X('j', Logout, AnyPeer, "", "none")                                                                     \
    X('k', SaveIdlePattern, Setup, "device 30, pattern 10", "none")                                         \
    X('l', StartListening, Listen, "device and line 30", "none; push LiveAudio")                            \
    X('m', SetComment, LoggedIn, "line 30, date 30, time 30, comment 100", "none")                          \
    X('n', DeleteRecords, Delete, "count 10, count x RecordKey", "none")                                    \
    X('o', SaveLineNames, Setup, "4 device groups {count 10, per device id 30 and names 30 each}", "none")  \
    X('p', DetectIdlePattern, Setup, "device 30", "two numbers 3 + 3")                                      \
    X('q', DeleteDevice, Setup, "device 30", "none")                                                        \
    X('r', SetKeepFlag, Setup, "RecordKey, flag 1", "none")                                                 \
    X('s', StopListening, AnyPeer, "", "\"1\" in 1")                                                        \
    X('w', ServerProbe, AnyPeer, "text 30, later text 20", "a fixed text 10 after each")                    \
    X('x', ReadDeviceParams, Setup, "device 30", "DeviceParamReadback, 45 raw bytes")                       \
    X('y', WriteDeviceParams, Setup, "device 30, raw block of 49 or 245 bytes", "2 raw bytes")              \
    X('z', CallStatistics, LoggedIn, "from 30, to 30, mode 1", "count 10, rows of 7 x 20")                  \
    X('1', SetLineMessage, Setup, "device 30, slot 2, delay 2, WAV path 500", "none")                       \
    X('2', DeleteLineMessage, Setup, "device 30, slot 2", "none")                                           \
    X('3', SearchDevices, LoggedIn, "", "none; pushes DeviceStates and DeviceParams")                       \
    X('4', SaveLineMessages, Setup, "device 30, 8 x {delay 2, WAV path 500}", "none")

// What a console answers on its push port before it closes.
enum class Ack { OneByte, None };

// X(letter, name, fields after the letter, acknowledgement)
#define PHONARK_CONSOLE_PUSHES(X)                                                  \
    X('a', NewRecord, "record fields (record pushes)", OneByte)                    \
    X('b', LineActive, "device 30, port 2 and the line's call data", OneByte)      \
    X('c', CtiCallInfo, "the CTI data of a line", OneByte)                         \
    X('d', LineIdle, "clear 1, device 30, port 2", OneByte)                        \
    X('e', LiveAudio, "blocks of 8000 (KM) or 16000 raw bytes", None)              \
    X('f', RecordsStream, "mode 2, then progress and blocks or batches", None)     \
    X('h', DeviceStates, "the register states", OneByte)                           \
    X('k', LineNumber, "device 30, port 2, number", None)                          \
    X('z', DeviceParams, "device 30 and its parameter texts", None)

enum class Request : char {
#define PHONARK_X(letter, name, admission, fields, reply) name = letter,
    PHONARK_CONSOLE_REQUESTS(PHONARK_X)
#undef PHONARK_X
};

enum class Push : char {
#define PHONARK_X(letter, name, fields, ack) name = letter,
    PHONARK_CONSOLE_PUSHES(PHONARK_X)
#undef PHONARK_X
};

struct RequestInfo {
    char letter;
    const char* name;
    Admission admission;
    const char* fields;
    const char* reply;
};

struct PushInfo {
    char letter;
    const char* name;
    const char* fields;
    Ack ack;
};

// Every request and every push, in table order.
std::span<const RequestInfo> Requests();
std::span<const PushInfo> Pushes();
// The row of a letter (case-sensitive); nullptr for a letter not listed.
const RequestInfo* FindRequest(char letter);
const PushInfo* FindPush(char letter);

// The 2-byte letter field of a request or push.
std::string LetterField(char letter);

// ---- Login ('a') ----------------------------------------------------------

struct LoginRequest {
    std::string user;
    std::string password;
};
inline constexpr std::size_t kUserWidth = 100;
inline constexpr std::size_t kPasswordWidth = 100;
// The whole request, letter included.
std::string EncodeLoginRequest(const LoginRequest& request);
// The fields after the letter.
std::optional<LoginRequest> DecodeLoginRequest(std::string_view afterLetter);

// Upper bounds of every count a decoder reads. A count above its bound fails
// the decode before anything is allocated for it.
struct Limits {
    static constexpr long long kLanguages = 64;
    static constexpr long long kLanguageTexts = 64 * 1024;
    static constexpr long long kUsers = 10000;
    static constexpr long long kLines = 4096;
    static constexpr long long kDevices = 1024;
    static constexpr long long kCodecs = 100;
};

struct LoginUserEntry {
    std::string name;         // 100
    std::string password;     // 100 (blank unless the console's user is the administrator)
    bool active = false;      // 1
    bool mayListen = false;   // 1
    std::string extensions;   // 500
    bool maySetup = false;    // 1
    bool mayDelete = false;   // 1
    std::string description;  // 500
    bool operator==(const LoginUserEntry&) const = default;
};

struct CtiCall {
    std::string partyNumber;  // 40
    std::string number;       // 40
    std::string incoming;     // 2: "1" incoming, "0" outgoing
    bool operator==(const CtiCall&) const = default;
};

struct LoginLineEntry {
    bool deviceOn = false;      // 1
    std::string deviceId;       // 30
    bool usbLink = false;       // 1
    std::string lineName;       // 30
    bool busy = false;          // 1
    std::optional<CtiCall> cti; // hasCall 1, then the three fields when "1"
    bool lineFlag = true;       // 1
    bool operator==(const LoginLineEntry&) const = default;
};

// The six fields of a wave format on the wire, in wire order: tag, average
// bytes per second, channels, bits per sample, block align, samples per
// second (10 each).
void WriteWireFormat(FieldWriter& w, const WavFormat& f);
WavFormat ReadWireFormat(FieldReader& r);

// The general settings as the login reply sends them.
struct SettingsBlock {
    bool serviceAutostart = false;  // 1
    bool startWithConsole = false;  // 1
    bool tray = false;              // 1
    std::string archiveRoot;        // 500
    int writeDatabase = 0;          // 1
    std::string databaseFolder;     // 500
    bool ctiAvailable = true;       // 1
    long long minDuration = 0;      // 10
    long long daysBeforeDelete = 0; // 10
    long long folderLimitPercent = 0;  // 10
    long long numberSource = 0;     // 10 (login order), 1 (save order)
    std::string billexFolder;       // 500
    long long recordMode = 0;       // 10 (login order), 1 (save order)
    std::string exceptList;         // 500
    std::string onlyList;           // 500
    long long splitTransferred = 0; // 10 (login order), 1 (save order)
    long long logging = 0;          // 1
    std::string hiddenNumbers;      // 500
    WavFormat monoFormat;           // 6 x 10
    WavFormat stereoFormat;         // 6 x 10
    bool operator==(const SettingsBlock&) const = default;
};
void EncodeSettingsLoginOrder(FieldWriter& w, const SettingsBlock& s);
SettingsBlock DecodeSettingsLoginOrder(FieldReader& r);

// What SaveSettings ('b') carries beyond the general settings.
struct SaveSettingsRequest {
    SettingsBlock settings;  // serviceAutostart is field 29; ctiAvailable is not sent
    std::string syncDevice;  // 30
    bool namingFlag = false; // 1
    std::string sqlServer;   // 50
    long long windowsAuthorization = 0;  // 1
    std::string sqlUser;     // 50
    std::string sqlPassword; // 50
    bool operator==(const SaveSettingsRequest&) const = default;
};
// The fields after the letter, in save order.
void EncodeSaveSettings(FieldWriter& w, const SaveSettingsRequest& s);
SaveSettingsRequest DecodeSaveSettings(FieldReader& r);
// The three parts of the block that are applied apart (general settings,
// the service start type, SQL Server and naming flag), each decoded from its
// own bytes so a bad field of one leaves the others readable.
inline constexpr std::size_t kSaveSettingsGeneralSize = 3157;
inline constexpr std::size_t kSaveSettingsServiceSize = 1;
inline constexpr std::size_t kSaveSettingsSqlSize = 182;
inline constexpr std::size_t kSaveSettingsSize =
    kSaveSettingsGeneralSize + kSaveSettingsServiceSize + kSaveSettingsSqlSize;
void DecodeSaveSettingsGeneral(FieldReader& r, SaveSettingsRequest& q);
void DecodeSaveSettingsService(FieldReader& r, SaveSettingsRequest& q);
void DecodeSaveSettingsSql(FieldReader& r, SaveSettingsRequest& q);

struct CodecEntry {
    WavFormat format;
    std::string name;  // 100: the tag's name, " (", the format's text, ")"
    bool operator==(const CodecEntry&) const = default;
};

// Network parameters of a unit's settings file as texts.
struct NetworkTexts {
    std::string deviceIp, receiverMac, receiverIp, srcPort, dstPort;  // 30 each
    int transferMode = 1;                                              // 2
    bool operator==(const NetworkTexts&) const = default;
};

struct KvoDeviceEntry {
    std::string deviceId;
    NetworkTexts net;  // order: ip, mac, receiver ip, mode, src, dst
    std::string maxLength;
    std::array<std::string, 8> ports;
    bool operator==(const KvoDeviceEntry&) const = default;
};
struct KmDeviceEntry {
    std::string deviceId;
    NetworkTexts net;  // order: ip, mac, receiver ip, src, dst, mode
    std::array<std::string, 8> announcementPaths;  // 500 each
    std::array<int, 4> delays{};                    // slots 5..8, 2 each
    bool operator==(const KmDeviceEntry&) const = default;
};
struct KsDeviceEntry {
    std::string deviceId;
    NetworkTexts net;
    int e1LineLengths = 0;  // 2
    bool operator==(const KsDeviceEntry&) const = default;
};
struct KtDeviceEntry {
    std::string deviceId;
    NetworkTexts net;
    bool operator==(const KtDeviceEntry&) const = default;
};
struct KsPatternEntry {
    std::string deviceId;
    std::string idlePattern1, idlePattern2;  // 3 each; "256" for no pattern
    std::string syncMark;                    // 1
    bool namingFlag = true;                  // 1
    bool operator==(const KsPatternEntry&) const = default;
};
struct SyncEntry {  // lists F (KM) and G (KT)
    std::string deviceId;
    bool namingFlag = true;
    bool operator==(const SyncEntry&) const = default;
};

void EncodeKvoDevice(FieldWriter& w, const KvoDeviceEntry& e);
KvoDeviceEntry DecodeKvoDevice(FieldReader& r);

struct SqlServerFields {
    std::string server;                  // 50
    long long windowsAuthorization = 0;  // 1
    std::string user;                    // 50
    std::string password;                // 50
    bool operator==(const SqlServerFields&) const = default;
};

// Everything a console receives after the "1" of a successful login.
struct LoginReply {
    std::vector<std::string> languageNames;  // 30 each
    std::vector<std::string> languageTexts;  // 90 each, row by row
    std::vector<LoginUserEntry> users;
    std::vector<LoginLineEntry> lines;
    SettingsBlock settings;
    std::vector<CodecEntry> monoCodecs, stereoCodecs;
    std::vector<KvoDeviceEntry> kvoDevices;    // list A
    std::vector<KmDeviceEntry> kmDevices;      // list B
    std::vector<KsDeviceEntry> ksDevices;      // list C
    std::vector<KtDeviceEntry> ktDevices;      // list D
    std::vector<KsPatternEntry> ksPatterns;    // list E
    std::vector<SyncEntry> kmSync;             // list F
    std::vector<SyncEntry> ktSync;             // list G
    SqlServerFields sql;
    bool operator==(const LoginReply&) const = default;
};

// Sections 1 to 3 (languages, users, lines) and 4 to 7 (settings, codec
// lists, device lists, SQL Server) of the reply, without the leading "1".
// The server writes the sections as it builds them (EncodeLoginHead, then
// EncodeLoginTail); a console decodes the whole reply at once.
void EncodeLanguages(FieldWriter& w, std::span<const std::string> names, std::span<const std::string> texts);
void EncodeLoginUser(FieldWriter& w, const LoginUserEntry& u);
void EncodeLoginLine(FieldWriter& w, const LoginLineEntry& l);
void EncodeLoginTail(FieldWriter& w, const LoginReply& reply);  // sections 4 to 7
std::string EncodeLoginReply(const LoginReply& reply);          // sections 1 to 7
std::optional<LoginReply> DecodeLoginReply(std::string_view bytes);

// What a console makes of the whole answer to a Login.
enum class LoginOutcome { Accepted, Refused, NoAnswer, Malformed };
struct LoginAnswer {
    LoginOutcome outcome = LoginOutcome::NoAnswer;
    LoginReply reply;  // when Accepted
};
LoginAnswer DecodeLoginAnswer(std::string_view bytes);

// ---- RecordsStream (push 'f') -------------------------------------------

// One record of the database mode: 187 characters, columns back to back.
struct RecordRow {
    std::string start;       // 20: "dd.mm.yyyy hh:mm:ss"
    std::string line;        // 20
    std::string length;      // 10
    std::string number;      // 35
    std::string extensions;  // 50
    std::string callerId;    // 30
    std::string comment;     // 20
    int notAutoDelete = 0;   // 1 digit
    int iext = 0;            // 1 digit
    bool operator==(const RecordRow&) const = default;
};
inline constexpr std::size_t kRecordRowSize = 187;
inline constexpr std::size_t kRecordBlockSize = 19000;
inline constexpr std::size_t kRowsPerBlock = 100;
// The 187 characters of a row (UTF-8 in, cp1251 out; columns blank-padded
// or cut). A row reads back with its columns trimmed.
std::string EncodeRecordRow(const RecordRow& row);
RecordRow DecodeRecordRow(std::string_view cp1251Row);

// One record of the file mode: 338 bytes of fields.
struct RecordEntry {
    std::string start;       // 30: "dd.mm.yyyy hh:mm:ss"
    std::string line;        // 30
    std::string duration;    // 10
    std::string number;      // 35
    std::string extensions;  // 100
    std::string callerId;    // 30
    std::string comment;     // 100
    bool kept = false;       // 1
    int part = 0;            // 2
    bool operator==(const RecordEntry&) const = default;
};
inline constexpr std::size_t kRecordEntrySize = 338;
inline constexpr std::size_t kEntriesPerBatch = 10;
void EncodeRecordEntry(FieldWriter& w, const RecordEntry& e);
RecordEntry DecodeRecordEntry(FieldReader& r);

// A whole records stream: the database mode (progress values, then the
// rows in blocks of 100) or the file mode (entries in batches of 10).
struct RecordsStream {
    bool databaseMode = true;
    std::vector<int> progress;        // database mode: 1..100
    std::vector<RecordRow> rows;      // database mode
    std::vector<RecordEntry> entries; // file mode
    bool operator==(const RecordsStream&) const = default;
};
// The whole push, letter included.
std::string EncodeRecordsStream(const RecordsStream& s);
// The push after its letter; nullopt when it is malformed or cut short.
std::optional<RecordsStream> DecodeRecordsStream(std::string_view afterLetter);

// ---- CallStatistics ('z') -------------------------------------------------

struct StatisticsRow {
    std::string name;
    std::string incomingCount, incomingTime, outgoingCount, outgoingTime, allCount, allTime;  // 20 each
    bool operator==(const StatisticsRow&) const = default;
};
// The reply: count 10, then the rows of seven fields of 20.
std::string EncodeStatistics(const std::vector<StatisticsRow>& rows);
std::optional<std::vector<StatisticsRow>> DecodeStatistics(std::string_view reply);

// ---- DeviceStates (push 'h') and DeviceParams (push 'z') ------------------

struct DeviceState {
    std::string serial;     // 16 (the 15 stored characters)
    bool on = false;        // 1
    int quality = 0;        // 3 (not sent for the KVO group)
    std::string syncMark;   // 1 (KS group only)
    bool operator==(const DeviceState&) const = default;
};
struct DeviceStates {
    std::vector<DeviceState> kt, km, ks, kvo;
    bool operator==(const DeviceStates&) const = default;
};
std::string EncodeDeviceStates(const DeviceStates& s);  // letter included
std::optional<DeviceStates> DecodeDeviceStates(std::string_view afterLetter);

// The parameters of one unit; which fields travel depends on the family
// letter (position 9 of the serial): V and 1 the whole KvoDeviceEntry, M the
// network fields, S and T the network fields and the E1 line lengths. In this
// push the transfer mode stands before the ports for every family.
struct DeviceParams {
    KvoDeviceEntry unit;     // deviceId, net, and for V/1 maxLength and ports
    int e1LineLengths = 0;   // S and T
    bool operator==(const DeviceParams&) const = default;
};
// nullopt when the serial's family letter is none of V, 1, M, S, T.
std::optional<std::string> EncodeDeviceParams(const DeviceParams& p);  // letter included
std::optional<DeviceParams> DecodeDeviceParams(std::string_view afterLetter);

// ---- line and record pushes ('b' LineActive, 'd' LineIdle, 'a' NewRecord) --

struct LineActive {
    std::string device;   // 30
    std::string channel;  // 2: the channel text of the recording name
    bool operator==(const LineActive&) const = default;
};
struct LineIdle {
    std::string clear = "1";  // 2: "1" clears the line's number cells
    std::string device;       // 30
    std::string channel;      // 2
    bool operator==(const LineIdle&) const = default;
};
struct NewRecord {
    std::string device;      // 30
    std::string port;        // 2
    std::string lineName;    // 30
    std::string start;       // 30: "dd.mm.yyyy hh mm ss"
    std::string duration;    // 10: "hh mm ss"
    std::string number;      // 35
    std::string extensions;  // 100
    std::string callerId;    // 30
    std::string part = "0";  // 3
    bool operator==(const NewRecord&) const = default;
};
inline constexpr std::size_t kLineActiveSize = 2 + 30 + 2;
inline constexpr std::size_t kLineIdleSize = 2 + 2 + 30 + 2;
inline constexpr std::size_t kNewRecordSize = 2 + 30 + 2 + 30 + 30 + 10 + 35 + 100 + 30 + 3;
// The whole push, letter included; the decoders take the bytes after it.
std::string EncodeLineActive(const LineActive& m);
std::string EncodeLineIdle(const LineIdle& m);
std::string EncodeNewRecord(const NewRecord& m);
std::optional<LineActive> DecodeLineActive(std::string_view afterLetter);
std::optional<LineIdle> DecodeLineIdle(std::string_view afterLetter);
std::optional<NewRecord> DecodeNewRecord(std::string_view afterLetter);

// ---- number pushes ('k' LineNumber, 'c' CtiCallInfo) ----------------------

struct LineNumber {
    std::string device;    // 30
    std::string port;      // 2
    std::string number;    // 40
    std::string text;      // 30
    std::string incoming;  // 2: "1" incoming
    bool operator==(const LineNumber&) const = default;
};
struct CtiCallInfo {
    std::string lineName;     // 30
    std::string partyNumber;  // 40
    std::string number;       // 40
    bool incoming = false;    // 2
    bool operator==(const CtiCallInfo&) const = default;
};
inline constexpr std::size_t kLineNumberSize = 2 + 30 + 2 + 40 + 30 + 2;
inline constexpr std::size_t kCtiCallInfoSize = 2 + 30 + 40 + 40 + 2;
std::string EncodeLineNumber(const LineNumber& m);
std::string EncodeCtiCallInfo(const CtiCallInfo& m);

// Whether `afterLetter` holds one whole push of `letter` as the layouts above
// give it: false for a prefix, and for letters whose layout is not known here
// ('c', 'k') or that stream ('e', 'f').
bool PushIsWhole(char letter, std::string_view afterLetter);

}  // namespace shared::console
