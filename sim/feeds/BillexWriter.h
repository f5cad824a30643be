// The simulated billing program's writer: keeps "Calls.dbf" open and adds
// records the way a dBASE program does (the record over the end mark, then
// the count in the header), can stop half way through an append, rewrite
// or pack the table into a new file, and appends lines to its PBX log.
#pragma once

#include <string>
#include <optional>
#include <vector>

#include "shared/BillexFiles.h"

namespace sim {

class BillexWriter {
  public:
    explicit BillexWriter(std::string folder, std::string tableName = shared::kCallsDbfName);
    ~BillexWriter();
    BillexWriter(const BillexWriter&) = delete;
    BillexWriter& operator=(const BillexWriter&) = delete;

    // Writes a new table with these records to a temporary name and renames
    // it into place (a rewrite or a pack is the same), then holds it open.
    bool Create(const std::vector<shared::BillingRecord>& records);
    // Appends whole records in place, then counts them in the header.
    bool Append(const std::vector<shared::BillingRecord>& records);
    // Writes the first `bytes` bytes of the record only; Append() of the
    // same record later completes it.
    bool AppendPart(const shared::BillingRecord& record, std::size_t bytes);
    // Whether appends write the end mark after the last record.
    void SetEndMark(bool on) { endMark_ = on; }
    // Closes the table (the readers then see it complete).
    void Close();
    std::uint32_t Count() const { return count_; }

    // The PBX log: a whole line, or the first `bytes` bytes of one (the
    // rest with the next AppendPbxText).
    bool AppendPbxLine(const shared::PbxCall& call);
    bool AppendPbxText(const std::string& bytes);

    const std::string& TablePath() const { return tablePath_; }
    std::string PbxPath() const { return folder_ + "/" + shared::kPbxCollectName; }

  private:
    bool Open();

    std::string folder_;
    std::string tablePath_;
    int fd_ = -1;
    std::uint32_t count_ = 0;
    bool endMark_ = true;
};

// A record of a call with numbered fields, for scripts and tests.
shared::BillingRecord SampleBillingRecord(int serial, const std::string& co, const std::string& ext,
                                          const std::string& number, bool incoming,
                                          const std::string& callerId = {});

}  // namespace sim

namespace sim {

// The steps of pkbillexsim's scripts on one billing folder (see the
// program's description).
class BillexSim {
  public:
    explicit BillexSim(const std::string& folder) : writer_(folder) {}
    bool Step(const std::vector<std::string>& words, std::string* why);
    BillexWriter& Writer() { return writer_; }

  private:
    shared::BillingRecord Next(const std::string& co, const std::string& ext, const std::string& number,
                               bool incoming, const std::string& callerId);

    BillexWriter writer_;
    int serial_ = 0;
    std::optional<shared::BillingRecord> half_;
    std::string pbxRest_;
};

}  // namespace sim
