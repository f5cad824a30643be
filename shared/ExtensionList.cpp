#include "shared/ExtensionList.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "shared/Text.h"

namespace shared {
namespace {

bool IsSeparator(char c) {
    return c == ';' || c == ',' || c == ' ';
}

// A range bound: a whole 32-bit decimal number.
bool ParseBound(std::string_view text, std::int64_t& out) {
    long long v = 0;
    if (!ParseInt(text, v)) return false;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = v;
    return true;
}

std::string Padded(std::int64_t n, std::size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// The next token of `text` from `pos` (empty at the end); `pos` moves past it.
std::string_view NextToken(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && IsSeparator(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

}  // namespace

bool ParseExtensionList(std::string_view text, std::vector<std::string>& list) {
    std::unordered_set<std::string> present(list.begin(), list.end());
    auto add = [&](std::string item) {
        if (present.insert(item).second) list.push_back(std::move(item));
    };
    bool whole = true;

    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view token = NextToken(text, pos);
        if (token.empty()) continue;

        const std::size_t dash = token.find('-');
        if (dash == std::string_view::npos || dash == 0) {
            add(std::string(token));
            continue;
        }
        std::int64_t a = 0, b = 0;
        if (!ParseBound(token.substr(0, dash), a) || !ParseBound(token.substr(dash + 1), b)) continue;
        if (b - a + 1 > kMaxRangeNumbers) {
            b = a + kMaxRangeNumbers - 1;
            whole = false;
        }
        // Only the plain text counts as present, so a padded number that is
        // already listed is listed again ("01-03;01-03" gives each twice).
        for (std::int64_t n = a; n <= b; ++n) {
            if (present.contains(std::to_string(n))) continue;
            std::string item = Padded(n, dash);
            present.insert(item);
            list.push_back(std::move(item));
        }
    }
    return whole;
}

std::vector<std::string> ParseBoundedList(std::string_view text, std::size_t maxItems, bool* cut) {
    std::vector<std::string> list;
    bool whole = true;
    // Token by token, so that no more than one range's numbers are made past
    // the bound (a text of 500 characters holds at most 250 tokens).
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view token = NextToken(text, pos);
        if (token.empty()) continue;
        if (list.size() >= maxItems) {
            whole = false;
            break;
        }
        if (!ParseExtensionList(token, list)) whole = false;
    }
    if (list.size() > maxItems) {
        list.resize(maxItems);
        whole = false;
    }
    if (cut) *cut = !whole;
    return list;
}

std::size_t FindNumberInList(const std::vector<std::string>& list, std::int32_t number) {
    const std::string plain = std::to_string(number);
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), plain) - list.begin());
}

}  // namespace shared
