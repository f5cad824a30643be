// The steps of filing after the record is put in place, and the start-up
// repair of what a crash left: both work from a journal entry
// (manager/FilingJournal.h), so a record filed by an earlier run that was
// killed gets exactly what a mover would have given it.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "manager/FilingJournal.h"
#include "manager/ManagerSettings.h"

namespace manager {

class TForm1;

// Writes the entry's notice and rows that are still pending (`settings`: the
// database folder and server to write them to), keeping the journal entry up
// to date: removed once both are out, kept while the rows wait for the
// index. `replay`: the notice is not written again when one for the same
// record still waits in TempData.
void FinishFiledRecord(TForm1& hub, JournalEntry& entry, const ManagerSettings& settings, std::stop_token stop,
                       bool replay = false);

// The rows of one filed record into the index. True when they need no
// further try: written, no index kept, or no usable database folder (logged
// once). False when they wait for a later try (logged once per record).
bool WriteIndexRows(TForm1& hub, const ManagerSettings& settings, const std::vector<platform::CallRowInput>& rows,
                    const std::string& recordingName);

// At start, before any mover: removes what a kill left behind (staging
// files no journal entry names, hidden temporary files in TempData, the
// journal and the day folders), then finishes every journal entry.
void RepairAfterCrash(TForm1& hub, std::stop_token stop);

// Finishes the journal entries whose rows or notice still wait and whose
// recording no mover holds (after the index was unreachable or rebuilt).
void RetryPendingEntries(TForm1& hub, std::stop_token stop);

}  // namespace manager
