// The library's read of whatever card answers, against each device's emulation on a real
// pseudo-terminal: which format it finds with each card laid and each family named first, and
// how many requests it sends the device for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CodePayload.h"
#include "Device.h"
#include "DeviceRequests.h"
#include "Encodings.h"
#include "ReadAny.h"
#include "ReaderSettings.h"
#include "ReaderSetup.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::SimFixture;
using testing::TempDir;
using transponder::CardCode;
using transponder::Family;
using transponder::Format;

const CardCode kCode{0x00, 0x00, 0x76, 1603};

struct Kind {
    const char* name;
    SimFixture::Speaks speaks;
    ReaderKind device;
};

const Kind kKinds[] = {
    {"Native", SimFixture::Speaks::Native, ReaderKind::Native},
    {"Proxmark3", SimFixture::Speaks::Proxmark3, ReaderKind::Proxmark3},
    {"Chameleon", SimFixture::Speaks::Chameleon, ReaderKind::Chameleon},
    {"Flipper", SimFixture::Speaks::Flipper, ReaderKind::Flipper},
};

class DeviceOnLine {
  public:
    explicit DeviceOnLine(const Kind& kind)
        : sim_(ports_.path(), 1, kind.speaks),
          device_(
              ports_.path(), [] { return std::vector<std::string>{}; }, {},
              [&kind] {
                  ReaderSettings settings;
                  settings.device = kind.device;
                  return settings;
              }) {
        device_.SetPortParams({sizeof(TPortParams), 1, {}, 9600, 500, 500, 100});
        device_.SetLogParams(MakeLogParams(ports_ / "velmora.log"));
        // As the program starts: the capability query first.
        query_ = testing::Run(device_, protocol::kQueryCommand);
    }

    const testing::Exchange& query() const { return query_; }
    sim::VirtualReader& reader() { return sim_.reader(); }

    // The exchange and the requests it sent the device (the log's request lines).
    std::pair<testing::Exchange, int> Run(std::uint8_t command, std::vector<std::uint8_t> data) {
        const auto before = Requests();
        auto exchange = testing::Run(device_, command, std::move(data));
        return {exchange, Requests() - before};
    }

    std::string Log() const { return testing::ReadText(ports_ / "velmora.log"); }

  private:
    int Requests() const {
        const auto log = Log();
        int count = 0;
        for (std::size_t at = log.find("> "); at != std::string::npos;
             at = log.find("> ", at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir ports_;
    SimFixture sim_;
    device::Device device_;
    testing::Exchange query_;
};

bool Offers(const testing::Exchange& query, Family family) {
    return (query.data.at(protocol::kCapabilityOffset) &
            protocol::CapabilityBits(protocol::CommandsOf(family))) != 0;
}

std::uint8_t ReadOf(Family family) {
    return protocol::ReadCommand(protocol::CommandsOf(family));
}

class ReadAnyTest : public ::testing::TestWithParam<Kind> {};

// Every card laid (and none) with every family named first: the card's own format is found
// when the device reads its family, never another; the Proxmark3 takes one acquisition whatever
// lies there, the Flipper Zero one read window per kind of signal (its ASK window reads EM-Marine
// and HID alike), the others one read per family tried, in the order asked for.
TEST_P(ReadAnyTest, FindsTheCardLaidWhateverTheFamilyNamedFirst) {
    DeviceOnLine line(GetParam());
    ASSERT_EQ(line.query().result, protocol::kStatusOk) << line.Log();

    // A first read of each family, so that what a line does once (the Proxmark3's sampling set-up)
    // is done before anything is counted.
    for (const auto family : transponder::kAllFamilies) {
        if (Offers(line.query(), family)) {
            line.Run(ReadOf(family), {});
        }
    }

    const std::optional<Format> laid[] = {Format::EmMarine, Format::Hid26,    Format::Hid34,
                                          Format::Hid37,    Format::Motorola, std::nullopt};
    for (const auto& format : laid) {
        if (format) {
            line.reader().PutCard(transponder::MakeCoded(*format, kCode));
        } else {
            line.reader().RemoveCard();
        }
        // What a plain read of each family sends with this card laid.
        std::map<Family, int> cost;
        int longestRead = 0;
        for (const auto family : transponder::kAllFamilies) {
            if (Offers(line.query(), family)) {
                cost[family] = line.Run(ReadOf(family), {}).second;
                longestRead = std::max(longestRead, cost[family]);
            }
        }
        for (const auto first : transponder::kAllFamilies) {
            const auto what = std::string(format ? transponder::FormatName(*format) : "no card") +
                              ", family " + std::to_string(ReadOf(first)) + " first";
            const auto [answer, requests] =
                line.Run(protocol::kReadAnyCommand, protocol::ReadAnyRequest(first));

            const auto order = *protocol::ReadAnyOrder(protocol::ReadAnyRequest(first));
            std::vector<Family> tried;
            for (const auto family : order) {
                if (Offers(line.query(), family)) {
                    tried.push_back(family);
                }
            }
            const bool readable = format && Offers(line.query(), transponder::FamilyOf(*format));
            if (!readable) {
                EXPECT_EQ(answer.result, protocol::kNackNoCard) << what << "\n" << line.Log();
            } else {
                ASSERT_EQ(answer.result, protocol::kStatusOk) << what << "\n" << line.Log();
                auto expected = protocol::ReadAnswerData(*format, kCode);
                expected.insert(expected.begin(), ReadOf(transponder::FamilyOf(*format)));
                EXPECT_EQ(answer.data, expected) << what;
                tried.resize(static_cast<std::size_t>(
                    std::find(tried.begin(), tried.end(), transponder::FamilyOf(*format)) -
                    tried.begin() + 1));
            }
            if (GetParam().speaks == SimFixture::Speaks::Proxmark3) {
                EXPECT_EQ(requests, longestRead) << what << ": one acquisition\n" << line.Log();
            } else if (GetParam().speaks == SimFixture::Speaks::Flipper) {
                // The window of the family asked first, then the other one unless the first read
                // the card; each costs what a plain read of a family it serves costs.
                const bool pskFirst = first == Family::Motorola;
                const bool cardIsPsk = format && transponder::FamilyOf(*format) == Family::Motorola;
                int expected = cost[pskFirst ? Family::Motorola : Family::EmMarine];
                if (!format || cardIsPsk != pskFirst) {
                    expected += cost[pskFirst ? Family::EmMarine : Family::Motorola];
                }
                EXPECT_EQ(requests, expected) << what << "\n" << line.Log();
            } else {
                // The plain reads of the families tried, in turn.
                int expected = 0;
                for (const auto family : tried) {
                    expected += cost[family];
                }
                EXPECT_EQ(requests, expected) << what << "\n" << line.Log();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ReadAnyTest, ::testing::ValuesIn(kKinds),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReadAnyRequest, NamesOneFamilyReadOrNone) {
    EXPECT_EQ(protocol::ReadAnyOrder({}),
              std::vector<Family>({Family::EmMarine, Family::Hid, Family::Motorola}));
    const std::uint8_t motorola[] = {ReadOf(Family::Motorola)};
    EXPECT_EQ(protocol::ReadAnyOrder(motorola),
              std::vector<Family>({Family::Motorola, Family::EmMarine, Family::Hid}));
    const std::uint8_t prepare[] = {protocol::PrepareCommand(protocol::CommandsOf(Family::Hid))};
    const std::uint8_t two[] = {ReadOf(Family::Hid), ReadOf(Family::Hid)};
    const std::uint8_t query[] = {protocol::kQueryCommand};
    EXPECT_FALSE(protocol::ReadAnyOrder(prepare));
    EXPECT_FALSE(protocol::ReadAnyOrder(two));
    EXPECT_FALSE(protocol::ReadAnyOrder(query));
}

}  // namespace
}  // namespace velmora
