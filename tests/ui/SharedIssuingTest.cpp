// Issuing from the window against a register that several stations share on PostgreSQL: a code
// another station issued is met with the question, and a server that goes away refuses the write
// and counts nothing, also when it goes in the middle of one.
#include <QtTest>
#include <memory>

#include "IssuingWindow.h"
#include "PostgresServer.h"
#include "ResultText.h"
#include "SqlCardRegister.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr int k5557 = 0x60;

// The shared register, with the server stopped as soon as a code is reserved: the write goes on
// to the card while the register is gone.
class StopServerAfterReserve final : public CardRegister {
  public:
    StopServerAfterReserve(CardRegister& inner, PostgresServer& server)
        : inner_(inner), server_(server) {}
    std::variant<Reservation, CodeHolder> Reserve(const IssuedCode& code, std::uint8_t flag,
                                                  bool repeat) override {
        auto answer = inner_.Reserve(code, flag, repeat);
        server_.Stop();
        return answer;
    }
    void RecordIssued(const Reservation& reservation) override { inner_.RecordIssued(reservation); }
    std::optional<CodeHolder> HolderOf(const IssuedCode& code) override {
        return inner_.HolderOf(code);
    }
    Reservation ReserveCarried(const IssuedCode& code, std::uint8_t flag) override {
        auto reservation = inner_.ReserveCarried(code, flag);
        server_.Stop();
        return reservation;
    }
    void RecordFailed(const Reservation& reservation, int step, const QString& text) override {
        inner_.RecordFailed(reservation, step, text);
    }
    void RecordUnverified(const Reservation& reservation, int step, const QString& text) override {
        inner_.RecordUnverified(reservation, step, text);
    }
    std::vector<RegisterRow> Rows(const RegisterFilter& filter) override {
        return inner_.Rows(filter);
    }

  private:
    CardRegister& inner_;
    PostgresServer& server_;
};

}  // namespace

class SharedIssuingTest : public QObject, public IssuingWindow {
    Q_OBJECT

  private:
    std::unique_ptr<PostgresServer> server_;
    std::unique_ptr<SqlCardRegister> inner_;
    std::unique_ptr<StopServerAfterReserve> stopper_;
    std::uint16_t number_ = 0;

    // This station: EM-Marine with facility 00 00 2A and the next test's own card number.
    void StartStation(bool stopMidWrite = false) {
        ++number_;
        if (stopMidWrite) {
            inner_ = std::make_unique<SqlCardRegister>(Shared(), Station{"desk-1", "operator"});
            stopper_ = std::make_unique<StopServerAfterReserve>(*inner_, *server_);
            f_.registerInUse = stopper_.get();
        }
        window_ =
            f_.Start("Locked=1\nCurrentCardType=1\nCardFlag=96\n",
                     "[EM4100]\nFacility3=42\nNumber=" + std::to_string(number_) +
                         "\n[Register]\nDriver=QPSQL\nService=" + PostgresServer::kService + "\n");
        console_->Execute("blank 5557");
    }

    static RegisterSource Shared() {
        RegisterSource source;
        source.kind = RegisterSource::Kind::Postgres;
        source.service = PostgresServer::kService;
        return source;
    }

    // Another station with its own connection to the same register.
    std::unique_ptr<SqlCardRegister> OtherStation() const {
        return std::make_unique<SqlCardRegister>(Shared(), Station{"desk-2", "petrov"});
    }

    IssuedCode Code() const { return {ctEM4100, {0, 0, 42}, number_}; }

    void CheckNothingCounted() {
        QCOMPARE(f_.Stored("EM4100", "Number"), std::to_string(number_));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string());
        QCOMPARE(window_->GoodWrites, 0);
        QCOMPARE(window_->FailedWrites, 0);
    }

  private slots:
    void initTestCase() {
        server_ = std::make_unique<PostgresServer>();
        server_->UseClientFiles();
    }

    void cleanupTestCase() { server_.reset(); }

    void init() { QVERIFY(StartReader()); }

    void cleanup() {
        window_.reset();  // before the register it uses
        stopper_.reset();
        inner_.reset();
        StopReader();
        server_->Start();  // for the next test, whatever this one did to it
    }

    void codeAnotherStationIssuedIsMetWithTheQuestion() {
        StartStation();
        auto other = OtherStation();
        other->RecordIssued(std::get<Reservation>(other->Reserve(Code(), k5557, false)));

        const int requests = sim_->server().Requests();
        Write();  // answered No, the default
        // Only the read that tells whether the blank carries the code already; nothing written.
        QCOMPARE(sim_->server().Requests(), requests + 1);
        QCOMPARE(Decoded(ctEM4100), QByteArray());
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("ask"));
        QVERIFY(f_.messages.boxes[0].text.contains("уже выдана"));
        QVERIFY(f_.messages.boxes[0].text.contains("desk-2 (пользователь petrov)"));
        CheckNothingCounted();

        // The next number is free: this station issues it, and the other one meets it.
        AppData->SetNumber(ctEM4100, static_cast<std::uint16_t>(number_ + 1));
        window_->RefreshCodePanel();
        Write();
        QCOMPARE(Shown("lWriteRez"), QString("Карта записана успешно"));
        const auto held = other->Reserve(
            {ctEM4100, {0, 0, 42}, static_cast<std::uint16_t>(number_ + 1)}, k5557, false);
        QVERIFY(std::holds_alternative<CodeHolder>(held));
        QCOMPARE(std::get<CodeHolder>(held).station.host, QString("desk-1"));
        ++number_;
    }

    void serverGoneBeforeTheWriteRefusesIt() {
        StartStation();
        server_->Stop();
        const int requests = sim_->server().Requests();
        Write();
        // Only the read of the card on the reader went out; nothing to write with.
        QCOMPARE(sim_->server().Requests(), requests + 1);
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("error"));
        QVERIFY(f_.messages.boxes[0].text.contains("служба PostgreSQL «velmora-test»"));
        QVERIFY(
            f_.messages.boxes[0].text.endsWith("Карта не записана: без записи в журнале "
                                               "выпуска карты не выдаются."));
        QCOMPARE(Shown("lWriteRez"), QString("Записи не производилось."));
        CheckNothingCounted();
    }

    void serverGoneInTheMiddleOfAWrite_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");  // lWriteRez afterwards
        QTest::addColumn<QString>("box");   // what the error box says last
        QTest::addColumn<int>("failed");    // FailedWrites afterwards
        QTest::newRow("verified write")
            << ""
            << "Карта записана, но не внесена в журнал выпуска"
            << "Номер карты не увеличен и карта не засчитана; код остается зарезервированным, и "
               "повторная запись этого кода потребует подтверждения."
            << 0;
        QTest::newRow("step 1 refused")
            << "fault nack 4 on 11 once"
            << "1: " + QString::fromStdString(ResultText(4))
            << "Код карты остается зарезервированным в журнале выпуска." << 1;
    }

    void serverGoneInTheMiddleOfAWrite() {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(QString, box);
        QFETCH(int, failed);
        StartStation(true);
        if (!fault.isEmpty()) {
            console_->Execute(fault.toStdString());
        }
        Write();
        if (failed == 0) {
            // The card carries the code; the register could not say so.
            QCOMPARE(Decoded(ctEM4100),
                     QByteArray::fromHex("00002A") + char(number_ >> 8) + char(number_));
        }
        QCOMPARE(Shown("lWriteRez"), line);
        QCOMPARE(window_->findChild<QLabel*>("lWriteRez")->palette().color(QPalette::Window),
                 QColor(255, 0, 0));
        QCOMPARE(f_.messages.boxes.size(), size_t{1});
        QCOMPARE(f_.messages.boxes[0].kind, QString("error"));
        QVERIFY2(f_.messages.boxes[0].text.contains("служба PostgreSQL «velmora-test»"),
                 qPrintable(f_.messages.boxes[0].text));
        QVERIFY(f_.messages.boxes[0].text.endsWith(box));
        QCOMPARE(f_.sound.events.last(), QString("play ERROR.WAV"));
        QCOMPARE(f_.Stored("EM4100", "Number"), std::to_string(number_));
        QCOMPARE(f_.Stored("Common", "CountOk"), std::string());
        QCOMPARE(window_->GoodWrites, 0);
        QCOMPARE(window_->FailedWrites, failed);

        // Back again, the code is still held: writing it once more takes the operator's yes.
        server_->Start();
        console_->Execute("fault off");
        console_->Execute("blank 5557");
        const int requests = sim_->server().Requests();
        Write();
        QCOMPARE(f_.messages.boxes.size(), size_t{2});
        QVERIFY2(f_.messages.boxes[1].kind == "ask", qPrintable(f_.messages.boxes[1].text));
        QCOMPARE(sim_->server().Requests(), requests + 1);  // the read of the card alone
        QCOMPARE(Decoded(ctEM4100), QByteArray());
        QVERIFY(f_.messages.boxes[1].text.contains("не завершена"));
    }
};

QTEST_MAIN(SharedIssuingTest)
#include "SharedIssuingTest.moc"
