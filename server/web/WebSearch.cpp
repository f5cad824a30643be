#include "server/web/WebSearch.h"

#include "server/TForm1.h"

namespace server::web {

void SearchWebRecords(TForm1&, const std::string&, const WebFilter&, std::size_t, WebSearchResult& result) {
    result = {};
}

}  // namespace server::web
