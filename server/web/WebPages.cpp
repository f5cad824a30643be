#include "server/web/WebPages.h"

#include <algorithm>
#include <array>

#include "server/web/WebEscape.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace server::web {

namespace {

using Lines = std::vector<std::string>;

// The page's lines, each ended by CR LF, as windows-1251. The lines hold
// only characters cp1251 has (the escaping wrote the others as references).
std::string Join(const Lines& lines) {
    std::string page;
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    page.reserve(size);
    for (const auto& l : lines) {
        page += l;
        page += "\r\n";
    }
    return shared::Utf8ToCp1251(page);
}

const char* kHeadStyle =
    "h1 {font-size: 110%; font-family: Verdana, Arial, Helvetica, sans-serif; color: #333366;}\r\n"
    "h2 {font-size: 120%; font-family: Verdana, Arial, Helvetica, sans-serif; color: red;}";

// The frame of the records and lines pages: logo, title, decoration, the
// menu and the user line. `rec2Top`, `loginTop`, `exitTop` place its lower
// part.
void Frame(Lines& out, std::string_view login, int rec2Top, int loginTop, int exitTop, const char* newCaption) {
    out.push_back("<img src='/varnet.bmp'>");
    out.push_back("<h1>Phonark - ПО для работы</h1>");
    out.push_back("<h1>с системами записи</h1>");
    out.push_back("<h1>телефонных разговоров </h1>");
    out.push_back("<div class='pos8'><img src='/3rec.bmp'></div>");
    out.push_back("<div class='pos9'><img src='/3rec.bmp'></div>");
    out.push_back("<div style='position: absolute; left: 5px; top: " + std::to_string(rec2Top) +
                  "px;'><img src='/2rec.bmp'></div>");
    out.push_back("<div class='layer1'><a href='/lines'>УСТРОЙСТВА/ЛИНИИ</a></div>");
    out.push_back("<div class='layer2'><a href='/options'>ОБЩИЕ ПАРАМЕТРЫ</a></div>");
    out.push_back("<div class='layer3'><a href='/users'>ПОЛЬЗОВАТЕЛИ</a></div>");
    out.push_back("<div class='layer4'>ЗАПИСИ:</div>");
    out.push_back(std::string("<div class='layer5'><a href='/new'>") + newCaption + "</a></div>");
    out.push_back("<div class='layer6'><a href='/opened'>ОТКРЫТЫЙ </a></div>");
    out.push_back("<div style='position: absolute; left: 25px; top: " + std::to_string(loginTop) + "px;'>" +
                  HtmlText(login) + "</div>");
    out.push_back("<div style='position: absolute; left: 25px; top: " + std::to_string(exitTop) +
                  "px;'><a href='/exit'>ВЫЙТИ </a></div>");
}

void MenuStyle(Lines& out, const std::array<int, 6>& tops, int pos8, int pos9) {
    for (int i = 0; i < 6; ++i)
        out.push_back(".layer" + std::to_string(i + 1) + " {position: absolute; left: 25px; top: " +
                      std::to_string(tops[static_cast<std::size_t>(i)]) + "px;}");
    out.push_back(".layer7 {position: absolute; top: 30px; left: 325px;}");
    out.push_back(".pos8 {position: absolute; left: 5px; top: " + std::to_string(pos8) + "px;}");
    out.push_back(".pos9 {position: absolute; left: 5px; top: " + std::to_string(pos9) + "px;}");
}

// The player in the layout of the installed jPlayer skin (its controls are
// buttons, the volume controls apart from the transport; play also pauses).
void Player(Lines& out) {
    auto button = [](const char* cls, const char* text) {
        return std::string("<button class='") + cls + "' role='button' tabindex='1'>" + text + "</button>";
    };
    out.push_back("<div id='jpId' class='jp-player'></div>");
    out.push_back("<div id='jp_container_1' class='jp-audio' role='application' aria-label='media player'>");
    out.push_back("<div class='jp-type-single'>");
    out.push_back("<div class='jp-gui jp-interface'>");
    out.push_back("<div class='jp-volume-controls'>");
    out.push_back(button("jp-mute", "mute"));
    out.push_back(button("jp-volume-max", "max volume"));
    out.push_back("<div class='jp-volume-bar'><div class='jp-volume-bar-value'></div></div>");
    out.push_back("</div>");
    out.push_back("<div class='jp-controls-holder'>");
    out.push_back("<div class='jp-controls'>");
    out.push_back(button("jp-play", "play"));
    out.push_back(button("jp-stop", "stop"));
    out.push_back("</div>");
    out.push_back("<div class='jp-progress'><div class='jp-seek-bar'><div class='jp-play-bar'></div></div></div>");
    out.push_back("<div class='jp-current-time' role='timer' aria-label='time'>&nbsp;</div>");
    out.push_back("<div class='jp-duration' role='timer' aria-label='duration'>&nbsp;</div>");
    out.push_back("<div class='jp-toggles'>" + button("jp-repeat", "repeat") + "</div>");
    out.push_back("</div>");
    out.push_back("</div>");
    out.push_back("<div class='jp-details'><div class='jp-title' aria-label='title'><ul><li></li></ul></div></div>");
    out.push_back("<div class='jp-no-solution'><span>Update Required</span></div>");
    out.push_back("</div>");
    out.push_back("</div>");
}

// The division of the page's table and the table's opening tag.
void TableStart(Lines& out, int width) {
    out.push_back("<div class='layer7'>");
    out.push_back("<TABLE style='border-color:#408a97;border-collapse: collapse; border: none;' width='" +
                  std::to_string(width) + "' cellspacing='0' cellpadding='0'>");
}

std::string PageLink(std::int64_t k) {
    const auto n = std::to_string(k);
    return "<a style='text-decoration:none' href = '/records/" + n + "'>" + n + "</a>";
}

void PageLinks(Lines& out, std::int64_t n, std::int64_t pages) {
    const std::string gap = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
    if (n > 2) {
        out.push_back(gap);
        out.push_back(PageLink(1));
        if (n > 3) out.push_back("...");
    }
    if (n == 1) {
        out.push_back(gap + "1");
        if (pages >= 2) out.push_back(PageLink(2));
        if (pages >= 3) out.push_back(PageLink(3));
    } else {
        out.push_back(PageLink(n - 1));
        out.push_back(std::to_string(n));
        if (n != pages) out.push_back(PageLink(n + 1));
    }
    if (n < pages - 1 && pages > 3) {
        if (n < pages - 2) out.push_back("...");
        out.push_back(PageLink(pages));
    }
}

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        h += digits[b >> 4];
        h += digits[b & 15];
    }
    return h;
}

}  // namespace

std::string BuildLoginPage(std::string_view name, std::string_view notice) {
    Lines p{"<html>",
            "<head>",
            "<meta http-equiv='Content-Type' content='text/html; charset=windows-1251'>",
            "<title>Phonark</title>",
            "</head>",
            "<style>.layer2 {position: absolute;bottom: 750px;right: 950px;line-height: 1px;}</style>"};
    if (!notice.empty()) p.push_back("<p id='notice'>" + HtmlText(notice) + "</p>");
    p.insert(p.end(),
             {"<form name='authrization' action='/' method='post'>",
              "<table id='login_table'><tr><td>",
              "<table width='400' cellspacing='20'>",
              "<tr><td class='auth_title' colspan='2'>Введите имя и пароль:</td></tr>",
              "<tr><td>Имя</td><td><input name='login' id='login' value = 'Administrator' style='width: 100%;' "
              "class='auth' type='text' /></td></tr>",
              "<tr><td>Пароль</td><td><input name='password' style='width: 100%;' class='auth' type='password' "
              "/></td></tr>",
              "<tr><td></td><td><input value='Войти' name='submit' id='auth_submit_button' type='submit' /></td></tr>",
              "</table>",
              "</td></tr></table>",
              "</form>",
              "<script language='javascript'>function changesize(s){document.getElementById('login').value=s;}"
              "</script>",
              "<script language='javascript'>changesize('" + ScriptString(name) + "');</script></html>"});
    return Join(p);
}

std::string BuildFilterPage(std::string_view from, std::string_view to, std::string_view ext,
                            std::string_view lines, std::string_view number) {
    Lines p{"<html>",
            "<head>",
            "<meta charset='windows-1251'>",
            "<title>Дата и время</title>",
            "<link rel='stylesheet' href='/jquery-ui.css' />",
            "</head>",
            "<body>",
            "<form action='/new' method='get'>"};
    auto dateInput = [&](const char* caption, const char* id, std::string_view value) {
        p.push_back(std::string("<p>") + caption + "</p>");
        p.push_back(std::string("<p><input name='") + id + "' id='" + id + "' class='datetime' type='text'");
        p.push_back("value='" + HtmlAttr(value) + "'");
        p.push_back("></p>");
    };
    auto listInput = [&](const char* caption, const char* id, std::string_view value) {
        p.push_back(std::string("<p>") + caption + "</p>");
        p.push_back(std::string("<p><input name='") + id + "' value='" + HtmlAttr(value) +
                    "' style='width: 300;' class='auth' type='text' /></p>");
    };
    dateInput("Дата1/Время1:", "date1", from);
    dateInput("Дата2/Время2:", "date2", to);
    listInput("Линия:", "lines", lines);
    listInput("Внутренний номер:", "ext", ext);
    listInput("Номер:", "number", number);
    p.insert(p.end(), {"<p><input value='Отбор' type='submit'></p>", "</form>", "</body>", "</html>"});
    return Join(p);
}

std::string RecordDay(const RecData& r) {
    const std::string& d = r.date;
    if (d.size() != 10 || d[2] != '.' || d[5] != '.') return {};
    return d.substr(6, 4) + d.substr(3, 2) + d.substr(0, 2);
}

std::string RecordFileName(const RecData& r) {
    const std::string& t = r.time;
    const std::string hhmmss = t.size() >= 8 ? t.substr(0, 2) + t.substr(3, 2) + t.substr(6, 2) : t;
    return r.line + hhmmss + ".wav";
}

std::string BuildRecordsPage(std::int64_t page, int perPage, std::string_view login, const WebSearchResult& result) {
    // The parts that hold no value of the request are joined once; a page is
    // built for every request.
    static const std::string top = [] {
        Lines p{"<!DOCTYPE html>",
                "<html>",
                "<head>",
                "<meta http-equiv='Content-Type' charset='windows-1251'>",
                "<title>Phonark</title>",
                "<link rel='stylesheet' href='/jplayer.pink.flag.css'>",
                "<style>",
                kHeadStyle,
                ".begpoint {position: relative; top: -10px;}"};
        MenuStyle(p, {370, 395, 420, 490, 515, 540}, 345, 465);
        p.insert(p.end(), {"</style>", "<script src='/jquery.min.js'></script>",
                           "<script src='/jquery.jplayer.min.js'></script>", "<script src='/rec.js'></script>",
                           "</head>", "<body>"});
        return Join(p);
    }();
    static const std::string tableTop = [] {
        Lines p;
        TableStart(p, 1100);
        std::string header = "<TR><TD style='border: none' ></TD>";
        for (const char* c : {"НАЗВАНИЕ ЛИНИИ", "ДАТА", "ВРЕМЯ", "ДЛИТЕЛЬНОСТЬ", "ВН. НОМЕР", "НАБРАННЫЙ НОМЕР",
                              "ОПРЕД. НОМЕР", "КОММЕНТАРИЙ"})
            header += std::string("<TD style='border: solid #408a97'>") + c + "</TD>";
        p.push_back(header + "</TR>");
        return Join(p);
    }();
    static const std::string bottom = [] {
        Lines p{"</div>"};
        Player(p);
        p.push_back("</body>");
        p.push_back("</html>");
        return Join(p);
    }();

    Lines frame;
    Frame(frame, login, 591, 611, 641, "НОВЫЙ ЗАПРОС ");
    Lines p;
    std::string rows;
    const auto& recs = result.records;
    const std::int64_t count = static_cast<std::int64_t>(recs.size());
    const std::int64_t size = std::max(perPage, 1);
    const std::int64_t pages = (count + size - 1) / size;
    if (page >= 1 && page <= pages) {
        const std::int64_t first = (page - 1) * size, last = std::min(count, page * size);
        // The rows go into one buffer, written in windows-1251 at once (the
        // text around the values is ASCII).
        rows.reserve(static_cast<std::size_t>(last - first) * 800);
        constexpr std::string_view kCell = "<TD style='border: solid #408a97'>";
        for (std::int64_t i = first; i < last; ++i) {
            const RecData& r = recs[static_cast<std::size_t>(i)];
            rows += "<TR>\r\n<TD><img class='play' src='/play.bmp' data-rec='/";
            AppendHtmlTextCp1251(rows, RecordDay(r));
            rows += '/';
            rows += UrlComponent(RecordFileName(r));  // ASCII only, nothing to escape
            rows += "' onmouseout=\"changecur('default')\" onmouseover=\"changecur('pointer')\" "
                    "onclick='pl(this)'></TD>\r\n";
            for (const auto* v : {&r.line, &r.date, &r.time, &r.duration, &r.ext, &r.number, &r.callerId}) {
                rows += kCell;
                if (shared::Trim(*v).empty())
                    rows += "&nbsp";
                else
                    AppendHtmlTextCp1251(rows, *v);
                rows += "</TD>\r\n";
            }
            rows += kCell;
            rows += "&nbsp</TD>\r\n</TR>\r\n";
        }
    }
    p.push_back("</Table>");
    if (count > 0) PageLinks(p, page, pages);
    if (result.cut)
        p.push_back("<p id='cut'>Найдено больше записей, чем показано (" + std::to_string(count) +
                    "): уточните отбор.</p>");
    const std::string middle = Join(frame), rest = Join(p);
    std::string out;
    out.reserve(top.size() + middle.size() + tableTop.size() + rows.size() + rest.size() + bottom.size());
    out += top;
    out += middle;
    out += tableTop;
    out += rows;
    out += rest;
    out += bottom;
    return out;
}

std::vector<WebLine> ReadWebLines(const std::string& managerFolder) {
    std::vector<WebLine> lines;
    auto add = [&](shared::RegisterKind kind, const std::vector<int>& slots) {
        const auto records = shared::RegisterFile(managerFolder, kind).ReadAll();
        if (!records) return;
        for (const auto& rec : *records) {
            if (rec.Free()) continue;
            const std::string device = shared::Cp1251ToUtf8(rec.TrimmedSerial());
            for (const int k : slots) {
                std::string raw = rec.LineName(k);
                raw = raw.substr(0, raw.find('\0'));
                WebLine l;
                l.device = device;
                l.name = shared::Cp1251ToUtf8(raw);
                l.trimmed = shared::TrimCopy(l.name);
                l.port = (!lines.empty() && lines.back().device == device) ? lines.back().port + 1 : 1;
                lines.push_back(std::move(l));
            }
        }
    };
    std::vector<int> ks(shared::KSRecord::kLines), km(shared::KMRecord::kLines), kt;
    for (int k = 0; k < shared::KSRecord::kLines; ++k) ks[static_cast<std::size_t>(k)] = k;
    for (int k = 0; k < shared::KMRecord::kLines; ++k) km[static_cast<std::size_t>(k)] = k;
    for (int port = 1; port <= 4; ++port)
        for (int channel = 1; channel <= 2; ++channel) kt.push_back(shared::KTRecord::LineIndex(port, channel));
    add(shared::RegisterKind::KS, ks);
    add(shared::RegisterKind::KM, km);
    add(shared::RegisterKind::KT, kt);
    return lines;
}

std::string LineKey(std::string_view device, int port) {
    return "d" + Hex(shared::Utf8ToCp1251(shared::Trim(device))) + "p" + std::to_string(port);
}

std::string BuildLinesPage(const std::vector<WebLine>& lines, std::string_view login) {
    Lines p{"<html>", "<head>", "<meta http-equiv='Content-Type' charset='windows-1251'>", "<title>Phonark</title>",
            "<style>", kHeadStyle,
            "h3 {font-size: 80%; font-family: Verdana, Arial, Helvetica, sans-serif; color: #333366;}",
            ".listen {opacity: 0.4;}"};
    MenuStyle(p, {240, 265, 290, 360, 385, 410}, 215, 335);
    p.insert(p.end(), {"</style>", "<script src='/jquery.min.js'></script>", "</head>", "<body>",
                       "<script src='/ln.js'></script>"});
    Frame(p, login, 461, 481, 511, " НОВЫЙ ЗАПРОС ");
    TableStart(p, 800);
    std::string header = "<TR><TD style='width:3%;border: none'>&nbsp</TD>";
    for (const char* c : {"ИМЯ ЛИНИИ", "ПОРТ", "EXT", "НАБР./ВХ.НОМЕР"})
        header += std::string("<TD style='border: solid  #408a97'>") + c + "</TD>";
    p.push_back(header + "</TR>");
    for (const auto& l : lines) {
        const std::string key = LineKey(l.device, l.port);
        const std::string cell = "' style='border: solid #408a97'>";
        p.push_back("<TR>");
        // Listening runs in the console: the button links nowhere (no
        // program of ours serves live audio to browsers) and only says so.
        p.push_back("<TD><img class='listen' src='/play.bmp' data-line='" + HtmlAttr(l.trimmed) +
                    "' title='Прослушивание линии - в консоли'></TD>");
        if (l.trimmed.empty())
            p.push_back("<TD style='border: solid #408a97'>&nbsp</TD>");
        else
            p.push_back("<TD id='" + key + "col1" + cell + HtmlText(l.name) + "</TD>");
        p.push_back("<TD id='" + key + "col2" + cell + std::to_string(l.port) + "</TD>");
        p.push_back("<TD id='" + key + "col3" + cell + "&nbsp</TD>");
        p.push_back("<TD id='" + key + "col4" + cell + "&nbsp</TD>");
        p.push_back("</TR>");
    }
    p.insert(p.end(), {"</Table>", "</div>", "<div id='jpId' class='jp-player'></div>",
                       "<script type='text/javascript'>sr()</script>", "</body>", "</html>"});
    return Join(p);
}

std::string BuildLineStatusText(const std::vector<ActiveLine>& active, const std::vector<Httpline>& calls) {
    std::string text = "<?php";
    for (const auto& a : active) {
        const int port = LinePortOfChannel(a.device, a.channel);
        const auto it = std::find_if(calls.begin(), calls.end(),
                                     [&](const Httpline& c) { return shared::Trim(c.device) == shared::Trim(a.device) && c.port == port; });
        if (it == calls.end() || it->lineName.empty()) continue;
        const std::string number = shared::TrimCopy(it->number);
        const std::string party = number.empty() ? std::string() : (it->incoming ? "Inc.:" : "Out.:") + it->party;
        text += shared::FixedWidth(LineKey(a.device, port), 48);
        text += shared::FixedWidth(shared::Utf8ToCp1251(it->lineName), 15);
        text += shared::FixedWidth(shared::Utf8ToCp1251(number), 30);
        text += shared::FixedWidth(shared::Utf8ToCp1251(party), 30);
    }
    return text + "?>";
}

}  // namespace server::web
