// The check of a cue's file before it plays gives the operator one text for one fault on every
// system, whichever library reads the file there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Errors.h"
#include "ProgramPath.h"
#include "SoundOutput.h"
#include "TempDir.h"

namespace velmora {
namespace {

std::string Le32(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// "fmt " for 8 kHz mono 16-bit PCM.
std::string FormatChunk() {
    return std::string("fmt ") + Le32(16) + std::string("\x01\x00\x01\x00", 4) + Le32(8000) +
           Le32(16000) + std::string("\x02\x00\x10\x00", 4);
}

std::string Riff(const std::string& chunks) {
    return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string DataChunk(std::size_t bytes) {
    return "data" + Le32(static_cast<std::uint32_t>(bytes)) + std::string(bytes, '\0');
}

struct WavCase {
    const char* name;
    bool exists;
    std::string content;
    const char* reason;  // nullptr: the file passes
};

void PrintTo(const WavCase& row, std::ostream* out) {
    *out << row.name;
}

class WavCheckTest : public ::testing::TestWithParam<WavCase> {
  protected:
    testing::TempDir dir_;
};

TEST_P(WavCheckTest, SaysWhatIsWrongInOneText) {
    const auto& row = GetParam();
    const auto file = dir_ / "READ.WAV";
    if (row.exists) {
        testing::WriteText(file, row.content);
    }
    if (row.reason == nullptr) {
        EXPECT_NO_THROW(CheckWavFile(file));
        return;
    }
    try {
        CheckWavFile(file);
        ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open sound file " + Utf8Path(file) + ": " + row.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WavCheckTest,
    ::testing::Values(
        WavCase{"PcmWavPasses", true, Riff(FormatChunk() + DataChunk(800)), nullptr},
        // libsndfile looks for the samples after the format only.
        WavCase{"DataBeforeFormatIsNoDataChunk", true, Riff(DataChunk(800) + FormatChunk()),
                "Error in WAV file. No 'data' chunk marker."},
        WavCase{"MissingFile", false, "", "System error : No such file or directory."},
        WavCase{"EmptyFile", true, "", "Format not recognised."},
        WavCase{"TextFile", true, "hello\n", "Format not recognised."},
        WavCase{"NoDataChunk", true, Riff(FormatChunk()),
                "Error in WAV file. No 'data' chunk marker."}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora
