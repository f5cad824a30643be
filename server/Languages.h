// The language table of the console texts: Language.db (SQLite) in the
// manager folder, table TableLan. Its first column is the key, in whose
// order the rows are read; every further column is one language, named by
// the column. Every row holds one text in every language.
#pragma once

#include <string>
#include <vector>

namespace server {

inline constexpr const char* kLanguageDbName = "Language.db";

struct LanguageTable {
    std::vector<std::string> columns;  // language names
    std::vector<std::string> values;   // text k of language j at k * columns.size() + j
};

// What could be read: a missing file or table gives empty lists.
LanguageTable LoadLanguages(const std::string& path);

// Writes a table (replacing the file): languages and rows[k][j].
bool WriteLanguageDb(const std::string& path, const std::vector<std::string>& languages,
                     const std::vector<std::vector<std::string>>& rows, std::string* error = nullptr);

}  // namespace server
