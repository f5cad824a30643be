// The SQL Server copy of the index: table Records of the database Vocarch
// (schema dbo), one row per archived record and per row of table Channels
// that carries the record's line name. Reached through unixODBC; the driver
// is FreeTDS unless the settings name another one (any ODBC driver whose
// server speaks the same SQL will do, which is how the tests run it).
//
// The connection string is built from the "sql server.ini" values, every
// value in braces with "}" doubled, so a value can never add or change an
// attribute. Statement values are bound parameters; the record's start is a
// typed timestamp, so no date format of the server is involved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/DateTime.h"
#include "shared/SqlServerIni.h"

namespace platform {

inline constexpr const char* kDefaultSqlServerDriver = "FreeTDS";

struct SqlServerLinkSettings {
    std::string server;  // empty: no SQL Server is configured
    bool windowsAuthorization = false;
    std::string user;
    std::string password;
    std::string driver = kDefaultSqlServerDriver;  // an odbcinst.ini name or a driver library path
    std::string database = "Vocarch";
    int loginTimeoutSeconds = 15;
    int queryTimeoutSeconds = 30;

    static SqlServerLinkSettings FromIni(const shared::SqlServerSettings& ini,
                                         std::string driver = kDefaultSqlServerDriver);
};

// `value` in braces with every "}" doubled.
std::string BraceEscape(std::string_view value);

// DRIVER, SERVER and DATABASE, then UID and PWD, or Trusted_Connection with
// Windows authorization; every value in braces. A driver that takes braces
// only around the password (the PostgreSQL driver) gets the other values
// bare, and nullopt when one of them holds ";", a brace or an outer blank.
// The text holds the password: never log it.
std::optional<std::string> BuildConnectionString(const SqlServerLinkSettings& settings);

// The values of one Records row that come from the record.
struct RecordsRow {
    std::string lineName;              // matched against Channels.Name, and column 13
    shared::DateTime start;            // column 2
    std::int64_t durationSeconds = 0;  // column 3
    std::string path;                  // column 6: yyyymmdd\<file name of the record>
    std::string ext;                   // column 12
    std::string number;                // column 16
    std::string callerId;              // column 17
};

class SqlServerLink {
  public:
    // Connects with the settings' login and query timeouts. nullptr on
    // failure, with the driver's messages (never the password) in `error`.
    static std::unique_ptr<SqlServerLink> Connect(const SqlServerLinkSettings& settings,
                                                  std::string* error = nullptr);
    ~SqlServerLink();
    SqlServerLink(const SqlServerLink&) = delete;
    SqlServerLink& operator=(const SqlServerLink&) = delete;

    // Inserts one Records row for each Channels row whose Name is the line
    // name (none when no channel has it). The number of rows inserted;
    // nullopt on failure.
    std::optional<long> InsertRecord(const RecordsRow& row, std::string* error = nullptr);

    // A row of table Channels for the line name `name`: looked up by Name,
    // and inserted (IDC assigned by the database) when there is none. True
    // when a row was inserted, false when one was there; nullopt on failure.
    std::optional<bool> EnsureChannel(const std::string& name, std::string* error = nullptr);

  private:
    struct Impl;
    explicit SqlServerLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
