#include "manager/Filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/acm/Stream.h"
#include "platform/acm/WaveFile.h"
#include "shared/ArchiveLayout.h"
#include "shared/FdIo.h"
#include "shared/RecordTail.h"
#include "shared/WavHeader.h"

namespace manager {
namespace {

namespace acm = platform::acm;

// The conversion reads the recording in blocks of 32000 bytes (4 s of KM
// audio, 2 s of stereo audio); a remainder of up to 100 bytes is dropped.
constexpr std::size_t kBlockBytes = 32000;
constexpr std::size_t kDroppedRemainder = 100;
// The longest header a recording has (the 46-byte form).
constexpr std::size_t kLongestRecordingHeader = 46;

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The audio a recording holds: what its header counts, at most what follows
// the header in the file. Bytes past the counted audio (the rest of a flush
// that failed part-way) are no audio; a header that counts more than the
// file holds (a placeholder, a damaged header) is believed only as far as
// the file goes.
std::uint64_t CountedAudio(const shared::ParsedWavHeader& header, std::uint64_t fileSize) {
    const std::uint64_t present = fileSize > header.headerSize() ? fileSize - header.headerSize() : 0;
    return std::min<std::uint64_t>(header.dataSize, present);
}

using shared::PWriteAll;
using shared::ReadAll;
using shared::WriteAll;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(int fd) {
        Close();
        fd_ = fd;
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes, reporting whether the close (and so the last writes) succeeded.
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_ = -1;
};

// Where a record may go: its own name first, then the following seconds.
struct NamePlan {
    std::string day;       // from the recording's name
    std::string timeText;  // likewise
    std::optional<shared::DateTime> start;
    std::string lineName;
};

struct Candidate {
    std::string folder, path, day, timeText;
    std::optional<shared::DateTime> start;
    int shift = 0;
};

std::optional<NamePlan> PlanName(const std::string& recordingName, const std::string& lineName) {
    const auto day = shared::ArchiveDayOfRecording(recordingName);
    if (!day) return std::nullopt;
    return NamePlan{*day, shared::ArchiveTimeOfRecording(recordingName),
                    shared::StartOfRecording(recordingName), lineName};
}

std::optional<Candidate> CandidateAt(const FilingContext& ctx, const NamePlan& plan, int shift) {
    Candidate c;
    c.shift = shift;
    if (shift == 0) {
        c.day = plan.day;
        c.timeText = plan.timeText;
        c.start = plan.start;
    } else {
        if (!plan.start) return std::nullopt;
        c.start = plan.start->AddSeconds(shift);
        c.day = shared::ArchiveDay(*c.start);
        c.timeText = shared::ArchiveTime(*c.start);
    }
    c.folder = shared::ArchiveDayFolder(ctx.archiveRoot, c.day);
    c.path = Join(c.folder, shared::ArchiveFileName(plan.lineName, c.timeText));
    return c;
}

enum class Placed { Yes, Failed, Stopped };

class Filer {
  public:
    explicit Filer(const FilingContext& ctx) : ctx_(ctx) {}

    // A PKManager.log line: date and time, then `message` (which begins with a blank).
    void Log(const std::string& message) const {
        if (!ctx_.log) return;
        const shared::DateTime now = ctx_.clock->Now();
        ctx_.log(shared::FormatDate(now) + " " + shared::FormatTime(now) + message);
    }

    bool Stopping() const { return ctx_.stop.stop_requested(); }

    // Runs `op` up to `tries` times, `retryDelayMs` apart; false when it never
    // succeeded or the stop came.
    template <class Op>
    bool Retry(int tries, Op&& op) const {
        for (int i = 0; i < std::max(tries, 1); ++i) {
            if (op()) return true;
            if (i + 1 < tries && !ctx_.clock->SleepFor(ctx_.retryDelayMs, ctx_.stop)) return false;
        }
        return false;
    }

    int Rename(const std::string& from, const std::string& to) const {
        return ctx_.rename ? ctx_.rename(from, to) : RenameNoReplaceErrno(from, to);
    }

    // Opens `path` with `flags`, up to openTries times; errno is kept on
    // failure. A link is never followed: recordings and staging files are
    // plain files, and a link put in their place must not lead the filing
    // into another file.
    int Open(const std::string& path, int flags, mode_t mode = 0644) const {
        int fd = -1;
        int err = 0;
        Retry(ctx_.openTries, [&] {
            fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd < 0 && errno == ELOOP) {
                err = errno;
                return true;  // no retry: a link stays a link
            }
            err = errno;
            return fd >= 0;
        });
        if (fd < 0) errno = err;
        return fd;
    }

    // Deletes a file, up to deleteTries times.
    bool Delete(const std::string& path, int* err) const {
        return Retry(ctx_.deleteTries, [&] {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
            *err = errno;
            return false;
        });
    }

    // Copies `from` into a hidden temporary file in the folder of `to`, syncs
    // it and renames it to `to` (never replacing it). 0 or the errno.
    int CopyAcross(const std::string& from, const std::string& to) const {
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!in.ok()) return errno;
        std::string tmp = Join(Parent(to), std::string(kDayStagingPrefix) + "XXXXXX");
        Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
        if (!out.ok()) return errno;
        int err = 0;
        std::vector<std::uint8_t> buf(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in.get(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            if (!WriteAll(out.get(), buf.data(), static_cast<std::size_t>(n))) {
                err = errno ? errno : EIO;
                break;
            }
        }
        if (err == 0 && (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0)) err = errno;
        if (!out.Close() && err == 0) err = errno;
        if (err == 0) err = Rename(tmp, to);
        if (err != 0) ::unlink(tmp.c_str());
        return err;
    }

    // Puts the whole record `from` in place under "mutexconv": under its own
    // name or the next free second. `from` is gone afterwards (renamed, or
    // copied and deleted).
    Placed Place(const std::string& from, const NamePlan& plan, const std::string& recordingName,
                 FiledRecord& out, bool& fromLeft) const {
        fromLeft = false;
        int lastErr = 0;
        for (int attempt = 0; attempt < std::max(ctx_.moveTries, 1); ++attempt) {
            if (attempt > 0 && !ctx_.clock->SleepFor(ctx_.retryDelayMs, ctx_.stop)) return Placed::Stopped;
            bool allTaken = true;
            bool copied = false;
            std::optional<Candidate> placed;
            {
                platform::NamedMutex mutex(std::string(kArchiveMutexName), ctx_.lockFolder, *ctx_.clock);
                platform::NamedMutexLock lock(mutex, ctx_.stop);
                if (!lock.Owns()) {
                    if (Stopping()) return Placed::Stopped;
                    lastErr = ENOLCK;
                    continue;
                }
                for (int shift = 0; shift <= std::max(ctx_.maxShiftSeconds, 0); ++shift) {
                    const auto c = CandidateAt(ctx_, plan, shift);
                    if (!c) break;
                    platform::MakeFolders(c->folder);
                    int err = Rename(from, c->path);
                    if (err == EXDEV) {
                        err = CopyAcross(from, c->path);
                        copied = err == 0;
                    }
                    if (err == 0) {
                        placed = c;
                        break;
                    }
                    if (err == EEXIST) continue;
                    allTaken = false;
                    lastErr = err;
                    break;
                }
            }
            if (placed) {
                out.path = placed->path;
                out.day = placed->day;
                out.timeText = placed->timeText;
                out.start = placed->start;
                out.shiftSeconds = placed->shift;
                int err = 0;
                if (copied && !Delete(from, &err)) {
                    fromLeft = true;
                    Log(" Ошибка удаления " + from + " код " + std::to_string(err));
                }
                return Placed::Yes;
            }
            if (allTaken) {
                Log(" Ошибка перемещения " + recordingName + ": имя занято");
                return Placed::Failed;
            }
        }
        Log(" Ошибка перемещения " + recordingName + " код " + std::to_string(lastErr));
        return Placed::Failed;
    }

  private:
    const FilingContext& ctx_;
};

// One conversion of a recording into a staging file: header, audio, trailer.
class Conversion {
  public:
    enum class Result { Done, CodecFailed, Failed, Stopped };

    Conversion(const Filer& filer, bool muLaw, bool isKM, const acm::WaveFormat& target)
        : filer_(filer), muLaw_(muLaw), isKM_(isKM), target_(target) {}

    // The stage the conversion reached; named in the failure line.
    const char* Stage() const { return stage_; }

    Result Run(const std::string& recordingPath, const std::string& stagingPath,
               const std::string& tailFileForm) {
        stage_ = "111";
        const acm::WaveFormat source = isKM_    ? acm::WaveFormat::Pcm(1, 8)
                                       : muLaw_ ? acm::WaveFormat::MuLaw(2)
                                                : acm::WaveFormat::ALaw(2);
        const acm::WaveFormat intermediate = acm::WaveFormat::Pcm(2, 16);

        // Streams: KM lines straight to the target, the others through 16-bit stereo PCM.
        stage_ = "0";
        acm::Error e = acm::Error::kNone;
        if (isKM_) {
            last_ = acm::Stream::Open(source, target_, &e);
            if (!last_) return CodecFailure("km-1", e);
        } else {
            first_ = acm::Stream::Open(source, intermediate, &e);
            if (!first_) return CodecFailure("ks-1", e);
            stage_ = "1";
            last_ = acm::Stream::Open(intermediate, target_, &e);
            if (!last_) return CodecFailure("ks-3", e);
            stage_ = "2";
        }
        stage_ = "3";
        block_.resize(kBlockBytes);
        if (first_) mid_.reserve(first_->DestinationSize(kBlockBytes));
        out_.reserve(last_->DestinationSize(first_ ? first_->DestinationSize(kBlockBytes) : kBlockBytes));

        stage_ = "7";
        Fd in(filer_.Open(recordingPath, O_RDONLY));
        if (!in.ok()) return filer_.Stopping() ? Result::Stopped : Result::Failed;

        // The audio follows the recording's own header (44 or 46 bytes).
        stage_ = "8";
        std::array<std::uint8_t, kLongestRecordingHeader> head{};
        const ssize_t got = ::pread(in.get(), head.data(), head.size(), 0);
        if (got < 0) return Result::Failed;
        const auto header = shared::ParseWavHeader(std::span(head.data(), static_cast<std::size_t>(got)));
        struct stat st {};
        if (!header || !SourceMatches(header->format, source) || ::fstat(in.get(), &st) != 0 ||
            st.st_size < static_cast<off_t>(header->headerSize()) ||
            ::lseek(in.get(), static_cast<off_t>(header->headerSize()), SEEK_SET) < 0)
            return Result::Failed;
        const std::uint64_t audio = CountedAudio(*header, static_cast<std::uint64_t>(st.st_size));
        const std::uint64_t blocks = audio / kBlockBytes;
        const std::size_t remainder = static_cast<std::size_t>(audio % kBlockBytes);

        stage_ = "9";
        platform::MakeFolders(Parent(stagingPath));
        Fd out(filer_.Open(stagingPath, O_WRONLY | O_CREAT | O_TRUNC));
        if (!out.ok()) return filer_.Stopping() ? Result::Stopped : Result::Failed;
        const std::vector<std::uint8_t> provisional = acm::MakeWaveHeader(target_, 0);
        const std::size_t sizeAt = provisional.size() - 4;  // the data size field
        if (!WriteAll(out.get(), provisional.data(), provisional.size())) return Result::Failed;

        stage_ = "10";
        std::uint64_t dataSize = 0;
        const std::uint64_t maxData = 0xFFFFFFFFull - (provisional.size() - 8);
        bool firstCall = true;
        auto put = [&]() {
            dataSize += out_.size();
            const bool ok = dataSize <= maxData && WriteAll(out.get(), out_.data(), out_.size());
            out_.clear();
            return ok;
        };
        for (std::uint64_t b = 0; b < blocks; ++b) {
            if (filer_.Stopping()) return Result::Stopped;
            if (!ReadAll(in.get(), block_.data(), kBlockBytes)) return Result::Failed;
            const unsigned flags = firstCall ? acm::kConvertStart : 0;
            if (!Through(std::span<const std::uint8_t>(block_), flags, isKM_ ? "km-4" : "ks-7", "ks-8"))
                return Result::CodecFailed;
            firstCall = false;
            if (!put()) return Result::Failed;
        }

        // The remainder (dropped when it is 100 bytes or less), then the ends
        // of both streams: what they hold is written, completed with silence.
        stage_ = "11";
        std::span<const std::uint8_t> rest;
        if (remainder > kDroppedRemainder) {
            if (!ReadAll(in.get(), block_.data(), remainder)) return Result::Failed;
            rest = std::span<const std::uint8_t>(block_.data(), remainder);
        }
        const char* lastCode = isKM_ ? "km-5" : "ks-10";
        if (!rest.empty() && !Through(rest, firstCall ? acm::kConvertStart : 0, lastCode, lastCode))
            return Result::CodecFailed;
        if (first_) {
            mid_.clear();
            e = first_->Flush(mid_);
            if (e != acm::Error::kNone) return CodecFailure("ks-9", e);
            if (!mid_.empty()) {
                e = last_->Convert(mid_, out_);
                if (e != acm::Error::kNone) return CodecFailure(lastCode, e);
            }
        }
        e = last_->Flush(out_);
        if (e != acm::Error::kNone) return CodecFailure(lastCode, e);
        if (!put()) return Result::Failed;

        stage_ = "12";
        const auto final = acm::MakeWaveHeader(target_, static_cast<std::uint32_t>(dataSize));
        if (!PWriteAll(out.get(), final.data(), 8, 0) ||
            !PWriteAll(out.get(), final.data() + sizeAt, 4, static_cast<off_t>(sizeAt)))
            return Result::Failed;
        in.Close();

        stage_ = "13";
        first_.reset();
        last_.reset();

        stage_ = "14";
        if (::lseek(out.get(), 0, SEEK_END) < 0 ||
            !WriteAll(out.get(), tailFileForm.data(), tailFileForm.size()) || ::fsync(out.get()) != 0 ||
            !out.Close())
            return Result::Failed;
        return Result::Done;
    }

  private:
    Result CodecFailure(const char* code, acm::Error e) {
        filer_.Log(std::string(" Ошибка конвертера ") + code + " код " +
                   std::to_string(static_cast<unsigned>(e)));
        return Result::CodecFailed;
    }

    // One piece of source audio through both streams into out_.
    bool Through(std::span<const std::uint8_t> in, unsigned flags, const char* firstCode,
                 const char* lastCode) {
        acm::Error e;
        if (first_) {
            mid_.clear();
            e = first_->Convert(in, mid_, flags);
            if (e != acm::Error::kNone) {
                CodecFailure(firstCode, e);
                return false;
            }
            e = last_->Convert(mid_, out_, flags);
        } else {
            e = last_->Convert(in, out_, flags);
            lastCode = firstCode;
        }
        if (e != acm::Error::kNone) {
            CodecFailure(lastCode, e);
            return false;
        }
        return true;
    }

    // The recording must hold the audio the flags say it holds.
    static bool SourceMatches(const shared::WavFormat& have, const acm::WaveFormat& want) {
        return have.tag == want.tag && have.channels == want.channels &&
               have.bitsPerSample == want.bitsPerSample && have.samplesPerSec == want.samplesPerSec;
    }

    const Filer& filer_;
    const bool muLaw_, isKM_;
    const acm::WaveFormat& target_;
    std::unique_ptr<acm::Stream> first_, last_;
    std::vector<std::uint8_t> block_, mid_, out_;
    const char* stage_ = "";  // always a literal
};

}  // namespace

int RenameNoReplaceErrno(const std::string& from, const std::string& to) {
    return platform::RenameNoReplace(from, to) ? 0 : errno;
}

namespace {

// Copies `size` bytes of `in` from `inAt` to the end of `out`; false with
// errno on failure.
bool CopyRange(int in, off_t inAt, int out, std::uint64_t size) {
    while (size > 0) {
        off_t from = inAt;
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, static_cast<std::size_t>(size), 0);
        if (n > 0) {
            inAt = from;
            size -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            errno = EIO;  // the file ended early
            return false;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        // No in-kernel copy between these files: through a buffer.
        std::vector<std::uint8_t> buf(1 << 16);
        while (size > 0) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
            const ssize_t r = ::pread(in, buf.data(), chunk, inAt);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                return false;
            }
            if (!WriteAll(out, buf.data(), static_cast<std::size_t>(r))) return false;
            inAt += r;
            size -= static_cast<std::uint64_t>(r);
        }
    }
    return true;
}

// Builds the record of a recording filed as recorded in `staging`: the
// recording's header with the sizes of the audio it counts, that audio, the
// trailer; synced. The recording is only read. 0 or the errno.
int StageAsRecorded(const Filer& filer, const std::string& source, const std::string& staging,
                    const std::string& tail) {
    Fd in(filer.Open(source, O_RDONLY));
    if (!in.ok()) return errno ? errno : EIO;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    std::array<std::uint8_t, kLongestRecordingHeader> head{};
    const ssize_t got = ::pread(in.get(), head.data(), head.size(), 0);
    if (got < 0) return errno;
    const auto header = shared::ParseWavHeader(std::span(head.data(), static_cast<std::size_t>(got)));

    platform::MakeFolders(Parent(staging));
    ::unlink(staging.c_str());  // a leftover of an earlier try of this recording
    Fd out(filer.Open(staging, O_WRONLY | O_CREAT | O_EXCL));
    if (!out.ok()) return errno ? errno : EIO;
    bool ok;
    if (header) {
        // The header is written for the audio taken, so a header that
        // counted more than the file held is right in the record.
        const std::uint64_t audio = CountedAudio(*header, fileSize);
        const auto fixed = shared::MakeWavHeader(header->form, header->format, static_cast<std::uint32_t>(audio));
        ok = WriteAll(out.get(), fixed.data(), fixed.size()) &&
             CopyRange(in.get(), static_cast<off_t>(header->headerSize()), out.get(), audio);
    } else {
        // Not one of the recording headers: filed byte for byte.
        ok = CopyRange(in.get(), 0, out.get(), fileSize);
    }
    ok = ok && WriteAll(out.get(), tail.data(), tail.size()) && ::fsync(out.get()) == 0;
    const int err = ok ? 0 : (errno ? errno : EIO);
    if (!out.Close() && ok) return errno ? errno : EIO;
    return err;
}

// Puts a built record in place and deletes its recording from TempData.
FiledRecord PlaceAndDelete(const Filer& filer, const FilingContext& ctx, const NamePlan& plan,
                           const std::string& staging, const std::string& recordingName) {
    FiledRecord out;
    if (ctx.staged && !ctx.staged(staging)) {
        ::unlink(staging.c_str());
        out.outcome = filer.Stopping() ? FilingOutcome::Stopped : FilingOutcome::LeftInTempData;
        return out;
    }
    bool stagingLeft = false;
    const Placed placed = filer.Place(staging, plan, recordingName, out, stagingLeft);
    if (placed != Placed::Yes) {
        if (::unlink(staging.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) filer.Log(" Ошибка 15");
        out.outcome = placed == Placed::Stopped ? FilingOutcome::Stopped : FilingOutcome::LeftInTempData;
        return out;
    }
    out.outcome = FilingOutcome::Filed;
    int err = 0;
    if (!filer.Delete(Join(ctx.tempDataFolder, recordingName), &err)) {
        out.sourceLeft = true;
        filer.Log(" Ошибка удаления " + recordingName + " код " + std::to_string(err));
    }
    return out;
}

}  // namespace

std::string StagingPathOf(const std::string& archiveRoot, const std::string& recordingName) {
    return Join(Join(shared::ArchiveVoiceFolder(archiveRoot), std::string(kStagingFolderName)),
                recordingName + std::string(kStagingSuffix));
}

FiledRecord MoveWithoutConversion(const FilingContext& ctx, const std::string& recordingName,
                                  const std::string& lineName, const std::string& tailText) {
    const Filer filer(ctx);
    FiledRecord out;
    const auto plan = PlanName(recordingName, lineName);
    if (!plan) {
        filer.Log(" Ошибка перемещения " + recordingName + ": нет даты в имени");
        return out;
    }
    const std::string source = Join(ctx.tempDataFolder, recordingName);
    const std::string tail = shared::RecordTailFileForm(tailText);
    std::string staging = StagingPathOf(ctx.archiveRoot, recordingName);
    int err = StageAsRecorded(filer, source, staging, tail);
    if (err != 0 && !filer.Stopping()) {
        // The staging folder cannot be used: the record is built under a
        // hidden name in its day folder instead (no reader takes it there).
        ::unlink(staging.c_str());
        staging = Join(shared::ArchiveDayFolder(ctx.archiveRoot, plan->day),
                       std::string(kDayStagingPrefix) + recordingName + std::string(kStagingSuffix));
        err = StageAsRecorded(filer, source, staging, tail);
    }
    if (err != 0) {
        ::unlink(staging.c_str());
        if (filer.Stopping()) {
            out.outcome = FilingOutcome::Stopped;
        } else {
            filer.Log(" Ошибка перемещения " + recordingName + " код " + std::to_string(err));
        }
        return out;
    }
    return PlaceAndDelete(filer, ctx, *plan, staging, recordingName);
}

FiledRecord PlaceStaged(const FilingContext& ctx, const std::string& stagingPath,
                        const std::string& recordingName, const std::string& lineName) {
    const auto plan = PlanName(recordingName, lineName);
    if (!plan) return {};
    FilingContext plain = ctx;
    plain.staged = nullptr;
    const Filer again(plain);
    return PlaceAndDelete(again, plain, *plan, stagingPath, recordingName);
}

std::optional<FiledRecord> FindPlaced(const FilingContext& ctx, const std::string& recordingName,
                                      const std::string& lineName, std::uint64_t device, std::uint64_t inode) {
    const auto plan = PlanName(recordingName, lineName);
    if (!plan) return std::nullopt;
    for (int shift = 0; shift <= std::max(ctx.maxShiftSeconds, 0); ++shift) {
        const auto c = CandidateAt(ctx, *plan, shift);
        if (!c) break;
        struct stat st {};
        if (::lstat(c->path.c_str(), &st) != 0) continue;
        if (static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode)
            continue;
        FiledRecord out;
        out.outcome = FilingOutcome::Filed;
        out.path = c->path;
        out.day = c->day;
        out.timeText = c->timeText;
        out.start = c->start;
        out.shiftSeconds = c->shift;
        return out;
    }
    return std::nullopt;
}

FiledRecord ConvertRecording(const FilingContext& ctx, bool muLaw, bool isKM, const acm::WaveFormat& target,
                             const std::string& recordingName, const std::string& lineName,
                             const std::string& tailText) {
    const Filer filer(ctx);
    FiledRecord out;
    const auto plan = PlanName(recordingName, lineName);
    if (!plan) {
        filer.Log(" Ошибка 111");
        return out;
    }
    const std::string source = Join(ctx.tempDataFolder, recordingName);
    const std::string staging = StagingPathOf(ctx.archiveRoot, recordingName);
    auto dropStaging = [&] {
        if (::unlink(staging.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) filer.Log(" Ошибка 15");
    };

    Conversion conversion(filer, muLaw, isKM, target);
    const auto result = conversion.Run(source, staging, shared::RecordTailFileForm(tailText));
    if (result == Conversion::Result::Done) return PlaceAndDelete(filer, ctx, *plan, staging, recordingName);
    dropStaging();
    if (result == Conversion::Result::Stopped || filer.Stopping()) {
        out.outcome = FilingOutcome::Stopped;
        return out;
    }
    if (result == Conversion::Result::Failed) filer.Log(std::string(" Ошибка ") + conversion.Stage());
    // Never silence, never a lost recording: the record goes in as recorded.
    out = MoveWithoutConversion(ctx, recordingName, lineName, tailText);
    if (out.outcome == FilingOutcome::Filed) out.outcome = FilingOutcome::FiledUnconverted;
    return out;
}

}  // namespace manager
