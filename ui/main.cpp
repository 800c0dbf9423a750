#include <QApplication>
#include <QFont>
#include <cstdio>

#include "Data.h"
#include "Main.h"
#include "OperatorMessages.h"
#include "ProgramPath.h"
#include "QtTranslations.h"
#include "ReaderDevice.h"
#include "RunFolderLock.h"
#include "SoundOutput.h"
#include "SqlCardRegister.h"
#include "SwitchedCardRegister.h"
#include "TrainingMode.h"

namespace {

void SetUpLook(QApplication& app) {
    velmora::InstallQtTranslations(app);
    // The classic style draws group box captions on their frames, as the layout expects.
    QApplication::setStyle(QStringLiteral("windows"));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
}

QString Native(const std::filesystem::path& path) {
    return QString::fromStdString(velmora::Utf8Path(path));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto program = velmora::ProgramFilePath();
        // Two programs on one folder would each replace the INI file with their own copy and
        // step card numbers back: the second one leaves before it reads or writes anything.
        const velmora::RunFolderLock runFolder(velmora::ProgramSiblingPath(program, ".lock"));
        if (runFolder.state() == velmora::RunFolderLock::State::Busy) {
            QApplication app(argc, argv);
            SetUpLook(app);
            velmora::MessageBoxes().ShowError(
                nullptr,
                QStringLiteral("Программа уже запущена из папки %1.\r\nОдновременно с одной "
                               "папкой может работать только одна копия программы, иначе "
                               "настройки и номера карт будут потеряны.")
                    .arg(Native(program.parent_path())));
            return 1;
        }

        // The settings exist before the application object and outlive the window.
        velmora::AppDataScope appData;
        QApplication app(argc, argv);
        SetUpLook(app);

        velmora::LibraryReaderDevice device;
        velmora::MessageBoxes messages;
        velmora::SystemSoundOutput sound;
        if (const auto& failure = velmora::AppData->LoadFailure(); !failure.empty()) {
            messages.ShowError(
                nullptr,
                QStringLiteral("Не удается прочитать файл настроек %1:\r\n%2.\r\n"
                               "Программа работает с настройками по умолчанию и "
                               "не сможет их сохранить.")
                    .arg(Native(velmora::AppData->IniFileName()), QString::fromStdString(failure)));
        }
        // Opened on first use: a register that cannot be reached refuses writes, not the start.
        velmora::SqlCardRegister cardRegister(
            velmora::RegisterSourceFor(*velmora::AppData, program), velmora::ThisStation());
        // Training keeps a register of its own on this station, whatever register the settings
        // name: no trainee's card reaches the real one, shared or not.
        velmora::RegisterSource trainingSource;
        trainingSource.file = velmora::TrainingFiles::For(program).cardRegister;
        velmora::SqlCardRegister trainingRegister(trainingSource, velmora::ThisStation());
        velmora::SwitchedCardRegister registerInUse(cardRegister);
        velmora::TrainingMode training(program, registerInUse, cardRegister, trainingRegister);
        training.Start();
        velmora::TMainWindow window({device, messages, sound, registerInUse, program, &training});
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora: %s\n", error.what());
        return 1;
    }
}
