// The register that several stations share, on a PostgreSQL server of the test's own: the settings
// name only a libpq service, stations racing for one code never both get it, and a server that
// goes away refuses the register's work until it is back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <map>
#include <memory>
#include <thread>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "Data.h"
#include "Errors.h"
#include "FirstLayoutRegister.h"
#include "PostgresServer.h"
#include "SqlCardRegister.h"
#include "TempDir.h"

namespace velmora {
namespace {

using testing::PostgresServer;
using testing::TempDir;
using testing::WriteText;

class SharedRegisterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new PostgresServer;
        server_->UseClientFiles();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // A station whose INI names the shared register, as the program reads it.
    static std::unique_ptr<SqlCardRegister> Station(const QString& host) {
        TempDir folder;
        WriteText(folder / "velmora.ini", std::string("[Register]\nDriver=QPSQL\nService=") +
                                              PostgresServer::kService + "\n");
        const TData settings(folder / "velmora.ini");
        return std::make_unique<SqlCardRegister>(RegisterSourceFor(settings, folder / "velmora"),
                                                 velmora::Station{host, "operator"});
    }

    static PostgresServer* server_;
};

PostgresServer* SharedRegisterTest::server_ = nullptr;

IssuedCode Hid(std::uint16_t number) {
    return {ctHID26, {0, 0, 0x7B}, number};
}

TEST_F(SharedRegisterTest, SecondStationMeetsTheCodeTheFirstIssued) {
    auto first = Station("desk-1");
    auto second = Station("desk-2");
    auto answer = first->Reserve(Hid(1), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<Reservation>(answer));
    first->RecordIssued(std::get<Reservation>(answer));

    const auto held = second->Reserve(Hid(1), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<CodeHolder>(held));
    EXPECT_EQ(std::get<CodeHolder>(held).station.host, "desk-1");
    EXPECT_EQ(std::get<CodeHolder>(held).outcome, RegisterOutcome::Issued);

    auto failing = second->Reserve(Hid(2), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<Reservation>(failing));
    second->RecordFailed(std::get<Reservation>(failing), 3, "Ошибка верификации записи");

    RegisterFilter filter;
    filter.type = ctHID26;
    const auto rows = first->Rows(filter);
    ASSERT_GE(rows.size(), 2u);
    const auto& last = rows.back();
    EXPECT_EQ(last.station.host, "desk-2");
    EXPECT_EQ(last.code, Hid(2));
    EXPECT_EQ(last.outcome, RegisterOutcome::Failed);
    EXPECT_EQ(last.failedStep, 3);
    EXPECT_EQ(last.resultText, "Ошибка верификации записи");
}

TEST_F(SharedRegisterTest, StationsRacingForOneCodeNeverBothGetIt) {
    constexpr int kStations = 4;
    constexpr int kRounds = 60;
    std::barrier start(kStations);
    std::vector<std::map<int, bool>> won(kStations);  // per station: round -> reserved
    std::vector<std::string> failures(kStations);
    std::vector<std::thread> threads;
    for (int s = 0; s < kStations; ++s) {
        threads.emplace_back([&, s] {
            try {
                // Each thread its own station with its own connection, made and used there.
                auto station = Station(QStringLiteral("racer-%1").arg(s));
                station->Rows({});  // connected before the first round
                for (int round = 0; round < kRounds; ++round) {
                    start.arrive_and_wait();
                    const auto code =
                        IssuedCode{ctEM4100, {0x7E, 0x57, 0x01}, static_cast<std::uint16_t>(round)};
                    auto answer = station->Reserve(code, 0x60, false);
                    won[s][round] = std::holds_alternative<Reservation>(answer);
                    if (won[s][round]) {
                        station->RecordIssued(std::get<Reservation>(answer));
                    }
                }
            } catch (const std::exception& error) {
                failures[s] = error.what();
                start.arrive_and_drop();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& failure : failures) {
        ASSERT_EQ(failure, "");
    }
    for (int round = 0; round < kRounds; ++round) {
        int winners = 0;
        for (int s = 0; s < kStations; ++s) {
            winners += won[s][round] ? 1 : 0;
        }
        EXPECT_EQ(winners, 1) << "round " << round;
    }

    RegisterFilter filter;
    filter.type = ctEM4100;
    std::map<int, int> issued;
    for (const auto& row : Station("auditor")->Rows(filter)) {
        if (row.code.facility == std::array<std::uint8_t, 3>{0x7E, 0x57, 0x01} &&
            row.outcome == RegisterOutcome::Issued) {
            ++issued[row.code.number];
        }
    }
    EXPECT_EQ(issued.size(), static_cast<std::size_t>(kRounds));
    for (const auto& [number, count] : issued) {
        EXPECT_EQ(count, 1) << "card number " << number;
    }
}

TEST_F(SharedRegisterTest, ServerGoneRefusesUntilItIsBack) {
    auto station = Station("desk-1");
    auto answer = station->Reserve(Hid(500), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<Reservation>(answer));
    const auto reservation = std::get<Reservation>(answer);

    server_->Stop();
    try {
        station->RecordIssued(reservation);
        ADD_FAILURE() << "recorded with the server stopped";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("служба PostgreSQL «velmora-test»"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_THROW(station->Reserve(Hid(501), 0x60, false), Error);
    server_->Start();

    // The same station works again; the card whose outcome never arrived still holds its code.
    const auto held = station->Reserve(Hid(500), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<CodeHolder>(held));
    EXPECT_EQ(std::get<CodeHolder>(held).outcome, RegisterOutcome::Reserved);
    EXPECT_TRUE(std::holds_alternative<Reservation>(station->Reserve(Hid(501), 0x60, false)));
}

TEST_F(SharedRegisterTest, PasswordComesFromThePasswordFile) {
    const auto saved = std::string(std::getenv("PGPASSFILE"));
    TempDir empty;
    WriteText(empty / "pgpass", "");
    ::chmod((empty / "pgpass").c_str(), 0600);
    ::setenv("PGPASSFILE", (empty / "pgpass").c_str(), 1);
    auto station = Station("desk-1");
    EXPECT_THROW(station->Rows({}), Error);
    ::setenv("PGPASSFILE", saved.c_str(), 1);
    EXPECT_NO_THROW(station->Rows({}));
}

// A register laid out before writes could end unverified, shared by stations that are updated one
// by one: the first station to open it brings it up to date, with every row, for all of them.
TEST_F(SharedRegisterTest, FirstLayoutIsBroughtUpToDateAndCarriedCardsAreTakenOver) {
    {
        auto db = QSqlDatabase::addDatabase("QPSQL", "first-layout");
        db.setConnectOptions(QStringLiteral("service=%1").arg(PostgresServer::kService));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery drop(db);
        ASSERT_TRUE(drop.exec("DROP TABLE IF EXISTS card_register_schema"));
        ASSERT_TRUE(drop.exec("DROP TABLE IF EXISTS card_register"));
        const auto failed = testing::LayOutFirstRegister(
            db, {"INSERT INTO card_register VALUES ('a', '2026-03-01T10:00:00.000Z', 'desk-9',"
                 " 'clerk', 2, 0, 0, 123, 900, 96, 'issued', NULL, '', 0)"});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("first-layout");

    auto first = Station("desk-1");
    auto second = Station("desk-2");
    const auto rows = second->Rows({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station.host, "desk-9");
    EXPECT_EQ(rows[0].outcome, RegisterOutcome::Issued);

    // An unverified write holds its code for every station.
    const auto attempt = std::get<Reservation>(first->Reserve(Hid(901), 0x60, false));
    first->RecordUnverified(attempt, 2, "Нет ответа");
    const auto held = second->Reserve(Hid(901), 0x60, false);
    ASSERT_TRUE(std::holds_alternative<CodeHolder>(held));
    EXPECT_EQ(std::get<CodeHolder>(held).outcome, RegisterOutcome::Unverified);

    // The card that carries it, on the other station's reader, takes the attempt's place; the
    // attempt stays as it was, marked overwritten by the new one.
    const auto carried = second->ReserveCarried(Hid(901), 0x60);
    EXPECT_NE(carried.id, attempt.id);
    second->RecordIssued(carried);
    RegisterFilter filter;
    filter.outcome = RegisterOutcome::Issued;
    const auto issued = first->Rows(filter);
    ASSERT_EQ(issued.size(), 2u);
    EXPECT_EQ(issued[1].id, carried.id);
    EXPECT_EQ(issued[1].station.host, "desk-2");
    filter.outcome = RegisterOutcome::Overwritten;
    const auto overwritten = first->Rows(filter);
    ASSERT_EQ(overwritten.size(), 1u);
    EXPECT_EQ(overwritten[0].id, attempt.id);
    EXPECT_EQ(overwritten[0].replacedBy, carried.id);
    EXPECT_EQ(overwritten[0].outcome, RegisterOutcome::Overwritten);
}

}  // namespace
}  // namespace velmora
