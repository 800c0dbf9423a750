// The window with the real device library, talking to the virtual reader-writer over a
// pseudo-terminal linked as COM1 beside this test program.
#include <QComboBox>
#include <QtTest>
#include <memory>

#include "Data.h"
#include "Fakes.h"
#include "Main.h"
#include "ProgramPath.h"
#include "SimFixture.h"
#include "TempDir.h"

using namespace velmora;
using namespace velmora::testing;

class WindowWithReaderTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<AppDataScope> appData_;
    LibraryReaderDevice device_;
    FakeMessages messages_;
    FakeSound sound_;

    // COM200: far beyond the serial ports a machine has, so that without the link there is none.
    static constexpr int kCom = 200;

    std::unique_ptr<TMainWindow> Start() {
        WriteText(*dir_ / "velmora.ini", "[Common]\nPort=" + std::to_string(kCom) +
                                             "\nTotalTimeout=150\nNextCharTimeout=50\n");
        appData_ = std::make_unique<AppDataScope>(*dir_ / "velmora.ini");
        return std::make_unique<TMainWindow>(
            TMainWindow::Services{device_, messages_, sound_, *dir_ / "velmora"});
    }

    static std::filesystem::path Ports() { return ProgramFilePath().parent_path() / "ports"; }

  private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        messages_ = FakeMessages{};
    }
    void cleanup() {
        appData_.reset();
        dir_.reset();
    }

    void offersWhatTheReaderHandles() {
        SimFixture sim(Ports(), kCom);
        sim.reader().SetCapabilities(0x12);
        auto window = Start();
        QVERIFY(messages_.boxes.empty());
        QCOMPARE(SelectorItems(*window), QStringList({"EM-Marin", "Motorolla"}));
        const auto log = ReadText(*dir_ / "velmora.log");
        QVERIFY2(log.find("> A5 01 00") != std::string::npos, log.c_str());
        QVERIFY2(log.find("< 5A 29 00") != std::string::npos, log.c_str());
    }

    void silentReaderIsNotFound() {
        SimFixture sim(Ports(), kCom);
        sim::Fault silence;
        silence.kind = sim::Fault::Kind::Silence;
        sim.reader().SetFault(silence);
        auto window = Start();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].text,
                 QString("Ошибка обращения к считывателю:\r\nСчитыватель не обнаружен."));
        QCOMPARE(SelectorItems(*window).size(), 5);
    }

    void readerThatGoesAwayIsReportedOnTheNextSetUp() {
        auto sim = std::make_unique<SimFixture>(Ports(), kCom);
        sim->reader().SetCapabilities(0x04);
        auto window = Start();
        QCOMPARE(SelectorItems(*window).size(), 3);
        sim.reset();
        window->InitReader();
        window->FillCardTypes();
        QCOMPARE(messages_.boxes.size(), size_t{1});
        QCOMPARE(messages_.boxes[0].text,
                 QString("Ошибка обращения к считывателю:\r\nНе удается открыть порт."));
        QCOMPARE(SelectorItems(*window).size(), 5);
    }
};

QTEST_MAIN(WindowWithReaderTest)
#include "WindowWithReaderTest.moc"
