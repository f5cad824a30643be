// Lists of extension and line numbers as the administrator types them:
// numbers and ranges separated by ";", "," or blanks, for example
// "101;105-108". Used for the users' visibility lists and the record filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

// The most numbers that one range adds; a longer range is cut after this
// many, so that a slip such as "1-99999999" cannot stall its reader.
inline constexpr std::int64_t kMaxRangeNumbers = 10000;

// Appends the items of `text` to `list`, keeping what the list holds and the
// order of first appearance:
// - a token without "-", or starting with "-", is one item, appended unless
//   the same text is already there;
// - "a-b" (first "-" after the first character) appends every number from a
//   to b in rising order, each padded with leading "0" to the length of the
//   text a, unless the list already holds the number's plain decimal text;
//   a bound that is not a number skips the token, b < a adds nothing.
// Duplicates are found through a hash set, so the work grows linearly.
// Returns false when a range was longer than kMaxRangeNumbers and was cut.
bool ParseExtensionList(std::string_view text, std::vector<std::string>& list);

// The most items a list taken from a request (or a user's extensions) may
// hold, whatever its text: every range stays cut at kMaxRangeNumbers too.
inline constexpr std::size_t kMaxListItems = 10000;

// ParseExtensionList of `text` into a new list of at most `maxItems` items
// (the first ones, in the same order); `cut` (when given) tells whether
// anything was left off.
std::vector<std::string> ParseBoundedList(std::string_view text, std::size_t maxItems = kMaxListItems,
                                          bool* cut = nullptr);

// Position of the first item equal to the plain decimal text of `number`, or
// list.size() when none is.
std::size_t FindNumberInList(const std::vector<std::string>& list, std::int32_t number);

}  // namespace shared
