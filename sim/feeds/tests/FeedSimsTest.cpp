// The billing and CTI simulators as programs: what they write, checked by an
// independent reader where one exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/FolderFeed.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "shared/BillexFiles.h"
#include "shared/CtiEventFile.h"
#include "sim/feeds/FeedScript.h"

namespace fs = std::filesystem;

namespace {

class FeedSims : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pkfeeds-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a program to its end (up to 20 s); its exit code, -1 when killed.
    static int RunToEnd(const std::string& program, const std::vector<std::string>& args) {
        const pid_t pid = platform::Spawn(program, args);
        if (pid <= 0) return -2;
        return WaitExit(pid, 20000);
    }
    static int WaitExit(pid_t pid, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Script(const std::string& text) {
        const std::string path = (dir_ / "script").string();
        EXPECT_TRUE(platform::WriteFileAtomic(path, text));
        return path;
    }
    // Output of a shell command.
    static std::string Output(const std::string& command) {
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }

    fs::path dir_;
};

}  // namespace

TEST(FeedScriptTest, StepsAreWordsWithQuotesAndComments) {
    std::string error;
    const auto steps = sim::ParseFeedScript("after 10\n\n# a comment\nraw cal1 \"two words \\\" q\" # tail\n", &error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[1].line, 4);
    EXPECT_EQ((*steps)[1].words, (std::vector<std::string>{"raw", "cal1", "two words \" q"}));
    EXPECT_FALSE(sim::ParseFeedScript("raw \"open", &error));
    EXPECT_EQ(error, "line 1: unclosed quote");
}

TEST_F(FeedSims, TheBillingTableIsReadTheSameByAnIndependentReader) {
    const std::string folder = (dir_ / "billex").string();
    fs::create_directories(folder);
    ASSERT_EQ(RunToEnd(PK_BILLEXSIM, {"--folder", folder, "--script", Script(R"(create 2
append 101 201 89161234567 out
append 102 202 84950000000 in 74951112233
endmark off
half 103 203 8800 out 60
finish
pbx 12 205 89160000000
exit
)")}),
              0);
    const auto bytes = platform::ReadFile(folder + "/Calls.dbf");
    ASSERT_TRUE(bytes);
    const auto header = shared::ParseDbfHeader(*bytes);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->recordCount, 5u);
    EXPECT_EQ(bytes->size(), header->headerLength + 5 * shared::kBillingRecordSize) << "no end mark after the last";
    const auto last = shared::ParseBillingRecord(
        std::string_view(*bytes).substr(shared::RecordOffset(*header, 3), shared::kBillingRecordSize));
    EXPECT_EQ(last.callerId, "74951112233");
    EXPECT_TRUE(last.incoming);
    const auto log = platform::ReadFile(folder + "/PbxCollect01.log").value_or("");
    EXPECT_EQ(shared::ParsePbxCollectTail(log), (shared::PbxCollectTail{"12", "205"}));

    if (Output("/usr/bin/python3 -c 'import dbfread' 2>&1 && echo ok").find("ok") == std::string::npos)
        GTEST_SKIP() << "python3-dbfread is not installed (scripts/setup installs it)";
    const std::string py =
        "import dbfread,sys\n"
        "t=dbfread.DBF(sys.argv[1],encoding='cp1251',char_decode_errors='strict')\n"
        "print(len(t.fields),t.header.recordlen)\n"
        "for r in t: print('|'.join([str(r['DATE']),r['CO'],r['EXT'],r['NUMBER'],r['DIR'],r['TIME'],r['CALLERID']]))\n";
    ASSERT_TRUE(platform::WriteFileAtomic((dir_ / "read.py").string(), py));
    const std::string out = Output("/usr/bin/python3 " + (dir_ / "read.py").string() + " " + folder + "/Calls.dbf 2>&1");
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], "15 150");
    EXPECT_EQ(lines[3], "2024-03-05|101|201|89161234567||00:03|") << out;
    EXPECT_EQ(lines[4], "2024-03-05|102|202|84950000000|*|00:04|74951112233") << out;
    EXPECT_EQ(lines[5].substr(0, 25), "2024-03-05|103|203|8800||") << out;
}

TEST_F(FeedSims, TheCtiSourceWritesEachEventIntoBothFoldersAndIdlesWithoutArguments) {
    const std::string root = (dir_ / "root").string() + "/";
    for (const char* f : {"PKService", "PKHttpServer"}) fs::create_directories(root + f);
    ASSERT_EQ(RunToEnd(PK_CTISIM, {"--root", root, "--script", Script(R"(incoming 7 12 101 8123
end 7
raw cal_bad x\x00y
sta s1
exit
)")}),
              0);
    const auto service = platform::FolderFeed::ListOldestFirst(root + "PKService");
    auto names = service;
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(platform::FolderFeed::ListOldestFirst(root + "PKHttpServer").size(), 6u);
    std::vector<std::string> kinds;
    for (const auto& n : names) {
        EXPECT_NE(n.size(), shared::kCommandFileNameLength) << n;
        EXPECT_EQ(platform::ReadFile(root + "PKService/" + n), platform::ReadFile(root + "PKHttpServer/" + n)) << n;
        if (n == "cal_bad") {
            EXPECT_EQ(platform::ReadFile(root + "PKService/" + n), std::string("x\0y", 3));
            continue;
        }
        const auto kind = shared::CtiKindOfName(n);
        const auto e = shared::ParseCtiEvent(kind, *platform::ReadFile(root + "PKService/" + n));
        ASSERT_TRUE(e) << n;
        kinds.push_back(std::string(shared::CtiNamePrefix(kind)) + " " + e->fields[0] + " " + e->fields[1]);
    }
    // Numbered names sort in the order written.
    EXPECT_EQ(kinds, (std::vector<std::string>{"cal CO12 7", "cal EXT101 7", "del EXT101 7", "del CO12 7",
                                               "sta s1 "}));

    // Started without arguments (as the console server starts it): idles
    // until SIGTERM, then ends at once.
    const pid_t pid = platform::Spawn(PK_CTISIM, {});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 5000), 0);
}
