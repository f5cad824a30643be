// The web record search: the records a web session's user may see within a
// filter, from the index (when it is written) or by walking the archive.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace server {
class TForm1;
}

namespace server::web {

// One found record; all texts as the pages show them (UTF-8).
struct RecData {
    std::string line;      // the line name (as in the archive's file name)
    std::string date;      // dd.mm.yyyy
    std::string time;      // hh:mm:ss
    std::string duration;  // hh:mm:ss
    std::string ext;
    std::string number;
    std::string callerId;
};

// The filter of the filter page, as entered.
struct WebFilter {
    std::string date1, time1;  // dd.mm.yyyy, hh:mm:ss
    std::string date2, time2;
    std::string lines, ext, number;  // list texts, empty = no filter
};

struct WebSearchResult {
    std::vector<RecData> records;  // newest first from the index; archive order otherwise
    bool cut = false;              // more records matched than were kept
};

// The records of the filter that the user `login` may see replace `result`;
// at most `maxRecords` are kept (`cut` is set when more matched). A login
// that names no active user finds nothing. Failures are not reported: the
// result holds what was found before.
void SearchWebRecords(TForm1& hub, const std::string& login, const WebFilter& filter, std::size_t maxRecords,
                      WebSearchResult& result);

}  // namespace server::web
