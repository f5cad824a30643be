// The resource table against the files the build puts into
// build/root/PKManager/res: every file it names is there, every picture the
// skin's style sheet asks for is served, and nothing else is.
#include "server/web/WebResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace server::web {
namespace {

const std::filesystem::path kRes = std::filesystem::path(PHONARK_BUILD_ROOT) / "PKManager" / "res";

TEST(WebResources, EveryPathHasItsFileAndType) {
    if (!std::filesystem::exists(kRes / "jquery" / "jquery.min.js"))
        GTEST_SKIP() << "no vendor files in " << kRes << " (scripts/setup runs npm ci of res/vendor)";
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/ln.js", "text/javascript"},          {"/rec.js", "text/javascript"},
        {"/jquery.min.js", "text/javascript"},  {"/jquery.jplayer.min.js", "text/javascript"},
        {"/jplayer.pink.flag.css", "text/css"}, {"/jplayer.pink.flag.jpg", "image/jpeg"},
        {"/play.bmp", "image/bmp"},             {"/pause.bmp", "image/bmp"},
        {"/2rec.bmp", "image/bmp"},             {"/3rec.bmp", "image/bmp"},
        {"/varnet.bmp", "image/bmp"},
    };
    for (const auto& c : cases) {
        const WebResource* r = FindWebResource(c.path);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_TRUE(std::string_view(r->contentType).starts_with(c.type)) << c.path << ": " << r->contentType;
        EXPECT_TRUE(std::filesystem::is_regular_file(kRes / r->file)) << c.path << " -> " << r->file;
    }
    // The pictures of the skin, as the browser resolves "../image/x" from the style sheet's path.
    std::ifstream css(kRes / FindWebResource("/jplayer.pink.flag.css")->file);
    std::stringstream text;
    text << css.rdbuf();
    const std::string sheet = text.str();
    const std::regex url(R"re(url\(\s*["']?\.\./image/([^"')]+)["']?\s*\))re");
    int pictures = 0;
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), url); it != std::sregex_iterator(); ++it) {
        const std::string path = "/image/" + (*it)[1].str();
        const WebResource* r = FindWebResource(path);
        ASSERT_NE(r, nullptr) << path;
        EXPECT_TRUE(std::filesystem::is_regular_file(kRes / r->file)) << path;
        ++pictures;
    }
    EXPECT_GT(pictures, 0);
}

TEST(WebResources, OnlyWholePathsAreResources) {
    for (const char* p : {"/ln.js/", "/LN.JS", "/ln.js?x=1", "/../ln.js", "//ln.js", "/res/ln.js", "ln.js", "",
                          "/image/", "/image/../ln.js", "/jquery/jquery.min.js"})
        EXPECT_EQ(FindWebResource(p), nullptr) << p;
    for (const char* p : {"/jquery-ui.css", "/jquery-ui.js", "/timepicker-addon.js"}) {
        const WebResource* r = FindWebResource(p);
        ASSERT_NE(r, nullptr) << p;
        EXPECT_TRUE(r->file.empty()) << p;
    }
}

}  // namespace
}  // namespace server::web
