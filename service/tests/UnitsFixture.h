// A PKService hub on a temporary root, talking to an in-process unit
// simulator, with a virtual clock for its own timing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/UsbSim.h"
#include "platform/tests/Wait.h"
#include "service/TForm1.h"
#include "service/tests/HubOnRoot.h"
#include "shared/RegisterFile.h"
#include "shared/Text.h"
#include "sim/KtStream.h"
#include "sim/UnitServer.h"

namespace units_test {

namespace fs = std::filesystem;

// The hub's threads read from the simulator in real time.
using testing_support::Eventually;

// The events of one unit in the simulator's record lines, without the times.
inline std::vector<std::string> EventsOf(const std::vector<std::string>& lines, const std::string& serial) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        const auto sp = line.find(' ');
        if (sp != std::string::npos && line.compare(sp + 1, serial.size() + 1, serial + " ") == 0)
            out.push_back(line.substr(sp + serial.size() + 2));
    }
    return out;
}

// Bytes as the simulator's record shows a write.
inline std::string HexOf(std::span<const std::uint8_t> bytes) {
    std::string out;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// The audio a KT-family recording holds of a simulated call of `callMs`
// with these tones: from the call's 33rd pair, when both counters have
// reached 0, to the idle pair before the 16383rd, which ends the call.
inline std::string KtCallAudio(std::size_t callMs, int leftHz = 1000, int rightHz = 800) {
    const auto left = sim::KtTone(leftHz), right = sim::KtTone(rightHz);
    std::string expected;
    for (std::size_t i = 32; i < callMs * 8; ++i) {
        expected.push_back(static_cast<char>(left[i % left.size()]));
        expected.push_back(static_cast<char>(right[i % right.size()]));
    }
    expected.append(2 * 16382, '\xd5');
    return expected;
}

// The real PKService on a temporary root, with the simulator's folder for
// a pkunitsim of the test's own.
class ServiceRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pke2e-" + tag);
        sim_ = fs::temp_directory_path() / ("pke2esim-" + tag);
        service_support::MakeServiceRoot(root_);
        fs::remove_all(sim_);
        fs::create_directories(sim_);
        fs::copy_file(PK_SERVICE, root_ / "PKService/PKService");
    }
    void TearDown() override {
        for (pid_t p : {service_, simulator_})
            if (p > 0) platform::EndProcess(p, 5000);
        fs::remove_all(root_);
        fs::remove_all(sim_);
    }
    std::string Log() {
        auto bytes = platform::ReadFile((root_ / "PKManager/PKService.log").string());
        return bytes ? shared::Cp1251ToUtf8(*bytes) : std::string();
    }
    std::string SimRecord() { return platform::ReadFile((sim_ / "record.log").string()).value_or(""); }
    // Starts the service on the root, reading the simulator's units.
    pid_t StartService() {
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        ::setenv("PHONARK_USB", ("sim:" + sim_.string()).c_str(), 1);
        service_ = platform::Spawn((root_ / "PKService/PKService").string());
        ::unsetenv("PHONARK_ROOT");
        ::unsetenv("PHONARK_USB");
        return service_;
    }

    fs::path root_, sim_;
    pid_t service_ = -1, simulator_ = -1;
};

class UnitsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string tag = std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("pkunits-" + tag);
        service_support::MakeServiceRoot(root_);
        server_ =
            std::make_unique<sim::UnitServer>((fs::temp_directory_path() / ("pkunitsim-" + tag)).string());
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        usb_ = std::make_unique<platform::SimUsbLibrary>(server_->Folder());
        ports_ = std::make_unique<platform::SimUsbPortControl>(server_->Folder());
        hub_ = std::make_unique<service::TForm1>(clock_, *usb_, *ports_);
        ::setenv("PHONARK_ROOT", root_.c_str(), 1);
        hub_->PrepareFolders();
        ::unsetenv("PHONARK_ROOT");
    }
    void TearDown() override {
        hub_.reset();
        server_->Stop();
        fs::remove_all(server_->Folder());
        fs::remove_all(root_);
    }

    void Unit(const std::string& serial, const std::string& family, bool plug = true) {
        sim::UnitSpec unitSpec;
        unitSpec.serial = serial;
        unitSpec.family = family;
        unitSpec.rate = 64000;
        ASSERT_TRUE(server_->AddUnit(unitSpec));
        if (plug) {
            ASSERT_TRUE(server_->Plug(serial));
        }
    }
    // What the simulator recorded for one unit, without the times.
    std::vector<std::string> Events(const std::string& serial) { return EventsOf(server_->RecordLines(), serial); }
    int Count(const std::string& serial, const std::string& event) {
        const auto e = Events(serial);
        return static_cast<int>(std::count(e.begin(), e.end(), event));
    }
    std::string Log() {
        auto bytes = platform::ReadFile((root_ / "PKManager/PKService.log").string());
        return bytes ? shared::Cp1251ToUtf8(*bytes) : std::string();
    }
    shared::RegisterFile Register(shared::RegisterKind kind) {
        return shared::RegisterFile((root_ / "PKManager").string(), kind);
    }
    shared::RegisterRecord Record(shared::RegisterKind kind, int index) {
        return *Register(kind).Read(index);
    }
    void PutSerial(shared::RegisterKind kind, int index, const std::string& serial) {
        const auto f = shared::FieldWrite::Text(shared::RegisterCommon::kSerial, serial, 15);
        ASSERT_TRUE(Register(kind).Write(index, std::span(&f, 1), shared::Retry::Once()));
    }
    void Write(const fs::path& rel, const std::string& bytes) {
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    bool Exists(const fs::path& rel) { return fs::exists(root_ / rel); }

    fs::path root_;
    platform::VirtualClock clock_;
    std::unique_ptr<sim::UnitServer> server_;
    std::unique_ptr<platform::SimUsbLibrary> usb_;
    std::unique_ptr<platform::SimUsbPortControl> ports_;
    std::unique_ptr<service::TForm1> hub_;
};

}  // namespace units_test
