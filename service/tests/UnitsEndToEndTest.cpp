// PKService and pkunitsim as they run: the service on a temporary root with
// PHONARK_USB=sim:<folder>, the simulator playing a timeline of units.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Process.h"
#include "service/tests/UnitsFixture.h"
#include "shared/RecordingName.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"

namespace fs = std::filesystem;
using shared::RegisterKind;
using units_test::Eventually;

namespace {

class EndToEnd : public units_test::ServiceRoot {
  protected:
    shared::RegisterFile Register(RegisterKind kind) {
        return shared::RegisterFile((root_ / "PKManager").string(), kind);
    }
    shared::RegisterRecord Record(RegisterKind kind, int i) { return *Register(kind).Read(i); }
    int Count(const std::string& what) {
        const std::string all = SimRecord();
        int n = 0;
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }
    static int EndWithTerm(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

};

}  // namespace

TEST_F(EndToEnd, UnitsFoundOpenedLostAndPowerCycled) {
    // Registered before: the KT unit in record 2, another KS unit in record 0.
    for (auto kind : {RegisterKind::KVO, RegisterKind::KM, RegisterKind::KT, RegisterKind::KS})
        ASSERT_TRUE(Register(kind).CreateIfMissing());
    auto put = [&](RegisterKind kind, int index, const std::string& serial) {
        const shared::FieldWrite f[] = {shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15),
                                        shared::FieldWrite::Char(shared::RegisterCommon::kOnlineMark, '+'),
                                        shared::FieldWrite::Byte(Register(kind).Layout().linkQuality, 7)};
        ASSERT_TRUE(Register(kind).Write(index, f, shared::Retry::Once()));
    };
    put(RegisterKind::KT, 2, "VARNET_KT100005");
    put(RegisterKind::KS, 0, "VARNET_KS100008");

    const std::string go = (root_ / "go").string();
    std::ofstream(sim_ / "timeline") << "unit VARNET_KM100001 km rate 32000\n"
                                        "unit VARNET_KT100005 kt rate 64000\n"
                                        "unit VARNET_KS100003 ks rate 16000\n"
                                        "plug VARNET_KM100001\n"
                                        "plug VARNET_KT100005\n"
                                        "wait open VARNET_KM100001\n"
                                        "wait open VARNET_KT100005\n"
                                        "after 1500\n"
                                        "plug VARNET_KS100003          # plugged later\n"
                                        "wait open VARNET_KS100003\n"
                                        "wait file " +
                                            go +
                                            "\n"
                                            "unplug VARNET_KM100001        # lost\n"
                                            "fault VARNET_KT100005 read-error   # fails while attached\n"
                                            "wait port VARNET_KT100005 enable\n"
                                            "wait open VARNET_KT100005 2\n";
    simulator_ =
        platform::Spawn(PK_UNITSIM, {"--folder", sim_.string(), "--script", (sim_ / "timeline").string()});
    ASSERT_GT(simulator_, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(sim_ / "ready"); }));

    ASSERT_GT(StartService(), 0);

    // The last unit opened and its link set up (the record notes each call as it comes).
    ASSERT_TRUE(Eventually(
        [&] {
            return Count("VARNET_KS100003 open") == 1 && Count("timeouts 1000 0") >= 3 && Count("baud 460800") >= 3;
        },
        20000))
        << SimRecord();
    // Registered and on line: the new KM unit in the first free record, the
    // known KT unit in its own, the KS unit beside the one not attached.
    const auto km = Record(RegisterKind::KM, 0);
    EXPECT_EQ(km.TrimmedSerial(), "VARNET_KM100001");
    EXPECT_EQ(km.OnlineMark(), '+');
    EXPECT_EQ(km.LinkQuality(), 100);
    EXPECT_EQ(Record(RegisterKind::KT, 2).OnlineMark(), '+');
    EXPECT_EQ(Record(RegisterKind::KT, 2).LinkQuality(), 100);
    EXPECT_EQ(Record(RegisterKind::KT, 0).TrimmedSerial(), "") << "no second record for a known unit";
    EXPECT_EQ(Record(RegisterKind::KS, 0).OnlineMark(), '-') << "start-up mark";
    EXPECT_EQ(Record(RegisterKind::KS, 1).TrimmedSerial(), "VARNET_KS100003");
    EXPECT_EQ(Record(RegisterKind::KS, 1).MeasureRequest(), '-');
    EXPECT_TRUE(fs::exists(root_ / "PKManager/new"));
    // Each unit got its family's link set-up.
    EXPECT_NE(SimRecord().find("VARNET_KT100005 open\n"), std::string::npos);
    EXPECT_EQ(Count("timeouts 1000 0"), 3);
    EXPECT_EQ(Count("baud 460800"), 3);

    // Recordings of the KM unit that no reader writes, a segment of it and
    // another unit's recording, placed after the start-up sweep.
    const fs::path temp = root_ / "PKManager/TempData";
    auto name = [](char state, const char* serial, const char* channel) {
        return shared::RecordingFileName{state, {2024, 3, 5, 9, 7, 2, 0}, serial, channel}.Make();
    };
    const std::string km1 = name('3', "VARNET_KM100001", "1"), km2 = name('3', "VARNET_KM100001", "4");
    const std::string segment = name('1', "VARNET_KM100001", "2"), ks = name('3', "VARNET_KS100003", "30");
    for (const auto& n : {km1, km2, segment, ks}) std::ofstream(temp / n) << "audio";
    platform::TouchFile(go);

    ASSERT_TRUE(Eventually([&] {
        return fs::exists(temp / shared::WithState(km1, '0')) &&
               fs::exists(temp / shared::WithState(km2, '0'));
    })) << Log();
    EXPECT_TRUE(fs::exists(temp / segment));
    EXPECT_TRUE(fs::exists(temp / ks));
    EXPECT_EQ(Record(RegisterKind::KM, 0).OnlineMark(), '-');

    // The KT unit failed while attached: its port is power-cycled and the
    // unit opened again.
    ASSERT_TRUE(Eventually([&] { return Count("VARNET_KT100005 open\n") == 2; }, 30000)) << SimRecord();
    ASSERT_TRUE(Eventually([&] {
        return Log().find("VARNET_KM100001 - Устройство отключено") != std::string::npos;
    })) << Log();
    EXPECT_EQ(Count("VARNET_KT100005 port disable"), 1);
    EXPECT_EQ(Count("VARNET_KT100005 port enable"), 1);
    EXPECT_EQ(Count("VARNET_KM100001 port"), 0) << "a unit that is gone is not power-cycled";
    EXPECT_LT(SimRecord().find("VARNET_KT100005 port disable"),
              SimRecord().find("VARNET_KT100005 port enable"));
    EXPECT_TRUE(fs::exists(root_ / "PKManager/noer1"));
    EXPECT_TRUE(fs::exists(root_ / "PKManager/noer2"));
    ASSERT_TRUE(Eventually([&] { return Record(RegisterKind::KT, 2).OnlineMark() == '+'; }));

    const std::string log = Log();
    const auto kmOpen = log.find("VARNET_KM100001 - Устройство KM открыто");
    const auto ktOpen = log.find("VARNET_KT100005 - Устройство KT открыто");
    const auto ksOpen = log.find("VARNET_KS100003 - Устройство KS открыто");
    ASSERT_NE(kmOpen, std::string::npos) << log;
    EXPECT_LT(kmOpen, ktOpen) << "openers in the device list's order";
    EXPECT_LT(ktOpen, ksOpen);
    EXPECT_NE(log.find("VARNET_KT100005 - Попытка перезагрузить usb порт..."), std::string::npos);
    EXPECT_LT(log.find("Попытка отключить usb порт...Успешно."),
              log.find("Попытка подключить usb порт...Успешно."));

    EXPECT_EQ(EndWithTerm(service_), 0);
    service_ = -1;
    EXPECT_TRUE(fs::exists(temp / shared::WithState(ks, '0'))) << "the stop hands unfinished recordings over";
    EXPECT_EQ(EndWithTerm(simulator_), 0) << "the timeline ran to its end\n" << SimRecord();
    simulator_ = -1;
}
