// What a capture file may hold: every form a capture could take before stays one, whether the
// file comes at once or in pieces, and a file beyond the limit is refused before or while it is
// read. Files that are no capture are refused through the card tool (tests/cardtool).
#include "CaptureParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFile.h"
#include "TempDir.h"

namespace velmora::transponder {
namespace {

using Samples = std::vector<std::int8_t>;

std::string Repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

struct LegalRow {
    const char* name;
    std::string contents;
    Samples samples;
};

const std::vector<LegalRow> kLegal = {
    {"OneSamplePerLine", "12\n-7\r\n+3\n-128\n127\n", {12, -7, 3, -128, 127}},
    {"SpacesAndTabsAround", "  5 \t -6 \n\n", {5, -6}},
    {"LeadingZeros", "007\n-0\n", {7, 0}},
    {"NoNewlineAtTheEnd", "1\n2", {1, 2}},
    {"RawBytes", std::string("\x05\xF9\x80\x00", 4), {5, -7, -128, 0}},
    {"RawThatStartsLikeText", std::string("12\x01", 3), {'1', '2', 1}},
    {"RawOfHighBytesOnly", "\x80\x81\xFF", {-128, -127, -1}},
    // A raw capture long past the decision: what comes after it is samples, whatever it is.
    {"RawWithTextLaterOn", std::string(kCaptureKindBytes, '\x01') + "x\n",
     [] {
         Samples samples(kCaptureKindBytes, 1);
         samples.push_back('x');
         samples.push_back('\n');
         return samples;
     }()},
};

class LegalCapture : public ::testing::TestWithParam<LegalRow> {};

TEST_P(LegalCapture, ReadsTheSameAtOnceAndByteByByte) {
    const auto& row = GetParam();
    EXPECT_EQ(ParseCapture(row.contents)->samples, row.samples);
    CaptureParser parser;
    for (const char byte : row.contents) {
        parser.Feed(std::string_view(&byte, 1));
    }
    EXPECT_EQ(parser.Finish().samples, row.samples);
}

INSTANTIATE_TEST_SUITE_P(CaptureFile, LegalCapture, ::testing::ValuesIn(kLegal),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CaptureFile, TextPastTheDecisionMustStillBeSamples) {
    // 80,000 bytes of samples decide "text"; a typo or a stray byte far behind that is still no
    // sample, and the message names its line.
    const std::string good = Repeated("-60\n", 20000);
    EXPECT_EQ(ParseCapture(good)->samples.size(), 20000u);
    const std::vector<std::pair<std::string, std::string>> tails = {
        {"6O\n", "line 20001: \"6O\""}, {std::string("1\0\n", 3), "line 20001: \"1\\x00\""}};
    for (const auto& [tail, message] : tails) {
        CaptureParser parser;
        try {
            parser.Feed(good + tail);
            parser.Finish();
            ADD_FAILURE() << message << " was read";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), CaptureError::Kind::NotACapture);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST(CaptureFile, LimitHoldsForTextAndRawInAnyPieces) {
    constexpr std::size_t kLimit = 1000;
    for (const char* fill : {"1\n", "\x01"}) {
        const std::string atLimit = Repeated(fill, kLimit / std::string(fill).size());
        SCOPED_TRACE(fill[0] == '1' ? "text" : "raw");
        CaptureParser whole(kLimit);
        whole.Feed(atLimit);
        EXPECT_FALSE(whole.Finish().samples.empty());

        CaptureParser pieces(kLimit);
        pieces.Feed(atLimit.substr(0, 999));
        pieces.Feed(atLimit.substr(999));
        try {
            pieces.Feed("1");
            FAIL() << "a byte past the limit was taken";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), CaptureError::Kind::TooLarge);
            EXPECT_STREQ(error.what(), "too large: more than 1000 bytes, far beyond any capture");
        }
    }
}

// A file the system refuses, and one so large that its size alone refuses it.
TEST(CaptureFile, FilesThatAreNeverRead) {
    testing::TempDir dir;
    const auto sparse = dir / "sparse.bin";
    testing::WriteText(sparse, "");
    std::filesystem::resize_file(sparse, 100 * 1024 * 1024);
    const auto kindOf = [](const std::filesystem::path& path) {
        try {
            ReadCaptureFile(path);
        } catch (const CaptureError& error) {
            return error.kind();
        }
        ADD_FAILURE() << path << " was read";
        return CaptureError::Kind::NotACapture;
    };
    EXPECT_EQ(kindOf(sparse), CaptureError::Kind::TooLarge);
    EXPECT_EQ(kindOf(dir / "none"), CaptureError::Kind::Unreadable);
    EXPECT_EQ(kindOf(dir.path()), CaptureError::Kind::Unreadable);

    const auto small = dir / "small.txt";
    testing::WriteText(small, "1\n-1\n");
    EXPECT_EQ(ReadCaptureFile(small).samples, (Samples{1, -1}));
}

}  // namespace
}  // namespace velmora::transponder
