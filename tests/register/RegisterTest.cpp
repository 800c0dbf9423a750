// The register on SQLite in a temporary folder: what each attempt leaves, when a code counts as
// taken, the filters, the file's modes, registers that cannot be opened, and a program killed while
// it records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <set>

#include "Data.h"
#include "Errors.h"
#include "FirstLayoutRegister.h"
#include "SqlCardRegister.h"
#include "SwitchedCardRegister.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

QDateTime Utc(const char* iso) {
    auto time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

IssuedCode Em(std::uint16_t number, std::uint8_t f3 = 0x23) {
    return {ctEM4100, {0x00, 0x01, f3}, number};
}

class SqliteRegisterTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return dir_ / "velmora.db"; }

    std::unique_ptr<SqlCardRegister> Open(const QString& host = "desk-1",
                                          SqlCardRegister::Clock clock = {}) const {
        return std::make_unique<SqlCardRegister>(
            RegisterSource{RegisterSource::Kind::Sqlite, File(), {}, {}}, Station{host, "operator"},
            std::move(clock));
    }

    TempDir dir_;
};

Reservation Reserved(CardRegister& cardRegister, const IssuedCode& code, bool repeat = false) {
    auto answer = cardRegister.Reserve(code, 0x60, repeat);
    if (!std::holds_alternative<Reservation>(answer)) {
        throw std::runtime_error("the code was held");
    }
    return std::get<Reservation>(answer);
}

// ---- what each attempt leaves -----------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    RegisterOutcome outcome;
    int step;
    const char* text;
};

class AttemptRowTest : public SqliteRegisterTest,
                       public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(AttemptRowTest, LeavesOneRowWithEverythingAboutIt) {
    const auto& c = GetParam();
    const auto at = Utc("2026-03-12T11:05:33.250Z");
    auto cardRegister = Open("desk-7", [at] { return at; });
    const IssuedCode code{ctHID34, {0x05, 0xAB, 0xCD}, 65000};
    auto answer = cardRegister->Reserve(code, 0x60, false);
    ASSERT_TRUE(std::holds_alternative<Reservation>(answer));
    auto reservation = std::get<Reservation>(answer);
    // A copy of a card read: every recorded outcome keeps that, an unfinished write knows nothing
    // of it yet.
    reservation.copiedFromCard = true;
    if (c.outcome == RegisterOutcome::Issued) {
        cardRegister->RecordIssued(reservation);
    } else if (c.outcome == RegisterOutcome::Failed) {
        cardRegister->RecordFailed(reservation, c.step, QString::fromUtf8(c.text));
    } else if (c.outcome == RegisterOutcome::Unverified) {
        cardRegister->RecordUnverified(reservation, c.step, QString::fromUtf8(c.text));
    }

    // A second connection reads what the first one left on disk.
    const auto rows = Open()->Rows({});
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.id, reservation.id);
    EXPECT_EQ(row.timeUtc, at);
    EXPECT_EQ(row.station.host, "desk-7");
    EXPECT_EQ(row.station.user, "operator");
    EXPECT_EQ(row.code, code);
    EXPECT_EQ(row.cardFlag, 0x60);
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_EQ(row.failedStep, c.step);
    EXPECT_EQ(row.resultText, QString::fromUtf8(c.text));
    EXPECT_FALSE(row.approvedRepeat);
    EXPECT_EQ(row.copiedFromCard, c.outcome != RegisterOutcome::Reserved);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, AttemptRowTest,
    ::testing::Values(
        OutcomeCase{"Issued", RegisterOutcome::Issued, 0, ""},
        OutcomeCase{"Step1", RegisterOutcome::Failed, 1, "Нет карты"},
        OutcomeCase{"Step2", RegisterOutcome::Failed, 2, "Ошибка записи, \"блок 4\""},
        OutcomeCase{"Step3", RegisterOutcome::Failed, 3, "Ошибка верификации записи"},
        OutcomeCase{"UnverifiedStep2", RegisterOutcome::Unverified, 2, "Нет ответа от считывателя"},
        OutcomeCase{"UnverifiedStep3", RegisterOutcome::Unverified, 3, "Ошибка верификации записи"},
        OutcomeCase{"Unfinished", RegisterOutcome::Reserved, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- when a code counts as taken --------------------------------------------------------------

// One step of a script run against the register before the attempt under test.
struct Step {
    enum Kind { Reserve, Repeat, Issue, Fail, Unverify } kind;
    IssuedCode code;  // Reserve and Repeat
    int index = 0;    // Issue and Fail: which reservation of the script
};

// Runs a script against the register; `beforeEachStep` runs ahead of every step. A failed attempt
// fails at step 1 (nothing reached the card), an unverified one at step 2.
std::vector<Reservation> RunScript(CardRegister& cardRegister, const std::vector<Step>& script,
                                   const std::function<void()>& beforeEachStep = {}) {
    std::vector<Reservation> reservations;
    for (const auto& step : script) {
        if (beforeEachStep) {
            beforeEachStep();
        }
        const auto index = static_cast<std::size_t>(step.index);
        switch (step.kind) {
            case Step::Reserve:
            case Step::Repeat:
                reservations.push_back(
                    Reserved(cardRegister, step.code, step.kind == Step::Repeat));
                break;
            case Step::Issue:
                cardRegister.RecordIssued(reservations.at(index));
                break;
            case Step::Fail:
                cardRegister.RecordFailed(reservations.at(index), 1, "refused");
                break;
            case Step::Unverify:
                cardRegister.RecordUnverified(reservations.at(index), 2, "refused");
                break;
        }
    }
    return reservations;
}

struct HolderCase {
    const char* name;
    std::vector<Step> script;
    IssuedCode attempt;
    std::optional<RegisterOutcome> holder;  // nothing: the attempt gets its reservation
};

class HolderTest : public SqliteRegisterTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HolderTest, FirstWriteOfACodeIsReservedOnlyWhileNothingHoldsIt) {
    const auto& c = GetParam();
    auto cardRegister = Open();
    RunScript(*cardRegister, c.script);
    const auto before = cardRegister->Rows({}).size();
    const auto answer = cardRegister->Reserve(c.attempt, 0x60, false);
    if (c.holder) {
        ASSERT_TRUE(std::holds_alternative<CodeHolder>(answer));
        EXPECT_EQ(std::get<CodeHolder>(answer).outcome, *c.holder);
        EXPECT_EQ(cardRegister->Rows({}).size(), before) << "a held code leaves no row";
    } else {
        ASSERT_TRUE(std::holds_alternative<Reservation>(answer));
        EXPECT_EQ(cardRegister->Rows({}).size(), before + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HolderTest,
    ::testing::Values(
        HolderCase{"EmptyRegister", {}, Em(1), std::nullopt},
        HolderCase{"IssuedCard",
                   {{Step::Reserve, Em(1)}, {Step::Issue, {}, 0}},
                   Em(1),
                   RegisterOutcome::Issued},
        HolderCase{"UnfinishedWrite", {{Step::Reserve, Em(1)}}, Em(1), RegisterOutcome::Reserved},
        HolderCase{"UnverifiedWriteHolds",
                   {{Step::Reserve, Em(1)}, {Step::Unverify, {}, 0}},
                   Em(1),
                   RegisterOutcome::Unverified},
        // Only an issued card outranks a write that may have put the code on a card.
        HolderCase{"IssuedBeforeUnverified",
                   {{Step::Reserve, Em(1)},
                    {Step::Unverify, {}, 0},
                    {Step::Repeat, Em(1)},
                    {Step::Issue, {}, 1}},
                   Em(1),
                   RegisterOutcome::Issued},
        HolderCase{"FailedWriteLetsGo",
                   {{Step::Reserve, Em(1)}, {Step::Fail, {}, 0}},
                   Em(1),
                   std::nullopt},
        HolderCase{
            "OtherNumber", {{Step::Reserve, Em(1)}, {Step::Issue, {}, 0}}, Em(2), std::nullopt},
        HolderCase{"OtherFacilityByte",
                   {{Step::Reserve, Em(1)}, {Step::Issue, {}, 0}},
                   Em(1, 0x24),
                   std::nullopt},
        HolderCase{"OtherCardTypeSameBytes",
                   {{Step::Reserve, {ctHID26, {0, 1, 0x23}, 1}}, {Step::Issue, {}, 0}},
                   {ctHID34, {0, 1, 0x23}, 1},
                   std::nullopt},
        // The approved repeat holds the code on its own once the first write has failed.
        HolderCase{"RepeatOutlivesTheFirst",
                   {{Step::Reserve, Em(1)},
                    {Step::Repeat, Em(1)},
                    {Step::Issue, {}, 1},
                    {Step::Fail, {}, 0}},
                   Em(1),
                   RegisterOutcome::Issued},
        // The question names an issued card before a write that never reported back.
        HolderCase{"IssuedBeforeUnfinished",
                   {{Step::Reserve, Em(1)}, {Step::Repeat, Em(1)}, {Step::Issue, {}, 1}},
                   Em(1),
                   RegisterOutcome::Issued}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SqliteRegisterTest, HolderIsNamedWithItsStationAndTimeAndRepeatIsMarked) {
    const auto issuedAt = Utc("2026-03-12T08:00:00.000Z");
    auto other = Open("desk-2", [issuedAt] { return issuedAt; });
    other->RecordIssued(Reserved(*other, Em(9)));

    auto mine = Open("desk-1");
    const auto answer = mine->Reserve(Em(9), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<CodeHolder>(answer));
    const auto& holder = std::get<CodeHolder>(answer);
    EXPECT_EQ(holder.station.host, "desk-2");
    EXPECT_EQ(holder.station.user, "operator");
    EXPECT_EQ(holder.timeUtc, issuedAt);

    mine->RecordIssued(Reserved(*mine, Em(9), true));
    const auto rows = mine->Rows({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].approvedRepeat);
    EXPECT_TRUE(rows[1].approvedRepeat);
    EXPECT_EQ(rows[1].station.host, "desk-1");
    EXPECT_EQ(rows[1].outcome, RegisterOutcome::Issued);
}

// ---- a card that carries the code already ------------------------------------------------------

struct CarriedCase {
    const char* name;
    std::vector<Step> script;
    int takenOver;  // the reservation of the script whose place the write takes; -1: none
};

class CarriedTest : public SqliteRegisterTest, public ::testing::WithParamInterface<CarriedCase> {};

// The write takes the place of the attempt that may have put the code there: one holder of the
// code at any time, and the earlier attempt's row kept as it was, only marked overwritten.
TEST_P(CarriedTest, TakesThePlaceOfTheAttemptThatMayHavePutTheCodeThere) {
    const auto& c = GetParam();
    QDateTime now = Utc("2026-03-12T08:00:00.000Z");
    auto cardRegister = Open("desk-1", [&now] { return now; });
    // A minute between steps, so that "the latest" is one attempt.
    const auto reservations = RunScript(*cardRegister, c.script, [&now] { now = now.addSecs(60); });
    const auto before = cardRegister->Rows({});
    now = now.addSecs(60);
    auto other = Open("desk-2", [&now] { return now; });
    const auto reservation = other->ReserveCarried(Em(1), 0x40);
    other->RecordIssued(reservation);
    const auto after = cardRegister->Rows({});
    ASSERT_EQ(after.size(), before.size() + 1);
    int holders = 0;
    for (const auto& row : after) {
        if (row.code == Em(1) &&
            (row.outcome == RegisterOutcome::Issued || row.outcome == RegisterOutcome::Unverified ||
             row.outcome == RegisterOutcome::Reserved)) {
            holders += row.approvedRepeat ? 0 : 1;
        }
        if (row.id == reservation.id) {
            EXPECT_EQ(row.outcome, RegisterOutcome::Issued);
            EXPECT_EQ(row.station.host, "desk-2");
            EXPECT_EQ(row.cardFlag, 0x40);
            continue;
        }
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&row](const RegisterRow& old) { return old.id == row.id; });
        ASSERT_NE(was, before.end());
        const bool replaced =
            c.takenOver >= 0 && row.id == reservations.at(static_cast<std::size_t>(c.takenOver)).id;
        EXPECT_EQ(row.outcome, replaced ? RegisterOutcome::Overwritten : was->outcome)
            << row.id.toStdString();
        EXPECT_EQ(row.replacedBy, replaced ? reservation.id : QString());
        // What the earlier attempt was stays readable.
        EXPECT_EQ(row.timeUtc, was->timeUtc);
        EXPECT_EQ(row.station.host, was->station.host);
        EXPECT_EQ(row.failedStep, was->failedStep);
        EXPECT_EQ(row.resultText, was->resultText);
    }
    EXPECT_LE(holders, 1) << "no second holder of the code";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, CarriedTest,
    ::testing::Values(
        CarriedCase{"NobodyHoldsIt", {}, -1},
        CarriedCase{"FailedAttemptLetGo", {{Step::Reserve, Em(1)}, {Step::Fail, {}, 0}}, -1},
        CarriedCase{"Unverified", {{Step::Reserve, Em(1)}, {Step::Unverify, {}, 0}}, 0},
        CarriedCase{"Unfinished", {{Step::Reserve, Em(1)}}, 0},
        CarriedCase{"Issued", {{Step::Reserve, Em(1)}, {Step::Issue, {}, 0}}, 0},
        CarriedCase{"UnverifiedBeforeIssued",
                    {{Step::Reserve, Em(1)},
                     {Step::Issue, {}, 0},
                     {Step::Repeat, Em(1)},
                     {Step::Unverify, {}, 1}},
                    1},
        CarriedCase{"LatestUnverifiedFirst",
                    {{Step::Reserve, Em(1)},
                     {Step::Unverify, {}, 0},
                     {Step::Repeat, Em(1)},
                     {Step::Unverify, {}, 1}},
                    1},
        CarriedCase{"OtherCodeIsNoHolder", {{Step::Reserve, Em(2)}, {Step::Unverify, {}, 0}}, -1}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a register of the first layout -----------------------------------------------------------

TEST_F(SqliteRegisterTest, FirstLayoutIsBroughtUpToDateWithEveryRowKept) {
    {
        auto db = QSqlDatabase::addDatabase("QSQLITE", "first-layout");
        db.setDatabaseName(QString::fromStdString(File().string()));
        ASSERT_TRUE(db.open());
        const auto failed = testing::LayOutFirstRegister(
            db, {"INSERT INTO card_register VALUES ('a', '2026-03-01T10:00:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 1, 96, 'issued', NULL, '', 0)",
                 "INSERT INTO card_register VALUES ('b', '2026-03-01T10:01:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 2, 96, 'failed', 2, 'refused', 0)"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("first-layout");

    auto cardRegister = Open();
    auto rows = cardRegister->Rows({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].station.host, "desk-9");
    EXPECT_EQ(rows[0].outcome, RegisterOutcome::Issued);
    EXPECT_EQ(rows[1].outcome, RegisterOutcome::Failed);
    EXPECT_EQ(rows[1].resultText, "refused");

    // The new outcome can be recorded, and it holds its code.
    cardRegister->RecordUnverified(Reserved(*cardRegister, Em(2)), 2, "silent");
    const auto answer = Open("desk-2")->Reserve(Em(2), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<CodeHolder>(answer));
    EXPECT_EQ(std::get<CodeHolder>(answer).outcome, RegisterOutcome::Unverified);
    EXPECT_EQ(std::get<CodeHolder>(answer).failedStep, 2);
    EXPECT_EQ(std::get<CodeHolder>(answer).resultText, "silent");
    EXPECT_TRUE(std::holds_alternative<CodeHolder>(cardRegister->Reserve(Em(1), 0x60, false)));
}

TEST_F(SqliteRegisterTest, SecondLayoutIsBroughtUpToDateAndKnowsOverwrittenCards) {
    {
        auto db = QSqlDatabase::addDatabase("QSQLITE", "second-layout");
        db.setDatabaseName(QString::fromStdString(File().string()));
        ASSERT_TRUE(db.open());
        const auto failed = testing::LayOutSecondRegister(
            db, {"INSERT INTO card_register VALUES ('a', '2026-03-01T10:00:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 1, 96, 'issued', NULL, '', 0)",
                 "INSERT INTO card_register VALUES ('b', '2026-03-01T10:01:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 2, 96, 'unverified', 3, 'mismatch', 0)"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("second-layout");

    auto cardRegister = Open();
    auto rows = cardRegister->Rows({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, RegisterOutcome::Unverified);
    EXPECT_EQ(rows[1].resultText, "mismatch");
    EXPECT_FALSE(rows[0].copiedFromCard || rows[1].copiedFromCard);

    // The card that carried issued code 1 is written with code 3: once that write is verified,
    // code 1 is no longer held, and its row says by which attempt.
    auto reservation = Reserved(*cardRegister, Em(3));
    reservation.replaces = "a";
    cardRegister->RecordIssued(reservation);
    rows = cardRegister->Rows({});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].outcome, RegisterOutcome::Overwritten);
    EXPECT_EQ(rows[0].replacedBy, reservation.id);
    EXPECT_EQ(rows[0].station.host, "desk-9");
    EXPECT_FALSE(cardRegister->HolderOf(Em(1)));
    EXPECT_TRUE(std::holds_alternative<Reservation>(cardRegister->Reserve(Em(1), 0x60, false)));
    EXPECT_EQ(cardRegister->HolderOf(Em(2))->outcome, RegisterOutcome::Unverified);

    RegisterFilter overwritten;
    overwritten.outcome = RegisterOutcome::Overwritten;
    EXPECT_EQ(cardRegister->Rows(overwritten).size(), 1u);
}

// An upgrade that lost what the third layout added (who overwrote a card, a copy) would let the
// register forget why a code is free.
TEST_F(SqliteRegisterTest, ThirdLayoutKeepsItsRowsWholeAndNewRowsRecordTheChip) {
    {
        auto db = QSqlDatabase::addDatabase("QSQLITE", "third-layout");
        db.setDatabaseName(QString::fromStdString(File().string()));
        ASSERT_TRUE(db.open());
        const auto failed = testing::LayOutThirdRegister(
            db, {"INSERT INTO card_register VALUES ('a', '2026-03-01T10:00:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 1, 96, 'overwritten', NULL, '', 0, 'b', 0)",
                 "INSERT INTO card_register VALUES ('b', '2026-03-01T10:01:00.000Z', 'desk-9',"
                 " 'clerk', 1, 0, 1, 35, 2, 96, 'issued', NULL, '', 0, NULL, 1)"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("third-layout");

    auto cardRegister = Open();
    cardRegister->SetBlankChip("EM4305");
    cardRegister->RecordIssued(Reserved(*cardRegister, Em(3)));
    cardRegister->SetBlankChip("T5557");
    auto carried = cardRegister->ReserveCarried(Em(2), 0x60);
    cardRegister->RecordIssued(carried);
    const auto rows = cardRegister->Rows({});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].replacedBy, "b");
    EXPECT_EQ(rows[0].blankChip, "");
    EXPECT_TRUE(rows[1].copiedFromCard);
    EXPECT_EQ(rows[1].outcome, RegisterOutcome::Overwritten);
    EXPECT_EQ(rows[2].blankChip, "EM4305");
    EXPECT_EQ(rows[3].blankChip, "T5557");
    // Opened again, the register is not laid out once more.
    EXPECT_EQ(Open()->Rows({}).size(), 4u);
}

// The program holds its register through the switch between the station's and the training one;
// the chip the window names must reach the rows all the same, after a switch too.
TEST_F(SqliteRegisterTest, TheChipReachesTheRowsThroughTheSwitchedRegister) {
    auto first = Open();
    SwitchedCardRegister inUse(*first);
    inUse.SetBlankChip("EM4305");
    inUse.RecordIssued(Reserved(inUse, Em(1)));
    TempDir otherDir;
    SqlCardRegister second(
        RegisterSource{RegisterSource::Kind::Sqlite, otherDir / "other.db", {}, {}},
        Station{"desk-1", "operator"});
    inUse.Use(second);
    inUse.SetBlankChip("T5577");
    inUse.RecordIssued(Reserved(inUse, Em(2)));
    const auto firstRows = first->Rows({});
    ASSERT_EQ(firstRows.size(), 1u);
    EXPECT_EQ(firstRows[0].blankChip, "EM4305");
    const auto secondRows = second.Rows({});
    ASSERT_EQ(secondRows.size(), 1u);
    EXPECT_EQ(secondRows[0].blankChip, "T5577");
}

// ---- filters ----------------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    RegisterFilter filter;
    std::vector<int> numbers;  // the rows expected, oldest first
};

class FilterTest : public SqliteRegisterTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, PassesTheRowsOfItsLocalDaysTypeAndOutcome) {
    QDateTime now;
    auto cardRegister = Open("desk-1", [&now] { return now; });
    // Local time is UTC+3: the first two rows lie on either side of local midnight.
    const struct {
        const char* time;
        IssuedCode code;
        std::optional<RegisterOutcome> end;
    } rows[] = {
        {"2026-03-10T20:59:59.999Z", Em(1), RegisterOutcome::Issued},
        {"2026-03-10T21:00:00.000Z", Em(2), RegisterOutcome::Failed},
        {"2026-03-11T12:00:00.000Z", {ctHID26, {0, 0, 7}, 3}, RegisterOutcome::Issued},
        {"2026-03-12T20:59:59.999Z", {ctHID26, {0, 0, 7}, 4}, std::nullopt},
        {"2026-03-12T21:00:00.000Z", Em(5), RegisterOutcome::Issued},
        {"2026-03-12T22:00:00.000Z", Em(6), RegisterOutcome::Unverified},
    };
    for (const auto& row : rows) {
        now = Utc(row.time);
        const auto reservation = Reserved(*cardRegister, row.code);
        if (row.end == RegisterOutcome::Issued) {
            cardRegister->RecordIssued(reservation);
        } else if (row.end == RegisterOutcome::Failed) {
            cardRegister->RecordFailed(reservation, 2, "refused");
        } else if (row.end == RegisterOutcome::Unverified) {
            cardRegister->RecordUnverified(reservation, 3, "refused");
        }
    }
    std::vector<int> numbers;
    for (const auto& row : cardRegister->Rows(GetParam().filter)) {
        numbers.push_back(row.code.number);
    }
    EXPECT_EQ(numbers, GetParam().numbers);
}

RegisterFilter Days(std::optional<QDate> from, std::optional<QDate> to) {
    RegisterFilter filter;
    filter.from = from;
    filter.to = to;
    return filter;
}

RegisterFilter Of(std::optional<TCardType> type, std::optional<RegisterOutcome> outcome) {
    RegisterFilter filter;
    filter.type = type;
    filter.outcome = outcome;
    return filter;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTest,
    ::testing::Values(
        FilterCase{"Everything", {}, {1, 2, 3, 4, 5, 6}},
        FilterCase{"OneLocalDay", Days(QDate(2026, 3, 11), QDate(2026, 3, 11)), {2, 3}},
        FilterCase{"FromLocalMidnight", Days(QDate(2026, 3, 11), std::nullopt), {2, 3, 4, 5, 6}},
        FilterCase{"ToTheDaysLastMoment", Days(std::nullopt, QDate(2026, 3, 12)), {1, 2, 3, 4}},
        FilterCase{"CardType", Of(ctHID26, std::nullopt), {3, 4}},
        FilterCase{"Issued", Of(std::nullopt, RegisterOutcome::Issued), {1, 3, 5}},
        FilterCase{"Failed", Of(std::nullopt, RegisterOutcome::Failed), {2}},
        FilterCase{"Unfinished", Of(std::nullopt, RegisterOutcome::Reserved), {4}},
        FilterCase{"Unverified", Of(std::nullopt, RegisterOutcome::Unverified), {6}},
        FilterCase{"AllAtOnce",
                   [] {
                       auto filter = Of(ctHID26, RegisterOutcome::Issued);
                       filter.from = QDate(2026, 3, 11);
                       filter.to = QDate(2026, 3, 12);
                       return filter;
                   }(),
                   {3}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the file ---------------------------------------------------------------------------------

TEST_F(SqliteRegisterTest, CreatedOnFirstUseGroupWritableInWalMode) {
    auto cardRegister = Open();
    EXPECT_FALSE(std::filesystem::exists(File())) << "nothing is made before the first use";
    const auto oldMask = ::umask(077);
    const Reservation reservation = [&] {
        try {
            return Reserved(*cardRegister, Em(1));
        } catch (...) {
            ::umask(oldMask);
            throw;
        }
    }();
    ::umask(oldMask);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        const auto path = File().string() + suffix;
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, 0664u) << path;
    }
    // Bytes 18 and 19 of the header: 2 and 2 for write-ahead logging.
    const auto header = ReadText(File());
    ASSERT_GE(header.size(), 20u);
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
    cardRegister->RecordIssued(reservation);
}

struct UnopenableCase {
    const char* name;
    void (*prepare)(const std::filesystem::path& folder);
    const char* file;  // inside the folder
};

class UnopenableTest : public SqliteRegisterTest,
                       public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableTest, RefusesWithTheOperatorsMessageAndReservesNothing) {
    const auto& c = GetParam();
    c.prepare(dir_.path());
    const auto file = dir_ / c.file;
    SqlCardRegister cardRegister({RegisterSource::Kind::Sqlite, file, {}, {}},
                                 {"desk-1", "operator"});
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second one tries to open it again
        try {
            cardRegister.Reserve(Em(1), 0, false);
            FAIL() << "reserved in an unusable register";
        } catch (const Error& error) {
            EXPECT_EQ(
                std::string(error.what())
                    .rfind("Не удается открыть журнал выпуска карт (" + file.string() + "): ", 0),
                0u)
                << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableTest,
    ::testing::Values(UnopenableCase{"MissingFolder", [](const std::filesystem::path&) {},
                                     "gone/velmora.db"},
                      UnopenableCase{"PathThroughAFile",
                                     [](const std::filesystem::path& folder) {
                                         WriteText(folder / "plain", "x");
                                     },
                                     "plain/velmora.db"},
                      UnopenableCase{"FolderInItsPlace",
                                     [](const std::filesystem::path& folder) {
                                         std::filesystem::create_directory(folder / "velmora.db");
                                     },
                                     "velmora.db"},
                      UnopenableCase{"NotADatabase",
                                     [](const std::filesystem::path& folder) {
                                         WriteText(folder / "velmora.db",
                                                   std::string(4096, 'x') + "not a database");
                                     },
                                     "velmora.db"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SqliteRegisterTest, OpensOnceTheCauseIsGone) {
    SqlCardRegister cardRegister(
        {RegisterSource::Kind::Sqlite, dir_ / "later" / "velmora.db", {}, {}},
        {"desk-1", "operator"});
    EXPECT_THROW(cardRegister.Reserve(Em(1), 0, false), Error);
    std::filesystem::create_directory(dir_ / "later");
    EXPECT_TRUE(std::holds_alternative<Reservation>(cardRegister.Reserve(Em(1), 0, false)));
}

// ---- the settings name the register -----------------------------------------------------------

struct SourceCase {
    const char* name;
    const char* ini;
    RegisterSource::Kind kind;
    const char* service;
    const char* problem;  // the start of the message every use fails with; "" for none
};

class SourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceTest, ComesFromTheRegisterSection) {
    const auto& c = GetParam();
    TempDir dir;
    WriteText(dir / "velmora.ini", c.ini);
    const TData settings(dir / "velmora.ini");
    const auto source = RegisterSourceFor(settings, dir / "velmora");
    EXPECT_EQ(source.kind, c.kind);
    if (c.kind == RegisterSource::Kind::Sqlite && *c.problem == '\0') {
        EXPECT_EQ(source.file, dir / "velmora.db");
    }
    EXPECT_EQ(source.service, QString::fromLatin1(c.service));
    EXPECT_EQ(source.problem.rfind(c.problem, 0), 0u) << source.problem;
    EXPECT_EQ(source.problem.empty(), *c.problem == '\0');
    if (!source.problem.empty()) {
        SqlCardRegister cardRegister(source, {"desk-1", "operator"});
        try {
            cardRegister.Rows({});
            FAIL() << "a register the settings cannot name was used";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), source.problem);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SourceTest,
    ::testing::Values(
        SourceCase{"NoSection", "[Common]\nPort=1\n", RegisterSource::Kind::Sqlite, "", ""},
        SourceCase{"Sqlite", "[Register]\nDriver=QSQLITE\n", RegisterSource::Kind::Sqlite, "", ""},
        SourceCase{"Postgres", "[register]\ndriver=qpsql\nService = velmora-main.1\n",
                   RegisterSource::Kind::Postgres, "velmora-main.1", ""},
        SourceCase{"PostgresWithoutService", "[Register]\nDriver=QPSQL\n",
                   RegisterSource::Kind::Postgres, "", "В файле настроек, раздел Register"},
        // A space would let the INI add its own connection parameters.
        SourceCase{"ServiceCarryingMoreParameters",
                   "[Register]\nDriver=QPSQL\nService=velmora host=elsewhere\n",
                   RegisterSource::Kind::Postgres, "velmora host=elsewhere",
                   "В файле настроек, раздел Register"},
        SourceCase{"UnknownDriver", "[Register]\nDriver=QMYSQL\n", RegisterSource::Kind::Sqlite, "",
                   "В файле настроек указан неизвестный драйвер"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a killed program -------------------------------------------------------------------------

constexpr std::size_t kIdLength = 36;

// Records one card after another and reports each id once RecordIssued has returned.
[[noreturn]] void RecordUntilKilled(const std::filesystem::path& file, int report) {
    SqlCardRegister cardRegister({RegisterSource::Kind::Sqlite, file, {}, {}},
                                 {"desk-1", "operator"});
    for (std::uint16_t number = 0;; ++number) {
        try {
            const auto reservation = Reserved(cardRegister, Em(number));
            cardRegister.RecordIssued(reservation);
            const auto id = reservation.id.toLatin1();
            if (::write(report, id.constData(), kIdLength) != static_cast<ssize_t>(kIdLength)) {
                ::_exit(2);
            }
        } catch (...) {
            ::_exit(3);
        }
    }
}

TEST_F(SqliteRegisterTest, KilledWhileRecordingLeavesEveryReportedCardIssued) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        RecordUntilKilled(File(), fds[1]);
    }
    ::close(fds[1]);
    std::set<QString> reported;
    char id[kIdLength];
    const auto readId = [&] {
        std::size_t got = 0;
        while (got < kIdLength) {
            const auto n = ::read(fds[0], id + got, kIdLength - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        reported.insert(QString::fromLatin1(id, kIdLength));
        return true;
    };
    while (reported.size() < 50 && readId()) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (readId()) {  // what it reported before the signal landed
    }
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording child ended by itself: " << status;
    ASSERT_GE(reported.size(), 50u);

    {
        auto check = QSqlDatabase::addDatabase("QSQLITE", "check");
        check.setDatabaseName(QString::fromStdString(File().string()));
        ASSERT_TRUE(check.open());
        QSqlQuery integrity(check);
        ASSERT_TRUE(integrity.exec("PRAGMA integrity_check") && integrity.next());
        EXPECT_EQ(integrity.value(0).toString(), "ok");
    }
    QSqlDatabase::removeDatabase("check");

    std::set<QString> issued;
    for (const auto& row : Open()->Rows({})) {
        if (row.outcome == RegisterOutcome::Issued) {
            issued.insert(row.id);
        }
    }
    for (const auto& one : reported) {
        EXPECT_TRUE(issued.count(one) == 1) << one.toStdString() << " is not issued";
    }
}

}  // namespace
}  // namespace velmora
