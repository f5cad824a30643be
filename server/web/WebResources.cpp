#include "server/web/WebResources.h"

#include <array>

namespace server::web {

namespace {

constexpr std::string_view kScript = "application/javascript; charset=windows-1251";
constexpr std::string_view kCss = "text/css; charset=windows-1251";

constexpr std::array kResources{
    WebResource{"/ln.js", "ln.js", kScript},
    WebResource{"/rec.js", "rec.js", kScript},
    WebResource{"/jquery.min.js", "jquery/jquery.min.js", kScript},
    WebResource{"/jquery.jplayer.min.js", "jPlayer/jquery.jplayer.min.js", kScript},
    WebResource{"/jplayer.pink.flag.css", "jplayer.pink.flag.css", kCss},
    WebResource{"/jplayer.pink.flag.jpg", "jplayer.pink.flag.jpg", "image/jpeg"},
    WebResource{"/play.bmp", "play.bmp", "image/bmp"},
    WebResource{"/pause.bmp", "pause.bmp", "image/bmp"},
    WebResource{"/2rec.bmp", "2rec.bmp", "image/bmp"},
    WebResource{"/3rec.bmp", "3rec.bmp", "image/bmp"},
    WebResource{"/varnet.bmp", "varnet.bmp", "image/bmp"},
    WebResource{"/jquery-ui.css", "", kCss},
};

}  // namespace

const WebResource* FindWebResource(std::string_view path) {
    for (const auto& r : kResources)
        if (r.path == path) return &r;
    return nullptr;
}

}  // namespace server::web
