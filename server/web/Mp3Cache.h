// A private cache of the web player's MP3 files. Each archived recording is
// converted once for as long as it stays the same file (path, inode, size and
// modification time); concurrent requests for one recording share one
// conversion; the least recently used files are evicted when the cache grows
// past its limit. A file is served from an open descriptor, so an eviction
// (an unlink) never cuts a send in progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "server/web/WebMp3.h"

namespace server::web {

// One converted file, open for reading; the descriptor is closed when the
// last holder lets go.
class CachedMp3 {
  public:
    CachedMp3(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~CachedMp3();
    CachedMp3(const CachedMp3&) = delete;
    CachedMp3& operator=(const CachedMp3&) = delete;
    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }

  private:
    int fd_;
    std::uint64_t size_;
};

struct Mp3CacheSettings {
    std::filesystem::path folder;                    // private to the cache; emptied at start
    std::uint64_t limitBytes = 512ull * 1024 * 1024;  // total size of the cached files
};

class Mp3Cache {
  public:
    using Converter = std::function<Mp3Outcome(const std::filesystem::path& wav, int out, std::stop_token)>;

    explicit Mp3Cache(Mp3CacheSettings settings, Converter convert = ConvertWavToMp3);
    ~Mp3Cache();

    struct Lookup {
        std::shared_ptr<const CachedMp3> mp3;  // null on failure
        Mp3Outcome outcome;                    // the conversion's outcome (kDone when served from the cache)
    };
    // The MP3 of the recording at `wav`: from the cache, or converted now
    // (one conversion however many ask at once). A stop ends the wait and the
    // conversion; nothing of a failed or stopped conversion stays behind.
    Lookup Get(const std::filesystem::path& wav, std::stop_token stop = {});

    std::uint64_t Conversions() const;
    std::uint64_t CachedBytes() const;

  private:
    struct Identity {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity id;
        bool converting = true;
        bool failed = false;
        std::shared_ptr<const CachedMp3> mp3;
        Mp3Outcome outcome;
        std::filesystem::path file;
        std::list<std::string>::iterator lru;
    };

    void DropLocked(const std::string& key);
    void EvictLocked(const std::string& keep);

    const Mp3CacheSettings settings_;
    const Converter convert_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
    std::list<std::string> lru_;  // most recently used first
    std::uint64_t bytes_ = 0;
    std::uint64_t conversions_ = 0;
    std::uint64_t serial_ = 0;  // names the cache files
};

}  // namespace server::web
