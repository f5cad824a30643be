// The 200-byte trailer at the end of every archived recording: the keep mark,
// the call's number, the comment slot, the caller id and the extensions, so
// that the archive can be searched, shown and cleaned without the index.
//
// Two forms of the same block. The text form (as the play notice carries it)
// reads "INUM" number "ICMT" comment "ICID" caller id "IEXT" extensions; the
// file form, appended to the recordings, has a 0 byte at offset 39 in place
// of that "I". Byte 0 is the keep mark: 'I' may be deleted by the automatic
// deletion rules, 'N' is kept.
//
// Archives also hold two earlier layouts, which readers must still
// understand (see ParseRecordTail). All bytes are cp1251.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shared {

inline constexpr std::size_t kRecordTailSize = 200;
inline constexpr char kTailDeletable = 'I';
inline constexpr char kTailKept = 'N';

// Field widths of the layout written today.
inline constexpr std::size_t kTailNumberWidth = 35;
inline constexpr std::size_t kTailCommentWidth = 28;
inline constexpr std::size_t kTailCallerIdWidth = 28;
inline constexpr std::size_t kTailExtensionWidth = 93;

// The text form (200 cp1251 bytes) for UTF-8 values. Each value is cut to its
// width, so a long value never moves a later field; the comment is blank.
// Control characters in a value become blanks (a zero byte would end the
// text for readers of the play notice).
std::string BuildRecordTail(std::string_view number, std::string_view extension, std::string_view callerId);

// The file form of a text form: byte 39 set to 0. A text that is not 200
// bytes long is first cut or blank-padded to 200.
std::string RecordTailFileForm(std::string_view textForm);

// Hours, minutes and seconds, each of at least two digits, joined by single
// blanks: 3661 -> "01 01 01", 360000 -> "100 00 00". Negative counts give 0.
std::string FormatDuration(std::int64_t seconds);

enum class TailLayout {
    Current,  // number 4-38, comment 43-70, caller id 75-102, extensions 107-199, part at 39
    Middle,   // number 4-38, extensions 43-70, caller id 75-102, comment 107-199
    Older,    // number 4-31, extensions 36-63, caller id 68-95, comment 100-199
};

struct RecordTail {
    TailLayout layout = TailLayout::Current;
    char keepMark = kTailDeletable;
    // UTF-8 texts as stored: each ends at its width or at its first zero
    // byte, and keeps its padding (readers trim as they need).
    std::string number;
    std::string comment;
    std::string callerId;
    std::string extensions;
    // Byte 39 of the current layout: 0 for a whole call, otherwise the part
    // number. Always 0 for the two earlier layouts.
    std::uint8_t part = 0;

    bool AutoDeletable() const { return keepMark == kTailDeletable; }
};

// The 200 file bytes of `tail` in its own layout (the earlier ones too, as
// archives still hold them): each text cut or blank-padded to its slot; the
// part number at byte 39 of the current layout.
std::string RecordTailBlock(const RecordTail& tail);

// The layout of a 200-byte block: 'I' at 32 marks the older layout, else 'I'
// at 39 the middle one, else the current one. The text form of today's
// layout also has 'I' at 39: read it with the layout given explicitly.
TailLayout DetectTailLayout(std::span<const std::uint8_t> tail);

// Reads a 200-byte block; nullopt when it is not 200 bytes long or bytes 1-3
// are not "NUM" (a file without a trailer).
std::optional<RecordTail> ParseRecordTail(std::span<const std::uint8_t> tail);
std::optional<RecordTail> ParseRecordTail(std::span<const std::uint8_t> tail, TailLayout layout);
std::optional<RecordTail> ParseRecordTail(std::string_view tail);
std::optional<RecordTail> ParseRecordTail(std::string_view tail, TailLayout layout);

// The trailer of an archived file (its last 200 bytes); nullopt when the file
// cannot be read or carries no trailer, with the reason in `error`.
std::optional<RecordTail> ReadRecordTail(const std::string& path, std::string* error = nullptr);

// True when the file carries a trailer whose keep mark is 'I'. A file
// without a trailer is never auto-deletable.
bool IsAutoDeletable(const std::string& path);

// The keep-mark agreement. Whoever looks at a record's keep mark to act on
// it (the automatic deletion, the console server's keep flag and deletions)
// holds an exclusive flock on the open file from the look to the act:
// the deletion reads the mark and removes the name under the lock, and a
// keep mark is written under the same lock only while the file still has
// its name. So a record is either kept or deleted, never reported kept
// while gone. The lock lives only as long as the open file.
inline constexpr int kRecordLockWaitMs = 5000;

// Removes the name `name` from the folder open as `dirFd`: 0 or the errno.
using UnlinkAtFunction = std::function<int(int dirFd, const std::string& name)>;
int UnlinkAtErrno(int dirFd, const std::string& name);

class LockedRecord {
  public:
    enum class Failure {
        None,
        Missing,     // no such name
        NotRegular,  // a link, a folder, a FIFO, a device
        Other,       // could not be opened or locked
    };
    // Opens the regular file `name` of the folder `dirFd` without following
    // a link (a FIFO or a device is never waited on) and takes the lock,
    // waiting up to `lockWaitMs`. nullopt with the reason in `error` and
    // `failure`.
    static std::optional<LockedRecord> Open(int dirFd, const std::string& name, bool forWriting,
                                            std::string* error = nullptr, Failure* failure = nullptr,
                                            int lockWaitMs = kRecordLockWaitMs);
    // The same for a path: its folder part is opened as it stands.
    static std::optional<LockedRecord> Open(const std::string& path, bool forWriting,
                                            std::string* error = nullptr, Failure* failure = nullptr,
                                            int lockWaitMs = kRecordLockWaitMs);
    LockedRecord(LockedRecord&& other) noexcept;
    LockedRecord& operator=(LockedRecord&&) = delete;
    LockedRecord(const LockedRecord&) = delete;
    ~LockedRecord();

    // True when the file was deleted, or its name now names another file,
    // since it was opened: nothing may be reported of it any more.
    bool Gone() const;
    // The file as it was when opened.
    const struct stat& Stat() const { return st_; }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(st_.st_size); }
    // Its trailer; nullopt when it carries none (or cannot be read).
    std::optional<RecordTail> Tail(std::string* error = nullptr) const;
    // Writes the keep mark ('N' when `keep`, else 'I') and syncs it, after
    // checking that the file still ends with a trailer and is not gone.
    bool SetKeepMark(bool keep, std::string* error = nullptr);
    // Writes `comment` (UTF-8) into the comment slot of the trailer's own
    // layout, as the readers tell it (ParseRecordTail): 28 bytes in today's
    // layout, 93 in the middle one, 100 in the older one, blank-padded or
    // cut; nothing else changes and the length stays. Fails like SetKeepMark.
    bool SetComment(std::string_view comment, std::string* error = nullptr);
    // Removes the file's name while the lock is held: 0 or the errno
    // (ENOENT when it is gone already).
    int Unlink(const UnlinkAtFunction& unlinkAt = {});

  private:
    LockedRecord(int dirFd, int fd, std::string name, bool ownsDir, const struct stat& st);
    int dirFd_ = -1;
    int fd_ = -1;
    std::string name_;
    bool ownsDir_ = false;
    struct stat st_ {};
};

enum class RemoveOutcome {
    Removed,    // auto-deletable ('I'), and its name is gone now
    Kept,       // a trailer whose mark is not 'I'
    NotRecord,  // not a regular file, or no trailer (a short file, a file without "NUM")
    Gone,       // deleted by another meanwhile
    Left,       // the caller's `leave` held for it
    Failed,     // could not be opened, locked, read or removed (`error`)
};

struct RemoveOptions {
    UnlinkAtFunction unlinkAt;  // empty: unlinkat
    // A file for which this holds (given its state when opened) is left as
    // it is: for instance one changed after the caller began.
    std::function<bool(const struct stat&)> leave;
    int lockWaitMs = kRecordLockWaitMs;
};

struct RemoveResult {
    RemoveOutcome outcome = RemoveOutcome::Failed;
    std::uint64_t size = 0;  // the file's size when it was looked at
    std::string error;
};

// Deletes the record `name` of the folder `dirFd` when its keep mark is 'I',
// looking at the mark and removing the name under the record lock.
RemoveResult RemoveIfAutoDeletable(int dirFd, const std::string& name, const RemoveOptions& options = {});

// Sets the keep mark of an archived file in place ('N' when `keep`, else
// 'I') under the record lock, after checking that the file ends with a
// trailer, so the audio of a file without one is never touched. False (with
// `error`) otherwise, and when the file was deleted before the lock was had.
bool PatchKeepMark(const std::string& path, bool keep, std::string* error = nullptr);

// Writes the comment of an archived file in place (LockedRecord::SetComment)
// under the record lock; a file without a trailer is left untouched.
bool PatchComment(const std::string& path, std::string_view comment, std::string* error = nullptr);

}  // namespace shared
