// The comment written into an archived file's trailer, in the slot of the
// trailer's own layout as the readers tell it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "shared/RecordTail.h"
#include "shared/Text.h"

namespace {

namespace fs = std::filesystem;

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return static_cast<bool>(f);
}
std::optional<std::string> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string W(std::string_view text, std::size_t width) { return shared::FixedWidth(text, width); }

// The three layouts, made by hand as the programs of their time wrote them.
std::string CurrentTail(const std::string& callerId) {
    return shared::RecordTailFileForm(shared::BuildRecordTail("5551234", "101,102,103", callerId));
}
std::string MiddleTail() {
    return W("NNUM5551234", 39) + "IEXT" + W("101,102", 28) + "ICID" + W("777", 28) + "ICMT" + W("старый", 93);
}
std::string OlderTail() {
    return W("INUM5551234", 32) + "IEXT" + W("101", 28) + "ICID" + W("777", 28) + "ICMT" + W("old", 100);
}

struct RecordCommentTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pkcomment-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(RecordCommentTest, WritesTheSlotOfEachLayoutAndNothingElse) {
    const std::string audio = "RIFF....WAVEfmt " + std::string(28, 'a') + std::string(300, '\x55');
    const std::string comment = "Клиент просил перезвонить после обеда, номер уточнить";  // 53 characters
    const std::string encoded = shared::Utf8ToCp1251(comment);
    struct Case {
        const char* name;
        std::string tail;
        std::size_t at, width;
        shared::TailLayout layout;
    };
    // 'T' at trailer offset 99 inside today's caller id: still today's layout.
    const std::string tCaller = std::string(24, '7') + "T";
    const Case cases[] = {
        {"current", CurrentTail("777"), 43, 28, shared::TailLayout::Current},
        {"current with T at 99", CurrentTail(tCaller), 43, 28, shared::TailLayout::Current},
        {"middle", MiddleTail(), 107, 93, shared::TailLayout::Middle},
        {"older", OlderTail(), 100, 100, shared::TailLayout::Older},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.tail.size(), 200u) << c.name;
        const std::string path = (dir / "rec.wav").string();
        ASSERT_TRUE(WriteAll(path, audio + c.tail));
        const auto before = shared::ParseRecordTail(std::string_view(c.tail));
        ASSERT_TRUE(before && before->layout == c.layout) << c.name;

        std::string error;
        ASSERT_TRUE(shared::PatchComment(path, comment, &error)) << c.name << ": " << error;
        std::string expected = audio + c.tail;
        expected.replace(audio.size() + c.at, c.width, W(encoded, c.width));
        const auto after = ReadAll(path);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, expected) << c.name;
        const auto tail = shared::ParseRecordTail(std::string_view(*after).substr(after->size() - 200));
        ASSERT_TRUE(tail);
        EXPECT_EQ(tail->extensions, before->extensions) << c.name;
        EXPECT_EQ(tail->callerId, before->callerId) << c.name;
    }
}

TEST_F(RecordCommentTest, EmptyCommentBlanksTheSlotAndAFileWithoutTrailerStaysAsItIs) {
    const std::string path = (dir / "rec.wav").string();
    const std::string audio(400, 'x');
    ASSERT_TRUE(WriteAll(path, audio + MiddleTail()));
    ASSERT_TRUE(shared::PatchComment(path, ""));
    EXPECT_EQ(shared::ReadRecordTail(path)->comment, std::string(93, ' '));

    const std::string plain(600, 'y');
    ASSERT_TRUE(WriteAll(path, plain));
    EXPECT_FALSE(shared::PatchComment(path, "text"));
    EXPECT_EQ(ReadAll(path), plain);

    const std::string link = (dir / "link.wav").string();
    fs::create_symlink(path, link);
    EXPECT_FALSE(shared::PatchComment(link, "text"));
    EXPECT_FALSE(shared::PatchComment((dir / "missing.wav").string(), "text"));
}

}  // namespace
