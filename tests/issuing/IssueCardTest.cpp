// The issuing sequence without widgets: a scripted reader and a real register in a temporary
// folder; one row a path through reserve, write, verify and record.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "Codes.h"
#include "Errors.h"
#include "IssueCard.h"
#include "SqlCardRegister.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::TempDir;

constexpr std::uint8_t k5557 = 0x60;
const CardCode kCode{0x01, 0x02, 0x03, 3000};
const IssuedCode kIssued{ctEM4100, {0x01, 0x02, 0x03}, 3000};

// A read answer: the result and, for a good read, the bytes.
struct Read {
    std::uint8_t result = protocol::kNackNoCard;
    RawCode raw;
};
const Read kCarries{protocol::kStatusOk, {0x01, 0x02, 0x03, 0x0B, 0xB8}};
const Read kOtherCard{protocol::kStatusOk, {0x01, 0x02, 0x03, 0x0B, 0xB9}};
const Read kNothing{};
const IssuedCode kOtherIssued{ctEM4100, {0x01, 0x02, 0x03}, 3001};

// Answers the two write steps as scripted and each read with the next scripted answer.
class ScriptedReader final : public ReaderDevice {
  public:
    std::uint8_t step1 = protocol::kStatusWriteOk;
    std::uint8_t step2 = protocol::kStatusWriteOk;
    std::deque<Read> reads;
    std::vector<std::uint8_t> commands;
    // What the device says of a write before any exchange, and why.
    std::uint8_t refusedBeforeSending = 0;
    std::uint8_t refusal = LURENTA232_REFUSAL_NONE;

    std::uint8_t SetProtocolParams(const TProtocolParams&) override { return 0; }
    std::uint8_t SetPortParams(const TPortParams&) override { return 0; }
    std::uint8_t SetLogParams(const TLogParams&) override { return 0; }
    std::uint8_t IO(std::uint8_t command, std::int32_t, const std::uint8_t*,
                    std::int32_t* responseLength, std::uint8_t* response) override {
        commands.push_back(command);
        switch (command & 0x0F) {
            case protocol::kPrepareOffset:
                return step1;
            case protocol::kWriteOffset:
                return step2;
            default:
                break;
        }
        const auto read = reads.empty() ? kNothing : reads.front();
        if (!reads.empty()) {
            reads.pop_front();
        }
        std::copy(read.raw.begin(), read.raw.end(), response);
        *responseLength = static_cast<std::int32_t>(read.raw.size());
        return read.result;
    }
    std::uint8_t CheckRequest(std::uint8_t, std::int32_t, const std::uint8_t*) override {
        return refusedBeforeSending;
    }
    std::uint8_t LastRefusal() override { return refusal; }
};

// The real register, with each kind of record made to fail on demand.
class FlakyRegister final : public CardRegister {
  public:
    explicit FlakyRegister(CardRegister& inner) : inner_(inner) {}
    bool failRecords = false;
    std::variant<Reservation, CodeHolder> Reserve(const IssuedCode& code, std::uint8_t flag,
                                                  bool repeat) override {
        return inner_.Reserve(code, flag, repeat);
    }
    std::optional<CodeHolder> HolderOf(const IssuedCode& code) override {
        return inner_.HolderOf(code);
    }
    Reservation ReserveCarried(const IssuedCode& code, std::uint8_t flag) override {
        return inner_.ReserveCarried(code, flag);
    }
    void RecordIssued(const Reservation& reservation) override {
        Check();
        inner_.RecordIssued(reservation);
    }
    void RecordFailed(const Reservation& reservation, int step, const QString& text) override {
        Check();
        inner_.RecordFailed(reservation, step, text);
    }
    void RecordUnverified(const Reservation& reservation, int step, const QString& text) override {
        Check();
        inner_.RecordUnverified(reservation, step, text);
    }
    std::vector<RegisterRow> Rows(const RegisterFilter& filter) override {
        return inner_.Rows(filter);
    }

  private:
    void Check() const {
        if (failRecords) {
            throw Error("Ошибка журнала выпуска карт (test): сервер недоступен");
        }
    }
    CardRegister& inner_;
};

// What the register holds already: nothing, the code to write (issued or unverified), or the code
// of the card on the reader, issued.
enum class Before { Nothing, Issued, Unverified, OtherIssued };

struct IssueCase {
    const char* name;
    Before before;           // what the register holds for the code already
    std::deque<Read> reads;  // the read before step 1, then step 3's read
    std::uint8_t step1, step2;
    std::optional<bool> answer;  // the operator's answer; nothing: no question may come
    bool failRecords;
    IssueOutcome::Kind kind;
    int failedStep;
    const char* line;
    std::vector<RegisterOutcome> rows;  // afterwards, in any order
    bool writeSent;                     // step 1 reached the reader
};

constexpr auto kOk = protocol::kStatusWriteOk;
constexpr auto Issued = RegisterOutcome::Issued;
constexpr auto Unverified = RegisterOutcome::Unverified;
constexpr auto Failed = RegisterOutcome::Failed;
constexpr auto Reserved = RegisterOutcome::Reserved;
constexpr auto Overwritten = RegisterOutcome::Overwritten;

class IssuingFixture : public ::testing::Test {
  protected:
    TempDir dir_;
    SqlCardRegister register_{
        RegisterSource{RegisterSource::Kind::Sqlite, dir_ / "velmora.db", {}, {}},
        Station{"desk-1", "operator"}};
    FlakyRegister flaky_{register_};
    ScriptedReader reader_;
    std::vector<QString> questions_;
    int readBacks_ = 0;

    IssueOutcome Issue(std::optional<bool> answer, const CardCode& code = kCode) {
        IssuingSeams seams{reader_, flaky_,
                           [this, answer](const QString& question) {
                               questions_.push_back(question);
                               return answer.value_or(false);
                           },
                           [this] {
                               ++readBacks_;
                               return ReadCardCode(reader_, ctEM4100).raw;
                           }};
        return IssueCard(seams, ctEM4100, code, k5557);
    }
};

class IssueCardTest : public IssuingFixture, public ::testing::WithParamInterface<IssueCase> {};

TEST_P(IssueCardTest, EndsAsTheTableSays) {
    const auto& c = GetParam();
    if (c.before != Before::Nothing) {
        const auto held = std::get<Reservation>(register_.Reserve(
            c.before == Before::OtherIssued ? kOtherIssued : kIssued, k5557, false));
        if (c.before == Before::Issued || c.before == Before::OtherIssued) {
            register_.RecordIssued(held);
        } else {
            register_.RecordUnverified(held, 2, "Нет ответа");
        }
    }
    reader_.reads = c.reads;
    reader_.step1 = c.step1;
    reader_.step2 = c.step2;
    flaky_.failRecords = c.failRecords;

    const auto outcome = Issue(c.answer);

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.failedStep, c.failedStep);
    EXPECT_EQ(outcome.line, QString::fromUtf8(c.line));
    EXPECT_EQ(outcome.afterCue.isEmpty(), !c.failRecords);
    EXPECT_EQ(questions_.size(), c.answer ? 1u : 0u);
    const bool sent =
        std::find(reader_.commands.begin(), reader_.commands.end(), 0x11) != reader_.commands.end();
    EXPECT_EQ(sent, c.writeSent);
    // Rows of one millisecond come in the order they were made, later ones by their last change,
    // so only which outcomes stand is the test's to check, not their order.
    std::vector<RegisterOutcome> rows;
    for (const auto& row : register_.Rows({})) {
        rows.push_back(row.outcome);
    }
    auto expected = c.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(reader_.reads.empty()) << "a scripted read was never made";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, IssueCardTest,
    ::testing::Values(IssueCase{"FirstWrite",
                                Before::Nothing,
                                {kNothing, kCarries},
                                kOk,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Issued,
                                0,
                                "Карта записана успешно",
                                {Issued},
                                true},
                      IssueCase{"Step1RefusedLetsTheCodeGo",
                                Before::Nothing,
                                {kNothing},
                                protocol::kNackNoCard,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Failed,
                                1,
                                "1: Нет карты (NACK6).",
                                {Failed},
                                true},
                      IssueCase{"Step2RefusedHoldsIt",
                                Before::Nothing,
                                {kNothing},
                                kOk,
                                protocol::kNackHardware,
                                {},
                                false,
                                IssueOutcome::Kind::Unverified,
                                2,
                                "2: Аппаратный сбой (NACK5). Карта может нести этот код.",
                                {Unverified},
                                true},
                      IssueCase{"Step2UnansweredHoldsIt",
                                Before::Nothing,
                                {kNothing},
                                kOk,
                                protocol::kResultNoAnswer,
                                {},
                                false,
                                IssueOutcome::Kind::Unverified,
                                2,
                                "2: Считыватель не обнаружен. Карта может нести этот код.",
                                {Unverified},
                                true},
                      IssueCase{"ReadBackDiffersHoldsIt",
                                Before::Nothing,
                                {kNothing, kOtherCard},
                                kOk,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Unverified,
                                3,
                                "3: Ошибка верификации записи. Карта может нести этот код.",
                                {Unverified},
                                true},
                      IssueCase{"CardTakenOffHoldsIt",
                                Before::Nothing,
                                {kNothing, kNothing},
                                kOk,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Unverified,
                                3,
                                "3: Ошибка верификации записи. Карта может нести этот код.",
                                {Unverified},
                                true},
                      // The card on the reader carries the held code: it is the same card again.
                      IssueCase{"SameCardAfterUnverified",
                                Before::Unverified,
                                {kCarries, kCarries},
                                kOk,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Issued,
                                0,
                                "Карта записана успешно",
                                {Overwritten, Issued},
                                true},
                      IssueCase{"SameCardStep1Refused",
                                Before::Unverified,
                                {kCarries},
                                protocol::kNackPassword,
                                kOk,
                                {},
                                false,
                                IssueOutcome::Kind::Unverified,
                                1,
                                "1: Ошибка авторизации (NACK7). Карта может нести этот код.",
                                {Overwritten, Unverified},
                                true},
                      IssueCase{"SameIssuedCardRewritten",
                                Before::Issued,
                                {kCarries, kCarries},
                                kOk,
                                kOk,
                                true,
                                false,
                                IssueOutcome::Kind::Issued,
                                0,
                                "Карта записана успешно",
                                {Overwritten, Issued},
                                true},
                      // An issued card is written again only when the operator says so.
                      IssueCase{"SameIssuedCardKept",
                                Before::Issued,
                                {kCarries},
                                kOk,
                                kOk,
                                false,
                                false,
                                IssueOutcome::Kind::Declined,
                                0,
                                "",
                                {Issued},
                                false},
                      // The card on the reader carries another issued code.
                      IssueCase{"IssuedCardOnReaderKept",
                                Before::OtherIssued,
                                {kOtherCard},
                                kOk,
                                kOk,
                                false,
                                false,
                                IssueOutcome::Kind::Declined,
                                0,
                                "",
                                {Issued},
                                false},
                      IssueCase{"IssuedCardOnReaderOverwritten",
                                Before::OtherIssued,
                                {kOtherCard, kCarries},
                                kOk,
                                kOk,
                                true,
                                false,
                                IssueOutcome::Kind::Issued,
                                0,
                                "Карта записана успешно",
                                {Overwritten, Issued},
                                true},
                      // Unverified, the card may carry either code: both stay held.
                      IssueCase{"IssuedCardOnReaderUnverified",
                                Before::OtherIssued,
                                {kOtherCard, kNothing},
                                kOk,
                                kOk,
                                true,
                                false,
                                IssueOutcome::Kind::Unverified,
                                3,
                                "3: Ошибка верификации записи. Карта может нести этот код.",
                                {Issued, Unverified},
                                true},
                      // Any other card would become a second card with the code.
                      IssueCase{"OtherCardDeclined",
                                Before::Unverified,
                                {kOtherCard},
                                kOk,
                                kOk,
                                false,
                                false,
                                IssueOutcome::Kind::Declined,
                                0,
                                "",
                                {Unverified},
                                false},
                      IssueCase{"NoCardDeclined",
                                Before::Issued,
                                {kNothing},
                                kOk,
                                kOk,
                                false,
                                false,
                                IssueOutcome::Kind::Declined,
                                0,
                                "",
                                {Issued},
                                false},
                      IssueCase{"OtherCardApproved",
                                Before::Unverified,
                                {kOtherCard, kCarries},
                                kOk,
                                kOk,
                                true,
                                false,
                                IssueOutcome::Kind::Issued,
                                0,
                                "Карта записана успешно",
                                {Unverified, Issued},
                                true},
                      // The register fails to take the outcome.
                      IssueCase{"VerifiedButNotRecorded",
                                Before::Nothing,
                                {kNothing, kCarries},
                                kOk,
                                kOk,
                                {},
                                true,
                                IssueOutcome::Kind::NotRecorded,
                                0,
                                "Карта записана, но не внесена в журнал выпуска",
                                {Reserved},
                                true},
                      IssueCase{"FailureNotRecorded",
                                Before::Nothing,
                                {kNothing},
                                protocol::kNackNoCard,
                                kOk,
                                {},
                                true,
                                IssueOutcome::Kind::Failed,
                                1,
                                "1: Нет карты (NACK6).",
                                {Reserved},
                                true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IssuingFixture, LastNumberIsIssuedAndFlaggedAsTheLast) {
    reader_.reads = {kNothing, {protocol::kStatusOk, {0x01, 0x02, 0x03, 0xFF, 0xFF}}};
    const auto outcome = Issue({}, {0x01, 0x02, 0x03, 65535});
    EXPECT_EQ(outcome.kind, IssueOutcome::Kind::Issued);
    EXPECT_TRUE(outcome.atMaximum);
}

// What the device refuses without an exchange comes before any question, and its reason with it.
TEST_F(IssuingFixture, RefusalKnownBeforeSendingComesFirstAndSaysWhy) {
    register_.RecordIssued(std::get<Reservation>(register_.Reserve(kIssued, k5557, false)));
    reader_.refusedBeforeSending = protocol::kNackParameters;
    reader_.refusal = LURENTA232_REFUSAL_LOCK;
    const auto outcome = Issue(true);
    EXPECT_EQ(outcome.kind, IssueOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failedStep, 1);
    EXPECT_EQ(outcome.line, QString::fromUtf8("1: Неверные параметры (NACK3)."));
    EXPECT_TRUE(outcome.notice.contains(QString::fromUtf8("защищать блоки")))
        << outcome.notice.toStdString();
    EXPECT_TRUE(outcome.recorded);
    EXPECT_TRUE(questions_.empty());
    EXPECT_TRUE(reader_.commands.empty());
    // The register says afterwards why the card was not issued; the issued card keeps its code.
    // Both rows may carry the same millisecond, so they are told apart by their outcome.
    const auto rows = register_.Rows({});
    ASSERT_EQ(rows.size(), 2u);
    const bool issuedFirst = rows[0].outcome == RegisterOutcome::Issued;
    const auto& issued = rows[issuedFirst ? 0 : 1];
    const auto& refused = rows[issuedFirst ? 1 : 0];
    EXPECT_EQ(issued.outcome, RegisterOutcome::Issued);
    EXPECT_EQ(refused.outcome, RegisterOutcome::Failed);
    EXPECT_EQ(refused.failedStep, 1);
    EXPECT_TRUE(refused.resultText.contains(QString::fromUtf8("защищать блоки")))
        << refused.resultText.toStdString();
    EXPECT_EQ(register_.HolderOf(kIssued)->id, issued.id);
}

// A refusal met in step 2's exchange says why too; a device that states its reason sent nothing
// to the card, so the code is free again, while a plain failure of step 2 may have reached it.
TEST_F(IssuingFixture, RefusalInAnExchangeSaysWhy) {
    reader_.reads = {kNothing};
    reader_.step2 = protocol::kNackParameters;
    reader_.refusal = LURENTA232_REFUSAL_CHIP;
    const auto outcome = Issue({});
    EXPECT_EQ(outcome.kind, IssueOutcome::Kind::Failed);
    EXPECT_EQ(outcome.line, QString::fromUtf8("2: Неверные параметры (NACK3)."));
    EXPECT_TRUE(outcome.notice.startsWith(QString::fromUtf8("Считыватель не умеет записывать")))
        << outcome.notice.toStdString();
    EXPECT_FALSE(register_.HolderOf(kIssued));

    reader_.reads = {kNothing};
    reader_.refusal = LURENTA232_REFUSAL_NONE;
    const auto unstated = Issue({});
    EXPECT_EQ(unstated.kind, IssueOutcome::Kind::Unverified);
    EXPECT_TRUE(unstated.notice.contains(QString::fromUtf8("потребует подтверждения")));
    EXPECT_TRUE(register_.HolderOf(kIssued));
}

TEST_F(IssuingFixture, RegisterThatCannotReserveSendsNothing) {
    std::filesystem::create_directory(dir_ / "velmora.db");
    try {
        Issue(true);
        FAIL() << "a register that cannot reserve must refuse the write";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("Карта не записана"), std::string::npos);
    }
    EXPECT_EQ(reader_.commands.size(), 1u) << "only the read of the card on the reader";
}

}  // namespace
}  // namespace velmora
