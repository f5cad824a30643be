// Every value that reaches a web page passes through one of these: text
// between tags, a quoted attribute value, or a part of a URL. Pages are sent
// as windows-1251, so a character that code page cannot hold is written as a
// numeric character reference and arrives intact.
#pragma once

#include <string>
#include <string_view>

namespace server::web {

// Text between tags: & < > " ' escaped, control characters other than tab,
// line feed and carriage return dropped, characters outside cp1251 as "&#N;".
std::string HtmlText(std::string_view utf8);
// A value inside a quoted attribute (either quote): the same as HtmlText, so
// no value can end the attribute or the tag.
std::string HtmlAttr(std::string_view utf8);
// HtmlText appended to `out` and written straight in windows-1251, the
// pages' code page, for pages built in one buffer.
void AppendHtmlTextCp1251(std::string& out, std::string_view utf8);
// A path segment or query value: every byte but A-Z a-z 0-9 - _ . ~
// percent-encoded from the value's cp1251 form (the pages' code page), so the
// server reads back exactly the value it wrote.
std::string UrlComponent(std::string_view utf8);
// A value placed in a script as a string literal in single or double quotes:
// everything but letters, digits, blank and a few harmless signs as \uXXXX,
// so it can neither end the string nor the script element.
std::string ScriptString(std::string_view utf8);

}  // namespace server::web
