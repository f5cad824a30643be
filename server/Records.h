// The record requests of the consoles: the record query ('d', answered on
// the console's push port), fetch ('i'), comment ('m'), delete ('n'), keep
// flag ('r') and the call statistics ('z').
//
// Locks: none of the in-process locks is held by these requests. In the
// index mode the query's read transaction is its snapshot; in the archive
// mode the archive lock "mutexconv" is held per day folder (per piece of a
// large one) only while names are listed and trailers read, never while
// anything is written to a console. A record's trailer is changed or its
// file deleted under the record lock of shared/RecordTail.h, the one the
// automatic deletion takes too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Net.h"
#include "shared/RecordKey.h"

namespace server {

class TForm1;
struct StateSnapshot;
struct RequestContext;

void RegisterRecordHandlers(TForm1& hub);

// What records a console's user may see: all of them, or only those with an
// extension in `allowed`. A peer without a known user sees none.
struct Visibility {
    bool restricted = true;
    std::vector<std::string> allowed;
};
Visibility PeerVisibility(const TForm1& hub, const std::string& peer, const StateSnapshot& state);

// True when `key` names a record the user may see: its trailer's
// extensions (the archive search's test) or, when the index is written,
// the extensions of its index rows.
bool RecordVisible(const StateSnapshot& state, const Visibility& v, const shared::RecordKey& key);

// The most keys one DeleteRecords request may carry.
inline constexpr long long kMaxDeleteKeys = 10000;

// Rows of the index mode kept in memory before they go to a temporary file.
inline constexpr std::size_t kRowsInMemory = 20000;

void QueryRecords(RequestContext& c);
void FetchRecord(RequestContext& c);
void SetComment(RequestContext& c);
void DeleteRecords(RequestContext& c);
void SetKeepFlag(RequestContext& c);
void CallStatistics(RequestContext& c);

// Finished rows of one answer: fixed-size byte rows kept in memory up to a
// limit, beyond it in an unnamed temporary file, read back in order.
class RowSpool {
  public:
    RowSpool(std::size_t rowSize, std::size_t rowsInMemory);
    ~RowSpool();
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    bool Append(std::string_view row);
    std::size_t Rows() const { return rows_; }
    bool Spilled() const { return fd_ >= 0; }
    // Rows [from, from + n) back to back; false when they cannot be read.
    bool Read(std::size_t from, std::size_t n, std::string& out);

  private:
    std::size_t rowSize_, rowsInMemory_;
    std::size_t rows_ = 0;
    std::string memory_;
    int fd_ = -1;
};

}  // namespace server
