#include "server/web/WebResources.h"

#include <array>

namespace server::web {

namespace {

// Our scripts are UTF-8 files (their messages are Russian); the vendor files
// are plain ASCII, so one character set serves them all whatever the page's.
constexpr std::string_view kScript = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kBmp = "image/bmp";

// The skin's style sheet names its pictures as "../image/<name>", which a
// browser resolves from "/jplayer.pink.flag.css" to "/image/<name>".
constexpr std::array kResources{
    WebResource{"/ln.js", "ln.js", kScript},
    WebResource{"/rec.js", "rec.js", kScript},
    WebResource{"/jquery.min.js", "jquery/jquery.min.js", kScript},
    WebResource{"/jquery.jplayer.min.js", "jPlayer/jquery.jplayer.min.js", kScript},
    WebResource{"/jplayer.pink.flag.css", "jplayer.pink.flag.css", kCss},
    WebResource{"/jplayer.pink.flag.jpg", "image/jplayer.pink.flag.jpg", "image/jpeg"},
    WebResource{"/image/jplayer.pink.flag.jpg", "image/jplayer.pink.flag.jpg", "image/jpeg"},
    WebResource{"/image/jplayer.pink.flag.seeking.gif", "image/jplayer.pink.flag.seeking.gif", "image/gif"},
    WebResource{"/image/jplayer.pink.flag.video.play.png", "image/jplayer.pink.flag.video.play.png", "image/png"},
    WebResource{"/play.bmp", "play.bmp", kBmp},
    WebResource{"/pause.bmp", "pause.bmp", kBmp},
    WebResource{"/2rec.bmp", "2rec.bmp", kBmp},
    WebResource{"/3rec.bmp", "3rec.bmp", kBmp},
    WebResource{"/varnet.bmp", "varnet.bmp", kBmp},
    // Files the pages of older installations asked for: answered empty.
    WebResource{"/jquery-1.9.1.js", "", kScript},
    WebResource{"/jquery-ui.css", "", kCss},
    WebResource{"/jquery-ui.js", "", kScript},
    WebResource{"/timepicker-addon.js", "", kScript},
    WebResource{"/timepicker-addon.css", "", kCss},
    WebResource{"/prettify-jPlayer.css", "", kCss},
    WebResource{"/jquery.jplayer.inspector.js", "", kScript},
    WebResource{"/jPlayer/Jplayer.swf", "", "application/x-shockwave-flash"},
};

}  // namespace

const WebResource* FindWebResource(std::string_view path) {
    for (const auto& r : kResources)
        if (r.path == path) return &r;
    return nullptr;
}

}  // namespace server::web
