#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/FolderFeed.h"
#include "platform/Worker.h"
#include "platform/tests/Wait.h"

using namespace platform;
namespace fs = std::filesystem;
using testing_support::Eventually;

namespace {

class FolderFeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pkfeed-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
    }
    void TearDown() override {
        feed_.Stop();
        fs::remove_all(dir_);
    }

    std::string Folder() const { return (dir_ / "in").string(); }
    fs::path In(const std::string& name) const { return dir_ / "in" / name; }
    static void Write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static void SetTime(const fs::path& p, long seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    void Start(FolderFeedOptions options, std::string folder = {}) {
        feedObject_ = std::make_unique<FolderFeed>(folder.empty() ? Folder() : folder, options);
        feed_.Start("feed", [this](std::stop_token st) {
            feedObject_->Run(
                st,
                [this](const std::string& name) {
                    std::lock_guard lock(m_);
                    names_.push_back(name);
                },
                [this](const std::string& why) {
                    std::lock_guard lock(m_);
                    troubles_.push_back(why);
                });
        });
        if (folder.empty()) {
            ASSERT_TRUE(Eventually([&] { return feedObject_->Watching(); }));
        }
    }
    std::vector<std::string> Names() {
        std::lock_guard lock(m_);
        return names_;
    }
    bool Has(const std::string& name) {
        const auto n = Names();
        return std::find(n.begin(), n.end(), name) != n.end();
    }
    // A marker file written after the steps: once it is handed on, every
    // earlier change has been.
    bool Settled(const std::string& marker = "zz-mark") {
        Write(In(marker), "m");
        return Eventually([&] { return Has(marker); });
    }
    std::vector<std::string> Troubles() {
        std::lock_guard lock(m_);
        return troubles_;
    }

    fs::path dir_;
    std::unique_ptr<FolderFeed> feedObject_;
    Worker feed_;
    std::mutex m_;
    std::mutex gate_;
    std::vector<std::string> names_;
    std::vector<std::string> troubles_;
};

}  // namespace

TEST_F(FolderFeedTest, HandsOnTheFilesThereAtStartOldestFirst) {
    Write(In("new"), "1");
    Write(In("old"), "2");
    Write(In("b-same"), "3");
    Write(In("a-same"), "4");
    SetTime(In("new"), 3000);
    SetTime(In("old"), 1000);
    SetTime(In("b-same"), 2000);
    SetTime(In("a-same"), 2000);
    fs::create_directory(In("sub"));
    Write(In("sub") / "deep", "x");
    fs::create_symlink(In("old"), In("link"));
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);

    const std::vector<std::string> expected{"old", "a-same", "b-same", "new"};
    EXPECT_EQ(FolderFeed::ListOldestFirst(Folder()), expected);
    Start({});
    ASSERT_TRUE(Settled());
    auto names = Names();
    names.pop_back();
    EXPECT_EQ(names, expected);
}

TEST_F(FolderFeedTest, WithoutTheStartListingOnlyNewFilesComeAndOnlyWhenComplete) {
    Write(In("before"), "x");
    FolderFeedOptions options;
    options.listAtStart = false;
    Start(options);
    ASSERT_TRUE(Settled("mark1"));

    const int fd = ::open(In("open").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "half", 4), 4);
    Write(dir_ / "outside", "whole");
    fs::rename(dir_ / "outside", In("renamed"));
    ASSERT_TRUE(Settled("mark2"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"mark1", "renamed", "mark2"}));

    ::close(fd);
    ASSERT_TRUE(Eventually([&] { return Has("open"); }));
    EXPECT_FALSE(Has("before"));
}

TEST_F(FolderFeedTest, EveryWriteHandsOnFilesThatStayOpen) {
    FolderFeedOptions options;
    options.everyWrite = true;
    options.listAtStart = false;
    Start(options);
    const int fd = ::open(In("held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "one", 3), 3);
    EXPECT_TRUE(Eventually([&] { return Has("held"); }));
    ::close(fd);
}

TEST_F(FolderFeedTest, PollFindsFilesThatNoNotificationAnnounces) {
    FolderFeedOptions options;
    options.pollMs = 20;
    options.listAtStart = false;
    Start(options);
    // Written and kept open: no notification of these kinds comes, so only
    // the poll can find it, once it has stopped changing.
    const int fd = ::open(In("held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first", 5), 5);
    ASSERT_TRUE(Eventually([&] { return Has("held"); }));
    const auto count = [&] {
        const auto names = Names();
        return std::count(names.begin(), names.end(), std::string("held"));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(), 1) << "handed on once";
    ASSERT_EQ(::write(fd, "more", 4), 4);
    EXPECT_TRUE(Eventually([&] { return count() == 2; }));
    ::close(fd);
}

TEST_F(FolderFeedTest, AFolderThatCannotBeWatchedIsTriedAgain) {
    FolderFeedOptions options;
    options.retryMs = 10;
    Start(options, (dir_ / "later").string());
    ASSERT_TRUE(Eventually([&] { return Troubles().size() == 1; }));
    fs::create_directory(dir_ / "later");
    Write(dir_ / "later" / "waiting", "x");
    ASSERT_TRUE(Eventually([&] { return Has("waiting"); }));
    Write(dir_ / "later" / "next", "x");
    ASSERT_TRUE(Eventually([&] { return Has("next"); }));
    EXPECT_EQ(Troubles().size(), 2u);
    EXPECT_TRUE(Troubles().back().empty()) << "watched again";

    // Moved away while watched, then back: watched once more.
    fs::rename(dir_ / "later", dir_ / "away");
    ASSERT_TRUE(Eventually([&] { return Troubles().size() == 3; }));
    fs::rename(dir_ / "away", dir_ / "later");
    ASSERT_TRUE(Eventually([&] { return Troubles().size() == 4; }));
    Write(dir_ / "later" / "after", "x");
    EXPECT_TRUE(Eventually([&] { return Has("after"); }));
}

TEST_F(FolderFeedTest, ChangesLostInAnOverflowAreFoundByListing) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit > 200000) GTEST_SKIP() << "inotify queue limit unknown or very large";

    Write(In("quiet"), "there before the start");
    std::unique_lock held(gate_);
    FolderFeedOptions options;
    options.listAtStart = false;
    options.everyWrite = true;
    feedObject_ = std::make_unique<FolderFeed>(Folder(), options);
    feed_.Start("feed", [&](std::stop_token st) {
        feedObject_->Run(st, [&](const std::string& name) {
            std::lock_guard wait(gate_);  // the first name waits until the writes are done
            std::lock_guard lock(m_);
            names_.push_back(name);
        });
    });
    ASSERT_TRUE(Eventually([&] { return feedObject_->Watching(); }));
    const int a = ::open(In("a").c_str(), O_WRONLY | O_CREAT, 0600);
    const int b = ::open(In("b").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(::write(a, "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the feed now waits in the sink
    for (long i = 0; i < limit / 2 + 10; ++i) {
        ASSERT_EQ(::write(a, "x", 1), 1);
        ASSERT_EQ(::write(b, "x", 1), 1);
    }
    ::close(a);
    ::close(b);
    held.unlock();
    // Only a listing hands on the file that was there before the start.
    EXPECT_TRUE(Eventually([&] { return Has("quiet"); }));
}

TEST_F(FolderFeedTest, StopEndsTheWaitAndRescanListsAgain) {
    FolderFeedOptions options;
    options.listAtStart = false;
    Write(In("there"), "x");
    Start(options);
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(Has("there"));
    feedObject_->Rescan();
    EXPECT_TRUE(Eventually([&] { return Has("there"); }));
    feed_.Stop();  // returns only when Run has ended
    EXPECT_TRUE(feed_.Finished());
}

TEST_F(FolderFeedTest, OutsideFilesAreReadOnlyWhenRegularAndOnlyAsFarAsAsked) {
    Write(In("plain"), std::string(100000, 'p'));
    Write(In("short"), "abc");
    fs::create_symlink(In("plain"), In("link"));
    fs::create_directory(In("folder"));
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    Write(In("folder") / "inside", "x");
    using S = OutsideFile::Status;
    const struct {
        const char* name;
        std::size_t max;
        S status;
        std::size_t bytes;
    } cases[] = {
        {"plain", 200, S::Ok, 200},      {"short", 200, S::Ok, 3},           {"missing", 200, S::Missing, 0},
        {"link", 200, S::NotRegular, 0}, {"folder", 200, S::NotRegular, 0},  {"fifo", 200, S::NotRegular, 0},
        {"folder/inside", 200, S::NotRegular, 0}, {"..", 200, S::NotRegular, 0},
    };
    for (const auto& c : cases) {
        S status = S::Unreadable;
        const auto bytes = ReadOutside(Folder(), c.name, c.max, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(bytes.has_value(), c.status == S::Ok) << c.name;
        if (bytes) {
            EXPECT_EQ(bytes->size(), c.bytes) << c.name;
        }
    }
    S status = S::Ok;
    EXPECT_FALSE(ReadOutside((dir_ / "absent").string(), "plain", 10, &status));
    EXPECT_EQ(status, S::Missing);

    OutsideFile file(Folder(), "plain");
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.Size(), 100000u);
    EXPECT_EQ(file.ReadAt(99990, 50), std::string(10, 'p')) << "fewer where the file ends";
    EXPECT_EQ(file.ReadAt(200000, 5), "");
    std::ofstream(In("plain"), std::ios::app) << "tail";
    EXPECT_EQ(file.CurrentSize(), 100004u);
    EXPECT_EQ(file.ReadAt(100000, 4), "tail");
}
