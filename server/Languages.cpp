#include "server/Languages.h"

#include <sqlite3.h>
#include <unistd.h>

namespace server {

LanguageTable LoadLanguages(const std::string& path) {
    LanguageTable t;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return t;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM TableLan ORDER BY 1", -1, &st, nullptr) == SQLITE_OK) {
        const int n = sqlite3_column_count(st);
        for (int c = 1; c < n; ++c) t.columns.emplace_back(sqlite3_column_name(st, c));
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 1; c < n; ++c) {
                const auto* text = sqlite3_column_text(st, c);
                t.values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return t;
}

bool WriteLanguageDb(const std::string& path, const std::vector<std::string>& languages,
                     const std::vector<std::vector<std::string>>& rows, std::string* error) {
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(temp.c_str(), &db) == SQLITE_OK;
    auto quote = [](const std::string& name) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string create = "CREATE TABLE TableLan (Key INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO TableLan VALUES (?";
    for (const auto& l : languages) {
        create += ", " + quote(l) + " TEXT";
        insert += ", ?";
    }
    create += "); CREATE INDEX \"Index\" ON TableLan (Key);";
    insert += ")";
    ok = ok && sqlite3_exec(db, ("BEGIN;" + create).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
    for (std::size_t k = 0; ok && k < rows.size(); ++k) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(k));
        for (std::size_t j = 0; j < languages.size(); ++j) {
            const std::string& text = j < rows[k].size() ? rows[k][j] : std::string();
            sqlite3_bind_text(st, static_cast<int>(j + 2), text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && error) *error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace server
