// The files the web pages load (scripts, style sheets, pictures, the player),
// installed under <PKManager>/res/ and served only by this table.
#pragma once

#include <string_view>

namespace server::web {

struct WebResource {
    std::string_view path;         // the request path, compared whole
    std::string_view file;         // relative to <PKManager>/res/; empty: answered empty
    std::string_view contentType;  // with its character set where it is text
};

// The resource of a request path, or null.
const WebResource* FindWebResource(std::string_view path);

}  // namespace server::web
