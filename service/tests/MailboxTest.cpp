// The command-file mailbox: which files it takes, what request each gives to
// which reader (or Ethernet VoIP unit), what it refuses and logs, and the
// acceptance window of new Ethernet VoIP units.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Worker.h"
#include "service/KVOWriteThread.h"
#include "service/UsbReader.h"
#include "service/tests/UnitsFixture.h"

namespace fs = std::filesystem;
using service::ConfigRequests;
using units_test::Eventually;
using units_test::UnitsFixture;

namespace {

std::string Bytes(std::size_t n, int seed) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
    return s;
}

class Mailbox : public UnitsFixture {
  protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        const struct {
            service::UsbFamily family;
            const char* serial;
        } readers[] = {{service::UsbFamily::KTS, "VARNET_KT1S0001"},
                       {service::UsbFamily::KSS, "VARNET_KS1S0002"},
                       {service::UsbFamily::KM4, "VARNET_KM400003"},
                       {service::UsbFamily::KVO, "VARNET_KVO00004"}};
        std::lock_guard lock(hub_->readerListMutex);
        for (const auto& r : readers) {
            readers_.push_back(std::make_unique<service::UsbReader>(*hub_, r.family, r.serial));
            auto* list = r.family == service::UsbFamily::KTS   ? &hub_->ktsThreads
                         : r.family == service::UsbFamily::KSS ? &hub_->kssThreads
                         : r.family == service::UsbFamily::KM4 ? &hub_->km4Threads
                                                               : &hub_->kvoThreads;
            list->push_back(readers_.back().get());
        }
        hub_->kvomUnits.push_back({"VARNET_K1O00005"});
    }
    void TearDown() override {
        {
            std::lock_guard lock(hub_->readerListMutex);
            for (auto* list : {&hub_->ktsThreads, &hub_->kssThreads, &hub_->km4Threads, &hub_->kvoThreads})
                list->clear();
        }
        readers_.clear();
        UnitsFixture::TearDown();
    }
    ConfigRequests& RequestsOf(const std::string& serial) {
        if (serial == "VARNET_K1O00005") return *hub_->kvomUnits[0].requests;
        for (auto& r : readers_)
            if (r->serial == serial) return r->requests;
        throw std::runtime_error("no reader " + serial);
    }
    fs::path InFolder(const std::string& name) { return root_ / "PKService" / name; }

    std::vector<std::unique_ptr<service::UsbReader>> readers_;
};

}  // namespace

TEST_F(Mailbox, FilesGiveRequestsToTheirUnitsOnly) {
    enum class Make { File, Fifo, Link, Folder };
    const struct {
        const char* name;
        Make make;
        std::size_t size;
        const char* serial;  // the unit that gets a request; "" none
        bool write;
        bool gone;
        const char* log;  // a piece of the logged line; "" none
    } cases[] = {
        {"stoprecVARNET_KT1S0001", Make::File, 49, "VARNET_KT1S0001", true, true, ""},
        {"stoprecVARNET_KT1S0001", Make::File, 48, "", false, true, "размер 48 байт вместо 49"},
        {"stoprecVARNET_KT1S0001", Make::File, 50, "", false, true, "размер 50 байт вместо 49"},
        {"stoprerVARNET_KT1S0001", Make::File, 15, "VARNET_KT1S0001", false, true, ""},
        {"stoprecVARNET_KS1S0002", Make::File, 49, "VARNET_KS1S0002", true, true, ""},
        {"stoprerVARNET_KS1S0002", Make::File, 15, "VARNET_KS1S0002", false, true, ""},
        {"stoprecVARNET_KM400003", Make::File, 49, "VARNET_KM400003", true, true, ""},
        {"stoprerVARNET_KM400003", Make::File, 0, "VARNET_KM400003", false, true, ""},
        {"stoprecVARNET_KVO00004", Make::File, 253, "VARNET_KVO00004", true, true, ""},
        {"stoprecVARNET_KVO00004", Make::File, 49, "", false, true, "размер 49 байт вместо 253"},
        {"stoprerVARNET_KVO00004", Make::File, 15, "VARNET_KVO00004", false, true, ""},
        {"stoprecVARNET_K1O00005", Make::File, 52, "VARNET_K1O00005", true, true, ""},
        {"stoprecVARNET_K1O00005", Make::File, 253, "", false, true, "размер 253 байт вместо 52"},
        {"stoprerVARNET_K1O00005", Make::File, 15, "VARNET_K1O00005", false, true, ""},
        {"stoprecVARNET_KT1S0009", Make::File, 49, "", false, true, "не выполнена: устройство не работает"},
        {"stoprecVARNET_KX100001", Make::File, 49, "", false, true, "неизвестная команда"},
        {"stopredVARNET_KT1S0001", Make::File, 49, "", false, true, "неизвестная команда"},
        {"stopreaVARNET_KT1S0001", Make::File, 1, "", false, true, "неизвестная команда"},
        {"stoprecVARNET_KT1S000", Make::File, 49, "", false, false, ""},
        {"stoprecVARNET_KT1S00011", Make::File, 49, "", false, false, ""},
        {"stoprecVARNET_KT1S0001", Make::Fifo, 0, "", false, true, "не обычный файл"},
        {"stoprecVARNET_KT1S0001", Make::Link, 49, "", false, true, "не обычный файл"},
        {"stoprecVARNET_KT1S0001", Make::Folder, 0, "", false, false, ""},
    };
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
        const fs::path path = InFolder(c.name);
        const std::string content = Bytes(c.size, ++seed);
        const fs::path target = root_ / "linked-command";
        switch (c.make) {
            case Make::File:
                Write(fs::path("PKService") / c.name, content);
                break;
            case Make::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Make::Link:
                Write("linked-command", content);
                fs::create_symlink(target, path);
                break;
            case Make::Folder:
                fs::create_directories(path);
                break;
        }
        const auto logBefore = Log().size();
        service::KVOWriteThread::HandleCommandFile(*hub_, c.name);

        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.gone);
        const std::string logged = Log().substr(logBefore);
        if (*c.log)
            EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
        else
            EXPECT_EQ(logged, "");
        for (const char* serial :
             {"VARNET_KT1S0001", "VARNET_KS1S0002", "VARNET_KM400003", "VARNET_KVO00004", "VARNET_K1O00005"}) {
            const auto taken = RequestsOf(serial).Take();
            if (serial != std::string(c.serial)) {
                EXPECT_FALSE(taken.write || taken.read) << serial << " got a request";
                continue;
            }
            EXPECT_EQ(taken.write, c.write) << serial;
            EXPECT_EQ(taken.read, !c.write) << serial;
            if (c.write) {
                EXPECT_EQ(std::string(taken.command.begin(), taken.command.end()), content);
            }
        }
        if (c.make == Make::Link) {
            EXPECT_EQ(platform::ReadFile(target.string()), content) << "the link's target is left alone";
            fs::remove(target);
        }
        fs::remove_all(path);
    }
}

TEST_F(Mailbox, RequestsStayWithTheirUnit) {
    // A command for one unit, then a read-back for it, then a command for
    // another: each unit keeps its own.
    Write("PKService/stoprecVARNET_KT1S0001", Bytes(49, 1));
    service::KVOWriteThread::HandleCommandFile(*hub_, "stoprecVARNET_KT1S0001");
    Write("PKService/stoprerVARNET_KT1S0001", Bytes(15, 2));
    service::KVOWriteThread::HandleCommandFile(*hub_, "stoprerVARNET_KT1S0001");
    Write("PKService/stoprecVARNET_KS1S0002", Bytes(49, 3));
    service::KVOWriteThread::HandleCommandFile(*hub_, "stoprecVARNET_KS1S0002");
    const auto a = RequestsOf("VARNET_KT1S0001").Take();
    EXPECT_TRUE(a.write && a.read);
    EXPECT_EQ(std::string(a.command.begin(), a.command.end()), Bytes(49, 1));
    const auto b = RequestsOf("VARNET_KS1S0002").Take();
    EXPECT_EQ(std::string(b.command.begin(), b.command.end()), Bytes(49, 3));
    // A reader that leaves takes no more; the file is still deleted.
    RequestsOf("VARNET_KT1S0001").Close();
    Write("PKService/stoprerVARNET_KT1S0001", "x");
    service::KVOWriteThread::HandleCommandFile(*hub_, "stoprerVARNET_KT1S0001");
    EXPECT_FALSE(RequestsOf("VARNET_KT1S0001").Pending());
    EXPECT_FALSE(Exists("PKService/stoprerVARNET_KT1S0001"));
    EXPECT_NE(Log().find("VARNET_KT1S0001 - Команда stoprerVARNET_KT1S0001 не выполнена"), std::string::npos);
}

TEST_F(Mailbox, ThreadTakesCompleteFilesAndKeepsTheAcceptanceWindow) {
    // A file that was there before the mailbox started is found by its first look.
    Write("PKService/stoprecVARNET_KS1S0002", Bytes(49, 4));
    platform::Worker mailbox("KVOWriteThread",
                             [&](std::stop_token st) { service::KVOWriteThread::Execute(*hub_, st); });
    ASSERT_TRUE(Eventually([&] { return !Exists("PKService/stoprecVARNET_KS1S0002"); }));
    EXPECT_TRUE(RequestsOf("VARNET_KS1S0002").Take().write);

    // Written in place, or moved into the folder whole.
    Write("PKService/stoprerVARNET_KT1S0001", Bytes(15, 5));
    Write("stoprecVARNET_KM400003", Bytes(49, 6));
    fs::rename(root_ / "stoprecVARNET_KM400003", InFolder("stoprecVARNET_KM400003"));
    ASSERT_TRUE(Eventually([&] { return RequestsOf("VARNET_KT1S0001").Pending() && RequestsOf("VARNET_KM400003").Pending(); }));
    EXPECT_EQ(RequestsOf("VARNET_KM400003").Take().command.size(), 49u);

    // "stoprea": 15 s from the file; a second file 10 s later moves the end
    // to 15 s after it.
    Write("PKService/stopreaVARNET_K1O00000", "\x01");
    ASSERT_TRUE(Eventually([&] { return hub_->addMode.load(); }));
    clock_.Advance(10000);
    Write("PKService/stopreaVARNET_K1O00000", "\x01");
    ASSERT_TRUE(Eventually([&] { return !Exists("PKService/stopreaVARNET_K1O00000"); }));
    clock_.Advance(6000);
    EXPECT_TRUE(hub_->AcceptWindowOpen());
    clock_.Advance(9000);
    EXPECT_TRUE(Eventually([&] { return !hub_->addMode.load(); })) << "closed 15 s after the second file";
    mailbox.Stop();
}
