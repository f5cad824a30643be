#include "server/web/Mp3Cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace server::web {

CachedMp3::~CachedMp3() {
    if (fd_ >= 0) ::close(fd_);
}

Mp3Cache::Mp3Cache(Mp3CacheSettings settings, Converter convert)
    : settings_(std::move(settings)), convert_(std::move(convert)) {
    std::error_code ec;
    std::filesystem::create_directories(settings_.folder, ec);
    // Files of an earlier run are not trusted: the cache starts empty.
    for (const auto& e : std::filesystem::directory_iterator(settings_.folder, ec)) {
        const auto name = e.path().filename().string();
        if (e.is_regular_file(ec) && !e.is_symlink(ec) &&
            (name.ends_with(".mp3") || name.ends_with(".part")))
            std::filesystem::remove(e.path(), ec);
    }
}

Mp3Cache::~Mp3Cache() {
    std::lock_guard lock(mutex_);
    for (const auto& [key, e] : entries_)
        if (!e->converting) ::unlink(e->file.c_str());
}

std::uint64_t Mp3Cache::Conversions() const {
    std::lock_guard lock(mutex_);
    return conversions_;
}

std::uint64_t Mp3Cache::CachedBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void Mp3Cache::DropLocked(const std::string& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    const auto& e = it->second;
    if (e->mp3) {
        bytes_ -= e->mp3->Size();
        ::unlink(e->file.c_str());  // holders keep reading through their descriptor
    }
    lru_.erase(e->lru);
    entries_.erase(it);
}

void Mp3Cache::EvictLocked(const std::string& keep) {
    for (auto it = lru_.end(); bytes_ > settings_.limitBytes && it != lru_.begin();) {
        --it;
        const auto& e = entries_.at(*it);
        if (*it == keep || e->converting) continue;
        const std::string key = *it;
        it = std::next(it);  // stays valid: only the dropped node goes
        DropLocked(key);
    }
}

Mp3Cache::Lookup Mp3Cache::Get(const std::filesystem::path& wav, std::stop_token stop) {
    Lookup result;
    struct stat st {};
    if (::lstat(wav.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.outcome.result = Mp3Result::kNotWave;
        result.outcome.error = "no regular file";
        return result;
    }
    const Identity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    const std::string key = wav.string();

    std::unique_lock lock(mutex_);
    for (;;) {
        const auto it = entries_.find(key);
        if (it == entries_.end()) break;
        auto e = it->second;
        if (!(e->id == id)) {
            if (e->converting) {  // an older version is being converted: let it finish, then replace it
                if (!changed_.wait(lock, stop, [&] { return !e->converting; })) {
                    result.outcome.result = Mp3Result::kStopped;
                    return result;
                }
                continue;
            }
            DropLocked(key);
            break;
        }
        if (e->converting && !changed_.wait(lock, stop, [&] { return !e->converting; })) {
            result.outcome.result = Mp3Result::kStopped;
            return result;
        }
        if (e->failed) {  // the conversion that was waited for failed: the next request tries again
            result.outcome = e->outcome;
            if (entries_.count(key) && entries_[key] == e) DropLocked(key);
            return result;
        }
        lru_.splice(lru_.begin(), lru_, e->lru);
        result.mp3 = e->mp3;
        result.outcome.result = Mp3Result::kDone;
        result.outcome.mp3Bytes = e->mp3->Size();
        return result;
    }

    auto e = std::make_shared<Entry>();
    e->id = id;
    const auto n = ++serial_;
    e->file = settings_.folder / (std::to_string(n) + ".mp3");
    lru_.push_front(key);
    e->lru = lru_.begin();
    entries_[key] = e;
    ++conversions_;
    lock.unlock();

    // The conversion runs without the lock; other requests for this record wait.
    std::string partName = std::to_string(n);
    partName.insert(0, 1, '.');
    partName += ".part";
    const auto part = settings_.folder / partName;
    Mp3Outcome outcome;
    std::shared_ptr<const CachedMp3> mp3;
    const int out = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        outcome.result = Mp3Result::kWriteFailed;
        outcome.error = std::strerror(errno);
    } else {
        outcome = convert_(wav, out, stop);
        if (outcome.result == Mp3Result::kDone && ::rename(part.c_str(), e->file.c_str()) == 0) {
            mp3 = std::make_shared<const CachedMp3>(out, outcome.mp3Bytes);
        } else {
            if (outcome.result == Mp3Result::kDone) {
                outcome.result = Mp3Result::kWriteFailed;
                outcome.error = std::strerror(errno);
            }
            ::close(out);
            ::unlink(part.c_str());
        }
    }

    lock.lock();
    e->converting = false;
    e->outcome = outcome;
    if (mp3) {
        e->mp3 = mp3;
        bytes_ += mp3->Size();
        EvictLocked(key);
    } else {
        e->failed = true;
        if (entries_.count(key) && entries_[key] == e) DropLocked(key);
    }
    changed_.notify_all();
    result.mp3 = mp3;
    result.outcome = outcome;
    return result;
}

}  // namespace server::web
