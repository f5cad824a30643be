#include "server/web/WebPages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace server::web {
namespace {

namespace fs = std::filesystem;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

WebSearchResult Records(int n) {
    WebSearchResult r;
    for (int i = 0; i < n; ++i)
        r.records.push_back({"Линия " + std::to_string(i), "05.03.2024", "08:00:00", "00:00:10", "101", "555", "777"});
    return r;
}

// The page links of a records page, in order: "[k]" a link, "k" a plain number.
std::string Links(const std::string& page) {
    const std::string text = shared::Cp1251ToUtf8(page);
    const auto from = text.find("</Table>"), to = text.find("</div>", from);
    std::string out;
    std::istringstream lines(text.substr(from + 10, to - from - 10));
    const std::string link = "<a style='text-decoration:none' href = '/records/";
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.starts_with(link)) {
            const std::string k = l.substr(link.size(), l.find('\'', link.size()) - link.size());
            EXPECT_EQ(l, link + k + "'>" + k + "</a>");
            out += "[" + k + "] ";
        } else if (l.starts_with("&nbsp;")) {
            out += "_" + l.substr(48) + (l.size() > 48 ? " " : "");
        } else {
            out += l + " ";
        }
    }
    return out;
}

TEST(WebPagesTest, RecordsPagesRowsAndLinks) {
    struct Case {
        int records;
        std::int64_t page;
        int rows;
        std::string links;
    } cases[] = {
        {120, 1, 50, "_1 [2] [3] "},
        {120, 2, 50, "[1] 2 [3] "},
        {120, 3, 20, "_[1] [2] 3 "},
        {50, 1, 50, "_1 "},
        {0, 1, 0, ""},
        {500, 5, 50, "_[1] ... [4] 5 [6] ... [10] "},
        {120, 0, 0, "[-1] 0 [1] "},
        {120, 4, 0, "_[1] ... [3] 4 [5] "},
    };
    for (const auto& c : cases) {
        const std::string page = BuildRecordsPage(c.page, kRecordsPageSize, "admin", Records(c.records));
        SCOPED_TRACE(std::to_string(c.records) + " records, page " + std::to_string(c.page));
        EXPECT_EQ(Count(page, "class='play'"), c.rows);
        EXPECT_EQ(Links(page), c.links);
        EXPECT_EQ(Count(page, "\r\n"), Count(page, "\n"));
        EXPECT_TRUE(page.ends_with("</html>\r\n"));
    }
    // No record on two pages.
    const auto all = Records(120);
    const std::string p1 = BuildRecordsPage(1, 50, "a", all), p2 = BuildRecordsPage(2, 50, "a", all);
    EXPECT_NE(p1.find(shared::Utf8ToCp1251(">Линия 49<")), std::string::npos);
    EXPECT_EQ(p2.find(shared::Utf8ToCp1251(">Линия 49<")), std::string::npos);
    EXPECT_NE(p2.find(shared::Utf8ToCp1251(">Линия 50<")), std::string::npos);
}

TEST(WebPagesTest, HostileValuesAreTextAndBlanksAreNbsp) {
    WebSearchResult r;
    r.records.push_back({"Вход:1 <b>", "05.03.2024", "08:01:02", "00:00:05", "", "<script>alert(1)</script>",
                         "' onmouseover='x", });
    r.cut = true;
    const std::string page = shared::Cp1251ToUtf8(BuildRecordsPage(1, 50, "<i>op</i>", r));
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("' onmouseover='x"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>op"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
    // The record's address: day folder, then the file name percent-encoded from cp1251.
    EXPECT_NE(page.find("data-rec='/20240305/%C2%F5%EE%E4%3A1%20%3Cb%3E080102.wav'"), std::string::npos) << page;
    // The blank extension and the comment cell.
    EXPECT_EQ(Count(page, "<TD style='border: solid #408a97'>&nbsp</TD>"), 2);
    EXPECT_NE(page.find("id='cut'"), std::string::npos);
    // A character cp1251 lacks reaches the page as a reference.
    const std::string filter = shared::Cp1251ToUtf8(BuildFilterPage("01.01.2024 00:00:00", "x' autofocus='", "€☎", "", ""));
    EXPECT_EQ(filter.find("x' autofocus"), std::string::npos);
    EXPECT_NE(filter.find("&#9742;"), std::string::npos);
    const std::string login = BuildLoginPage("');alert('x");
    EXPECT_EQ(login.find("');alert"), std::string::npos);
    EXPECT_NE(BuildLoginPage("Administrator").find("changesize('Administrator');"), std::string::npos);
}

// Every place a value from outside reaches a page, with each hostile text:
// never raw, characters outside cp1251 as references.
TEST(WebPagesTest, EveryInsertionPointEscapes) {
    for (const std::string bad : {"<script>x()</script>", "' onmouseover='x()", "\" onclick=\"x()", "☎'<"}) {
        SCOPED_TRACE(bad);
        WebSearchResult r;
        r.records.push_back({bad, "05.03.2024", bad, bad, bad, bad, bad});
        WebLine line{"00000001M000001", bad, bad, 1};
        const std::string pages[] = {
            BuildRecordsPage(1, 50, bad, r), BuildFilterPage(bad, bad, bad, bad, bad), BuildLoginPage(bad, bad),
            BuildLinesPage({line}, bad)};
        for (const auto& page : pages) {
            const std::string text = shared::Cp1251ToUtf8(page);
            EXPECT_EQ(text.find(bad), std::string::npos);
            EXPECT_EQ(shared::Utf8ToCp1251(text), page);  // nothing lost to the code page
            if (bad.starts_with("☎")) {
                EXPECT_NE(text.find("&#9742;"), std::string::npos);
            }
        }
    }
}

class LinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pkwebpages-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Unit(shared::RegisterKind kind, int record, const std::string& serial, const std::vector<std::string>& names) {
        shared::RegisterFile f(dir_.string(), kind);
        f.CreateIfMissing();
        std::vector<shared::FieldWrite> w{shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15)};
        for (std::size_t k = 0; k < names.size(); ++k)
            w.push_back(shared::FieldWrite::Text(f.Layout().LineName(static_cast<int>(k)),
                                                 shared::Utf8ToCp1251(names[k]), 16));
        ASSERT_TRUE(f.Write(record, w, shared::Retry::Once()));
    }
    fs::path dir_;
};

TEST_F(LinesTest, PageOrderKeysAndBlankNames) {
    Unit(shared::RegisterKind::KM, 0, "00000001M000001", {"Городская 1", "", "Факс"});
    Unit(shared::RegisterKind::KS, 2, "00000002S000002", {"E1 канал 1"});
    Unit(shared::RegisterKind::KT, 0, "00000003T000003", {"A", "B", "C", "D", "E", "F", "G", "H"});
    Unit(shared::RegisterKind::KT, 1, "00000004T000004", {"A"});
    const auto lines = ReadWebLines(dir_.string());
    ASSERT_EQ(lines.size(), 30u + 4u + 8u + 8u);
    EXPECT_EQ(lines[0].device, "00000002S000002");
    EXPECT_EQ(lines[0].trimmed, "E1 канал 1");
    EXPECT_EQ(lines[29].port, 30);
    EXPECT_EQ(lines[30].device, "00000001M000001");
    EXPECT_EQ(lines[30].port, 1);
    EXPECT_EQ(lines[33].port, 4);
    // KT in the order of its channel codes: slot 2*port+channel-3.
    EXPECT_EQ(lines[34].trimmed, "A");
    EXPECT_EQ(lines[41].trimmed, "H");
    EXPECT_EQ(lines[41].port, 8);

    const std::string page = shared::Cp1251ToUtf8(BuildLinesPage(lines, "admin"));
    const std::string km = LineKey("00000001M000001", 2);
    EXPECT_EQ(km, "d3030303030303031" "4d303030303031" "p2");
    EXPECT_EQ(page.find("id='" + km + "col1'"), std::string::npos);  // a blank name: no id
    for (const char* col : {"col2", "col3", "col4"}) EXPECT_NE(page.find("id='" + km + col + "'"), std::string::npos);
    EXPECT_NE(page.find("id='" + LineKey("00000001M000001", 1) + "col1' style='border: solid #408a97'>Городская 1"),
              std::string::npos);
    // The same name on two devices: two keys.
    EXPECT_EQ(Count(page, ">A      "), 2);
    EXPECT_NE(LineKey("00000003T000003", 1), LineKey("00000004T000004", 1));
    EXPECT_LT(page.find(LineKey("00000002S000002", 30)), page.find(LineKey("00000001M000001", 1)));
    EXPECT_TRUE(page.ends_with("<script type='text/javascript'>sr()</script>\r\n</body>\r\n</html>\r\n"));
    EXPECT_NE(page.find("data-line='Городская 1'"), std::string::npos);
}

TEST(WebPagesTest, LineStatusTextWidths) {
    EXPECT_EQ(BuildLineStatusText({}, {}), "<?php?>");
    const std::vector<Httpline> calls{
        {"00000003T000003", "Шестнадцать симв", "", "", 6, false},
        {"00000003T000003", "Второй", " 5551234 ", "101", 1, true},
        {"00000001M000001", "Исход", "8495☎", "☎", 2, false},
        {"00000001M000001", "", "1", "2", 3, false},
    };
    const std::vector<ActiveLine> active{{"00000003T000003", 32},  // port 6
                                         {"00000003T000003", 11},  // port 1
                                         {"00000001M000001", 2},
                                         {"00000001M000001", 3},   // no name: nothing
                                         {"00000009M000009", 1}};  // no entry: nothing
    const std::string text = BuildLineStatusText(active, calls);
    auto group = [](const std::string& key, const std::string& name, const std::string& number,
                    const std::string& party) {
        return shared::FixedWidth(key, 48) + shared::FixedWidth(shared::Utf8ToCp1251(name), 15) +
               shared::FixedWidth(number, 30) + shared::FixedWidth(party, 30);
    };
    const std::string expected = "<?php" + group(LineKey("00000003T000003", 6), "Шестнадцать сим", "", "") +
                                 group(LineKey("00000003T000003", 1), "Второй", "5551234", "Inc.:101") +
                                 group(LineKey("00000001M000001", 2), "Исход", "8495?", "Out.:?") + "?>";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.size(), 7u + 3 * 123);
}

}  // namespace
}  // namespace server::web
