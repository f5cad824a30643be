#include "platform/SqlServerLink.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {

namespace {

// The statement for one record. It names no column of Records: the values
// go in the table's column order, one row per channel of the line's name.
constexpr const char* kInsertRecords =
    "INSERT INTO dbo.Records SELECT IDC, ?, ?, 0, 1, ?, 0, 0, 0, 0, ' ', ?, ?, 0, 0, ?, ?, 1, 0, 0"
    " FROM dbo.Channels WHERE Name = ?";
constexpr const char* kFindChannel = "SELECT IDC FROM dbo.Channels WHERE Name = ?";
constexpr const char* kInsertChannel = "INSERT INTO dbo.Channels (Name) VALUES (?)";

using WideText = std::vector<SQLWCHAR>;

// UTF-8 -> UTF-16 with a terminating zero; a malformed sequence becomes
// U+FFFD.
WideText ToWide(std::string_view s) {
    WideText out;
    out.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = n != 0 && i + n <= s.size();
            char32_t v = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
            for (std::size_t k = 1; ok && k < n; ++k) {
                const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            const char32_t minimum = n == 4 ? 0x10000 : n == 3 ? 0x800 : 0x80;
            if (ok && v >= minimum && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
            } else {
                n = 1;
            }
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(cp));
        }
    }
    out.push_back(0);
    return out;
}

std::string FromWide(const SQLWCHAR* w, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of a handle, one "SQLSTATE message" per record,
// with the password blanked out wherever a driver might echo it.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::string& password) {
    std::string out;
    for (SQLSMALLINT rec = 1; rec <= 5; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR msg[1024] = {};
        SQLSMALLINT len = 0;
        if (!Succeeded(SQLGetDiagRecW(type, handle, rec, state, &native, msg, 1024, &len))) break;
        if (!out.empty()) out += "; ";
        out += FromWide(state, 5) + " " + FromWide(msg, std::min<std::size_t>(len < 0 ? 0 : len, 1023));
    }
    if (out.empty()) out = "no message from the driver";
    if (!password.empty()) {
        for (std::size_t at; (at = out.find(password)) != std::string::npos;)
            out.replace(at, password.size(), "***");
    }
    return out;
}

}  // namespace

SqlServerLinkSettings SqlServerLinkSettings::FromIni(const shared::SqlServerSettings& ini,
                                                     std::string driver) {
    SqlServerLinkSettings s;
    s.server = ini.server;
    s.windowsAuthorization = ini.windowsAuthorization;
    s.user = ini.user;
    s.password = ini.password;
    s.driver = std::move(driver);
    return s;
}

std::string BraceEscape(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

namespace {

// The one place where drivers differ in reading attribute values. FreeTDS
// (like the ODBC rule) takes every value in braces; the PostgreSQL driver
// removes braces only from the password and reads any other value up to the
// next ";", so such a value is passed bare and refused when it holds a
// character that would end or quote it.
bool BracesOnlyForPassword(std::string_view driver) {
    std::string d;
    for (char c : driver) d += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return d.find("psqlodbc") != std::string::npos || d.starts_with("postgresql");
}

bool Quote(std::string_view value, bool braces, std::string& out) {
    if (value.find('\0') != std::string_view::npos) return false;
    if (braces) {
        out += BraceEscape(value);
        return true;
    }
    if (value.find_first_of(";{}") != std::string_view::npos ||
        (!value.empty() && (value.front() == ' ' || value.back() == ' ')))
        return false;
    out += value;
    return true;
}

}  // namespace

std::optional<std::string> BuildConnectionString(const SqlServerLinkSettings& s) {
    const bool bare = BracesOnlyForPassword(s.driver);
    std::string c = "DRIVER=" + BraceEscape(s.driver) + ";SERVER=";
    bool ok = Quote(s.server, !bare, c);
    c += ";DATABASE=";
    ok = ok && Quote(s.database, !bare, c);
    c += ";";
    if (s.windowsAuthorization) {
        c += "Trusted_Connection=Yes;";
    } else {
        c += "UID=";
        ok = ok && Quote(s.user, !bare, c);
        c += ";PWD=";
        ok = ok && Quote(s.password, true, c);
        c += ";";
    }
    if (!ok) return std::nullopt;
    return c;
}

struct SqlServerLink::Impl {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    std::string password;
    int queryTimeoutSeconds = 30;

    ~Impl() {
        if (connected) SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

SqlServerLink::SqlServerLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqlServerLink::~SqlServerLink() = default;

std::unique_ptr<SqlServerLink> SqlServerLink::Connect(const SqlServerLinkSettings& settings,
                                                      std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->password = settings.password;
    impl->queryTimeoutSeconds = settings.queryTimeoutSeconds;
    auto fail = [&](const std::string& what) -> std::unique_ptr<SqlServerLink> {
        if (error) *error = what;
        return nullptr;
    };
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &impl->env)))
        return fail("no ODBC environment");
    SQLSetEnvAttr(impl->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, impl->env, &impl->dbc)))
        return fail("connection handle: " + Diagnostics(SQL_HANDLE_ENV, impl->env, impl->password));
    SQLSetConnectAttr(impl->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings.loginTimeoutSeconds)), 0);
    const auto connection = BuildConnectionString(settings);
    if (!connection) return fail("the server, database or user name holds characters the driver cannot take");
    WideText text = ToWide(*connection);
    const SQLRETURN rc =
        SQLDriverConnectW(impl->dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(text.begin(), text.end(), SQLWCHAR{0});
    if (!Succeeded(rc))
        return fail("connect to " + settings.server + ": " +
                    Diagnostics(SQL_HANDLE_DBC, impl->dbc, impl->password));
    impl->connected = true;
    return std::unique_ptr<SqlServerLink>(new SqlServerLink(std::move(impl)));
}

std::optional<long> SqlServerLink::InsertRecord(const RecordsRow& row, std::string* error) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, impl_->dbc, &stmt))) {
        if (error) *error = Diagnostics(SQL_HANDLE_DBC, impl_->dbc, impl_->password);
        return std::nullopt;
    }
    struct Free {
        SQLHSTMT s;
        ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
    } freeStmt{stmt};
    auto fail = [&]() -> std::optional<long> {
        if (error) *error = Diagnostics(SQL_HANDLE_STMT, stmt, impl_->password);
        return std::nullopt;
    };
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(impl_->queryTimeoutSeconds)), 0);
    WideText sql = ToWide(kInsertRecords);
    if (!Succeeded(SQLPrepareW(stmt, sql.data(), SQL_NTS))) return fail();

    SQL_TIMESTAMP_STRUCT start{};
    start.year = static_cast<SQLSMALLINT>(row.start.year);
    start.month = static_cast<SQLUSMALLINT>(row.start.month);
    start.day = static_cast<SQLUSMALLINT>(row.start.day);
    start.hour = static_cast<SQLUSMALLINT>(row.start.hour);
    start.minute = static_cast<SQLUSMALLINT>(row.start.minute);
    start.second = static_cast<SQLUSMALLINT>(row.start.second);
    SQLINTEGER duration = static_cast<SQLINTEGER>(row.durationSeconds);

    // Texts in the order of their markers; each keeps its buffer and length.
    struct TextParam {
        WideText text;
        SQLLEN bytes;
    };
    std::vector<TextParam> texts;
    for (const std::string* v :
         {&row.path, &row.ext, &row.lineName, &row.number, &row.callerId, &row.lineName}) {
        WideText w = ToWide(*v);
        const SQLLEN bytes = static_cast<SQLLEN>((w.size() - 1) * sizeof(SQLWCHAR));
        texts.push_back({std::move(w), bytes});
    }
    auto bindText = [&](SQLUSMALLINT marker, TextParam& p) {
        const SQLULEN chars = std::max<SQLULEN>(1, p.text.size() - 1);
        return Succeeded(SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, chars, 0,
                                          p.text.data(),
                                          static_cast<SQLLEN>(p.text.size() * sizeof(SQLWCHAR)), &p.bytes));
    };
    SQLLEN startLen = sizeof start;
    SQLLEN durationLen = sizeof duration;
    bool bound = Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                            SQL_TYPE_TIMESTAMP, 19, 0, &start, sizeof start, &startLen)) &&
                 Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                            &duration, sizeof duration, &durationLen));
    for (SQLUSMALLINT i = 0; bound && i < texts.size(); ++i)
        bound = bindText(static_cast<SQLUSMALLINT>(3 + i), texts[i]);
    if (!bound) return fail();
    const SQLRETURN rc = SQLExecute(stmt);
    // No channel of that name: the insert selects nothing.
    if (rc == SQL_NO_DATA) return 0;
    if (!Succeeded(rc)) return fail();
    SQLLEN count = 0;
    if (!Succeeded(SQLRowCount(stmt, &count))) return fail();
    return static_cast<long>(count);
}

namespace {

// One statement with one text parameter, run to its end. `rows` gets
// whether the statement returned a row (a query) and is left alone for
// statements without a result.
bool RunWithText(SQLHDBC dbc, int timeoutSeconds, const char* statement, const std::string& value,
                 const std::string& password, bool* rows, std::string* error) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        if (error) *error = Diagnostics(SQL_HANDLE_DBC, dbc, password);
        return false;
    }
    struct Free {
        SQLHSTMT s;
        ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
    } freeStmt{stmt};
    auto fail = [&] {
        if (error) *error = Diagnostics(SQL_HANDLE_STMT, stmt, password);
        return false;
    };
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
    WideText sql = ToWide(statement);
    if (!Succeeded(SQLPrepareW(stmt, sql.data(), SQL_NTS))) return fail();
    WideText text = ToWide(value);
    SQLLEN bytes = static_cast<SQLLEN>((text.size() - 1) * sizeof(SQLWCHAR));
    const SQLULEN chars = std::max<SQLULEN>(1, text.size() - 1);
    if (!Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, chars, 0, text.data(),
                                    static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR)), &bytes)))
        return fail();
    const SQLRETURN rc = SQLExecute(stmt);
    if (rc == SQL_NO_DATA) {
        if (rows) *rows = false;
        return true;
    }
    if (!Succeeded(rc)) return fail();
    if (rows) {
        const SQLRETURN f = SQLFetch(stmt);
        if (f == SQL_NO_DATA) {
            *rows = false;
        } else if (Succeeded(f)) {
            *rows = true;
        } else {
            return fail();
        }
    }
    return true;
}

}  // namespace

std::optional<bool> SqlServerLink::EnsureChannel(const std::string& name, std::string* error) {
    bool found = false;
    if (!RunWithText(impl_->dbc, impl_->queryTimeoutSeconds, kFindChannel, name, impl_->password, &found, error))
        return std::nullopt;
    if (found) return false;
    if (!RunWithText(impl_->dbc, impl_->queryTimeoutSeconds, kInsertChannel, name, impl_->password, nullptr,
                     error))
        return std::nullopt;
    return true;
}

}  // namespace platform
