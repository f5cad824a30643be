// A feed of the files that another program writes into one folder (not its
// subfolders). Run() hands the name of each file whose content is complete
// (closed after writing, or renamed into the folder) to a callback, in the
// order the changes happened:
//  - the files already there when the watch begins, and again after the
//    kernel lost changes (an overflow), oldest first;
//  - with `everyWrite`, also every write to a file its writer keeps open;
//  - with `pollMs`, the folder is also listed that often and each file whose
//    size, time or identity changed and then stayed so for one interval is
//    handed on (for folders whose changes are not notified, such as network
//    shares);
//  - a folder that cannot be watched (missing, no access, deleted or moved
//    away while watched) is tried again every `retryMs`.
// A name may be handed on more than once; readers take what is there.
//
// ReadOutside/OutsideFile read such files safely: regular files only, never
// through a link, never waiting on a FIFO or device, at most the bytes asked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DirWatcher.h"

namespace platform {

struct FolderFeedOptions {
    bool listAtStart = true;       // hand on the files there when the watch begins
    bool everyWrite = false;       // also writes to files that stay open
    std::uint32_t pollMs = 0;      // 0: no listing besides the notifications
    std::uint32_t retryMs = 1000;  // a folder that cannot be watched is tried again
};

class FolderFeed {
  public:
    using Sink = std::function<void(const std::string& name)>;
    // Told once per outage why the folder cannot be watched (empty text: it
    // can be watched again).
    using Trouble = std::function<void(const std::string& why)>;

    explicit FolderFeed(std::string folder, FolderFeedOptions options = {}, Clock& clock = RealClock());
    FolderFeed(const FolderFeed&) = delete;
    FolderFeed& operator=(const FolderFeed&) = delete;

    // Hands names to `sink` on the calling thread until `stop` is requested.
    void Run(std::stop_token stop, const Sink& sink, const Trouble& trouble = {});
    // Makes a running Run() wake and list the folder. Safe from any thread.
    void Rescan();

    const std::string& Folder() const { return folder_; }
    // True while the folder is watched (from before the start listing).
    bool Watching() const { return watching_; }

    // Regular files of `folder` (links, folders, FIFOs, devices left out),
    // oldest first; files of one time by name.
    static std::vector<std::string> ListOldestFirst(const std::string& folder);

  private:
    struct Seen {
        std::int64_t mtimeNs = 0;
        std::uint64_t size = 0;
        ino_t inode = 0;
        bool handed = false;
        static Seen Of(const struct stat& st, bool handed);
        bool operator==(const Seen& o) const {
            return mtimeNs == o.mtimeNs && size == o.size && inode == o.inode;
        }
    };
    void ListAll(const Sink& sink);
    void Poll(const Sink& sink);
    void Note(const std::string& name);

    std::string folder_;
    FolderFeedOptions options_;
    Clock& clock_;
    std::map<std::string, Seen> seen_;  // for the poll
    std::atomic<bool> watching_{false};

    std::mutex m_;  // guards the two below
    DirWatcher* watcher_ = nullptr;
    bool rescan_ = false;
};

// A file of another program, opened for reading without following a link
// and without waiting (a FIFO or device is refused, not read).
class OutsideFile {
  public:
    enum class Status {
        Ok,
        Missing,     // no such file
        NotRegular,  // a link, folder, FIFO, device, socket
        Unreadable,  // there, but it cannot be opened or examined
    };

    // `name` is one entry of `folder`: a name holding "/" is refused as
    // NotRegular, so nothing in a subfolder is read.
    OutsideFile(const std::string& folder, const std::string& name);
    ~OutsideFile();
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;

    Status status() const { return status_; }
    bool Ok() const { return status_ == Status::Ok; }
    // The size and identity when it was opened.
    std::uint64_t Size() const { return size_; }
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }
    // The size now (the writer may still append); the opening size when it
    // cannot be had.
    std::uint64_t CurrentSize() const;

    // Up to `length` bytes from `offset`: fewer where the file ends, nothing
    // on a read error.
    std::string ReadAt(std::uint64_t offset, std::size_t length) const;

  private:
    int fd_ = -1;
    Status status_ = Status::Unreadable;
    std::uint64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The first `maxBytes` of an outside file; nullopt (with the status) when
// it is not a readable regular file.
std::optional<std::string> ReadOutside(const std::string& folder, const std::string& name, std::size_t maxBytes,
                                       OutsideFile::Status* status = nullptr);

}  // namespace platform
