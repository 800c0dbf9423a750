// Training through the real window and the real device library: the training reader answers
// inside the library, with no port, and the real settings file and register stay as they were.
// The window's program file is this test program itself, so that the library reads the very INI
// file that the window's way into training changes.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "Data.h"
#include "Fakes.h"
#include "IniDocument.h"
#include "Main.h"
#include "ProgramPath.h"
#include "ReaderDevice.h"
#include "SqlCardRegister.h"
#include "SwitchedCardRegister.h"
#include "TempDir.h"
#include "TrainingMode.h"
#include "Wav.h"

namespace velmora::testing {
namespace {

// HID 26 with the stored number 300 and a count of 57 good writes, on a port no machine has,
// with a Flipper Zero named as the device.
const std::string kRealIni =
    "[Common]\nPort=199\nTotalTimeout=150\nNextCharTimeout=60\nReadInterval=0\n"
    "CurrentCardType=2\nLocked=1\nCardFlag=96\nCountOk=57\n"
    "[HID26]\nFacility1=0\nFacility2=0\nFacility3=42\nNumber=300\n"
    "[Reader]\nDevice=flipper\n";

}  // namespace

class TrainingWindowTest : public QObject {
    Q_OBJECT

  private:
    const std::filesystem::path program_ = ProgramFilePath();
    const TrainingFiles files_ = TrainingFiles::For(program_);
    LibraryReaderDevice device_;
    FakeMessages messages_;
    FakeSound sound_;
    std::unique_ptr<AppDataScope> appData_;
    std::unique_ptr<SqlCardRegister> real_;
    std::unique_ptr<SqlCardRegister> training_;
    std::unique_ptr<SwitchedCardRegister> inUse_;
    std::unique_ptr<TrainingMode> mode_;
    std::unique_ptr<TMainWindow> window_;

    std::filesystem::path Ini() const { return ProgramSiblingPath(program_, ".ini"); }
    std::filesystem::path RealRegister() const { return ProgramSiblingPath(program_, ".db"); }

    void Stop() {
        window_.reset();
        mode_.reset();
        inUse_.reset();
        training_.reset();
        real_.reset();
        appData_.reset();
    }

    // The program as main() starts it, on the real settings file `ini`.
    void Start(const std::string& ini) {
        WriteText(Ini(), ini);
        appData_ = std::make_unique<AppDataScope>(Ini());
        real_ = std::make_unique<SqlCardRegister>(RegisterSourceFor(*AppData, program_),
                                                  Station{"desk-1", "operator"});
        RegisterSource trainingSource;
        trainingSource.file = files_.cardRegister;
        training_ =
            std::make_unique<SqlCardRegister>(trainingSource, Station{"desk-1", "operator"});
        inUse_ = std::make_unique<SwitchedCardRegister>(*real_);
        mode_ = std::make_unique<TrainingMode>(program_, *inUse_, *real_, *training_);
        mode_->Start();
        window_ = std::make_unique<TMainWindow>(
            TMainWindow::Services{device_, messages_, sound_, *inUse_, program_, mode_.get()});
    }

    QString Shown(const char* name) const {
        if (auto* edit = window_->findChild<QLineEdit*>(name)) {
            return edit->text();
        }
        return window_->findChild<QLabel*>(name)->text();
    }

    // Status bar text of the training reader, empty when it is not in use.
    QString TrainingShown() const {
        const auto* label = window_->findChild<QLabel*>("TrainingText");
        return label->isHidden() ? QString() : label->text();
    }

    void Write() {
        window_->Guarded([this] { window_->btnWriteClick(); });
    }

    void SwitchTraining(bool answer) {
        messages_.answers = {answer};
        messages_.boxes.clear();
        window_->Guarded([this] { window_->mnTrainingClick(); });
    }

    std::vector<RegisterRow> Rows(const std::filesystem::path& file) const {
        RegisterSource source;
        source.file = file;
        return SqlCardRegister(source, Station{"desk-1", "operator"}).Rows({});
    }

  private slots:
    void init() {
        Stop();
        std::error_code error;
        for (const auto& file : {Ini(), files_.settings, files_.cardRegister, files_.log,
                                 RealRegister(), ProgramSiblingPath(program_, ".log")}) {
            std::filesystem::remove(file, error);
        }
        for (const char* name : {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
            QVERIFY(WriteWav(program_.parent_path() / name));
        }
        messages_ = FakeMessages{};
        sound_ = FakeSound{};
    }

    void cleanup() { Stop(); }

    void issuesAStackInTrainingAndLeavesTheRealStateAlone() {
        Start(kRealIni);
        QCOMPARE(TrainingShown(), QString());
        SwitchTraining(true);
        QCOMPARE(messages_.boxes.front().text, TrainingMode::EnterQuestion());
        QCOMPARE(TrainingShown(), QStringLiteral("Учебный считыватель (без устройства)"));
        // The reader answered its query: no failure box, every card type offered.
        QCOMPARE(messages_.boxes.size(), std::size_t{1});
        QCOMPARE(Shown("eCntAll"), QStringLiteral("0"));

        for (int card = 0; card < 3; ++card) {
            Write();
            QCOMPARE(Shown("lWriteRez"), QStringLiteral("Карта записана успешно"));
        }
        QCOMPARE(Shown("eNum"), QStringLiteral("303"));
        QCOMPARE(Shown("eCntAll"), QStringLiteral("3"));
        QCOMPARE(Shown("eCntOk"), QStringLiteral("3"));
        // A poll reads the card just written, as it lies on the reader.
        window_->TimerTimer();
        QCOMPARE(Shown("eRNum"), QStringLiteral("302"));
        QCOMPARE(Shown("lReadRez"), QStringLiteral("Считана карта"));

        const IniDocument trainingIni(ReadText(files_.settings));
        QCOMPARE(trainingIni.Get("HID26", "Number").value_or(""), std::string("303"));
        QCOMPARE(trainingIni.Get("Common", "CountOk").value_or(""), std::string("3"));
        // Only the device changed in the real file; the way back is kept beside it.
        auto expected = kRealIni;
        expected.replace(expected.find("Device=flipper"), 14, "Device=virtual");
        expected += "[Training]\nReaderDevice=flipper\n";
        QCOMPARE(ReadText(Ini()), expected);

        const auto rows = Rows(files_.cardRegister);
        QCOMPARE(rows.size(), std::size_t{3});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].outcome, RegisterOutcome::Issued);
            QCOMPARE(int{rows[i].code.number}, 300 + static_cast<int>(i));
        }
        QVERIFY(Rows(RealRegister()).empty());

        messages_.boxes.clear();
        window_->mnAboutClick();
        QVERIFY(messages_.boxes.back().text.contains(mode_->AboutText()));

        SwitchTraining(true);
        QCOMPARE(messages_.boxes.front().text, TrainingMode::LeaveQuestion());
        QCOMPARE(TrainingShown(), QString());
        expected = kRealIni + "[Training]\nReaderDevice=flipper\n";
        QCOMPARE(ReadText(Ini()), expected);
        QCOMPARE(Shown("eNum"), QStringLiteral("300"));
        QCOMPARE(Shown("eCntAll"), QStringLiteral("57"));
        QCOMPARE(Shown("eCntOk"), QStringLiteral("0"));
        QCOMPARE(Shown("lWriteRez"), QStringLiteral("Записи не производилось."));
        QVERIFY(Rows(RealRegister()).empty());
    }

    void aNoLeavesEverythingAsItWas() {
        Start(kRealIni);
        SwitchTraining(false);
        QCOMPARE(TrainingShown(), QString());
        QCOMPARE(ReadText(Ini()), kRealIni);
        QVERIFY(!std::filesystem::exists(files_.settings));
    }

    void startsInTrainingWhenTheSettingsNameTheTrainingReader() {
        const auto ini =
            "[Common]\nReadInterval=0\nCurrentCardType=1\nCardFlag=96\n"
            "[EM4100]\nNumber=7\n[Reader]\nDevice=virtual\n";
        Start(ini);
        QCOMPARE(TrainingShown(), QStringLiteral("Учебный считыватель (без устройства)"));
        Write();
        QCOMPARE(Shown("lWriteRez"), QStringLiteral("Карта записана успешно"));
        QCOMPARE(IniDocument(ReadText(files_.settings)).Get("EM4100", "Number").value_or(""),
                 std::string("8"));
        QCOMPARE(ReadText(Ini()), std::string(ini));
        QCOMPARE(Rows(files_.cardRegister).size(), std::size_t{1});
        // Set by hand, training has no device to go back to but the automatic choice.
        SwitchTraining(true);
        QCOMPARE(IniDocument(ReadText(Ini())).Get("Reader", "Device").value_or(""),
                 std::string("auto"));
    }
};

}  // namespace velmora::testing

QTEST_MAIN(velmora::testing::TrainingWindowTest)
#include "TrainingWindowTest.moc"
