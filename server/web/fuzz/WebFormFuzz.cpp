// Any bytes as a form body, a cookie header and a value placed into a page:
// the decoders stay within their limits and the escapers never let a quote,
// an angle bracket or a byte outside cp1251 through.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/WebEscape.h"
#include "server/web/WebForm.h"
#include "server/web/WebSessions.h"
#include "shared/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto form = server::web::ParseForm(text)) {
        if (form->size() > server::web::kMaxFormFields) std::abort();
        for (const auto& f : *form)
            if (f.name.find('\0') != std::string::npos || f.value.find('\0') != std::string::npos) std::abort();
    }
    const std::string token = server::web::WebSessions::TokenOf(text);
    if (!token.empty() && token.size() != 64) std::abort();
    const std::string html = server::web::HtmlAttr(text);
    if (html.find_first_of("<>\"'") != std::string::npos) std::abort();
    if (shared::Cp1251ToUtf8(shared::Utf8ToCp1251(html)) != html) std::abort();  // survives the page's code page
    const std::string url = server::web::UrlComponent(text);
    if (url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%") != std::string::npos)
        std::abort();
    const std::string js = server::web::ScriptString(text);
    if (js.find_first_of("<>\"'\\/") != std::string::npos && js.find("\\u") == std::string::npos) std::abort();
    return 0;
}
