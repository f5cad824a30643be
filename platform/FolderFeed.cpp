#include "platform/FolderFeed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace platform {
namespace {

std::int64_t MtimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct Listed {
    std::string name;
    struct stat st;
};

std::vector<Listed> ListRegular(const std::string& folder) {
    std::vector<Listed> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({e->d_name, st});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
        return std::tuple(MtimeNs(a.st), a.name) < std::tuple(MtimeNs(b.st), b.name);
    });
    return out;
}

}  // namespace

FolderFeed::Seen FolderFeed::Seen::Of(const struct stat& st, bool handed) {
    return {MtimeNs(st), static_cast<std::uint64_t>(st.st_size), st.st_ino, handed};
}

FolderFeed::FolderFeed(std::string folder, FolderFeedOptions options, Clock& clock)
    : folder_(std::move(folder)), options_(options), clock_(clock) {}

std::vector<std::string> FolderFeed::ListOldestFirst(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : ListRegular(folder)) names.push_back(std::move(e.name));
    return names;
}

void FolderFeed::Rescan() {
    std::lock_guard lock(m_);
    rescan_ = true;
    if (watcher_) watcher_->Wake();
}

void FolderFeed::Note(const std::string& name) {
    if (!options_.pollMs) return;
    struct stat st {};
    if (::fstatat(AT_FDCWD, (folder_ + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        seen_.erase(name);
        return;
    }
    seen_[name] = Seen::Of(st, true);
}

void FolderFeed::ListAll(const Sink& sink) {
    for (const auto& e : ListRegular(folder_)) {
        if (sink) sink(e.name);
        if (options_.pollMs)
            seen_[e.name] = Seen::Of(e.st, true);
    }
}

void FolderFeed::Poll(const Sink& sink) {
    std::map<std::string, Seen> now;
    for (const auto& e : ListRegular(folder_)) {
        Seen s = Seen::Of(e.st, false);
        const auto it = seen_.find(e.name);
        if (it != seen_.end() && it->second == s) {
            // Unchanged for one interval: complete, handed on once.
            s.handed = true;
            if (!it->second.handed) sink(e.name);
        }
        now.emplace(e.name, s);
    }
    seen_ = std::move(now);
}

void FolderFeed::Run(std::stop_token stop, const Sink& sink, const Trouble& trouble) {
    unsigned events = kDirWritten | kDirRenamedTo;
    if (options_.everyWrite) events |= kDirModified;
    const int waitMs = options_.pollMs ? static_cast<int>(options_.pollMs) : -1;
    bool first = true;
    bool troubled = false;
    while (!stop.stop_requested()) {
        DirWatcher watcher(folder_, events);
        if (!watcher.Ok()) {
            if (!troubled && trouble) trouble(watcher.Error());
            troubled = true;
            if (options_.pollMs) Poll(sink);
            const std::uint32_t retry = options_.pollMs ? std::min(options_.pollMs, options_.retryMs)
                                                        : options_.retryMs;
            if (!clock_.SleepFor(std::max<std::uint32_t>(retry, 1), stop)) break;
            continue;
        }
        if (troubled && trouble) trouble({});
        troubled = false;
        {
            std::lock_guard lock(m_);
            watcher_ = &watcher;
            rescan_ = false;
        }
        watching_ = true;
        // The watch is in place before the listing, so nothing written
        // meanwhile is missed.
        if (first && !options_.listAtStart)
            ListAll({});
        else
            ListAll(sink);
        first = false;

        bool lost = false;
        while (!lost && !stop.stop_requested()) {
            const auto changes = watcher.Wait(stop, waitMs);
            bool again;
            {
                std::lock_guard lock(m_);
                again = rescan_;
                rescan_ = false;
            }
            std::string last;  // one name written many times in a row is handed on once
            for (const auto& c : changes) {
                if (stop.stop_requested()) break;
                if (c.kind == DirChangeKind::Overflow) {
                    again = true;
                } else if (c.kind == DirChangeKind::Lost) {
                    lost = true;
                } else if (c.name != last && !c.name.empty()) {
                    last = c.name;
                    sink(c.name);
                    Note(c.name);
                }
            }
            if (stop.stop_requested()) break;
            if (again) {
                ListAll(sink);
            } else if (changes.empty() && options_.pollMs) {
                Poll(sink);
            }
        }
        {
            std::lock_guard lock(m_);
            watcher_ = nullptr;
        }
        watching_ = false;
        if (lost && !stop.stop_requested()) {
            if (trouble) trouble("the folder " + folder_ + " was deleted or moved");
            troubled = true;
            if (!clock_.SleepFor(std::max<std::uint32_t>(options_.retryMs, 1), stop)) break;
        }
    }
}

OutsideFile::OutsideFile(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        status_ = Status::NotRegular;
        return;
    }
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        status_ = errno == ENOENT ? Status::Missing : Status::Unreadable;
        return;
    }
    // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused
    // below before any read.
    fd_ = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openErrno = errno;
    ::close(dfd);
    if (fd_ < 0) {
        if (openErrno == ENOENT) {
            status_ = Status::Missing;
        } else if (openErrno == ELOOP || openErrno == ENXIO || openErrno == ENODEV) {
            status_ = Status::NotRegular;  // a link, or a device or socket that cannot be opened
        } else {
            struct stat st {};
            status_ = (::fstatat(AT_FDCWD, (folder + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       !S_ISREG(st.st_mode))
                          ? Status::NotRegular
                          : Status::Unreadable;
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        status_ = Status::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        status_ = Status::NotRegular;
    } else {
        status_ = Status::Ok;
        size_ = static_cast<std::uint64_t>(st.st_size);
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return;
    }
    ::close(fd_);
    fd_ = -1;
}

OutsideFile::~OutsideFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t OutsideFile::CurrentSize() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return size_;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string OutsideFile::ReadAt(std::uint64_t offset, std::size_t length) const {
    std::string out;
    if (fd_ < 0 || length == 0) return out;
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

std::optional<std::string> ReadOutside(const std::string& folder, const std::string& name, std::size_t maxBytes,
                                       OutsideFile::Status* status) {
    OutsideFile file(folder, name);
    if (status) *status = file.status();
    if (!file.Ok()) return std::nullopt;
    return file.ReadAt(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), maxBytes)));
}

}  // namespace platform
