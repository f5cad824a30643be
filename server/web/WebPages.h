// The web pages, built in memory from plain inputs: the login page, the
// record filter, the records pages with the player, the lines page and the
// line-status text. Each builder returns the bytes to send: windows-1251,
// every line ended by CR LF. Every value from outside (line names, numbers,
// caller ids, filter texts, the login) passes through WebEscape; the pages
// use relative addresses only (the request's Host never reaches a page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/TForm1.h"
#include "server/web/WebSearch.h"

namespace server::web {

inline constexpr int kRecordsPageSize = 50;

// The login page with `name` in the name field; `notice` (may be empty) is a
// line shown above the form.
std::string BuildLoginPage(std::string_view name, std::string_view notice = {});

// The filter form, pre-filled: `from` and `to` are "dd.mm.yyyy hh:mm:ss".
std::string BuildFilterPage(std::string_view from, std::string_view to, std::string_view ext,
                            std::string_view lines, std::string_view number);

// Page `page` (from 1; below 1 or beyond the last: no rows) of the result,
// `perPage` rows a page, with the page links; a cut result says so.
std::string BuildRecordsPage(std::int64_t page, int perPage, std::string_view login, const WebSearchResult& result);

// The record request path parts of a record: yyyymmdd of its date and its
// file name (line, hhmmss, ".wav"); empty day when the date is no date.
std::string RecordDay(const RecData& r);
std::string RecordFileName(const RecData& r);

// One recording line of the lines page.
struct WebLine {
    std::string device;  // the trimmed device id
    std::string name;    // the 16-character name as read (UTF-8)
    std::string trimmed;
    int port = 0;  // 1-based within its device
};

// The lines of the KS, KM and KT register files of `managerFolder`, in that
// order (KT in the order of its channel codes 11 .. 42), numbered per device.
// A register file that cannot be read gives no lines.
std::vector<WebLine> ReadWebLines(const std::string& managerFolder);

// The key of a line's cells: "d", the device id's cp1251 bytes in lowercase
// hexadecimal, "p" and the port.
std::string LineKey(std::string_view device, int port);

std::string BuildLinesPage(const std::vector<WebLine>& lines, std::string_view login);

// "<?php", one group per recording line that has a named entry in `calls`
// (key to 48, name to 15, number to 30, party to 30 characters), "?>".
std::string BuildLineStatusText(const std::vector<ActiveLine>& active, const std::vector<Httpline>& calls);

}  // namespace server::web
