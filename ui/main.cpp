#include <QApplication>
#include <QFont>
#include <cstdio>

#include "Data.h"
#include "Main.h"
#include "OperatorMessages.h"
#include "ProgramPath.h"
#include "ReaderDevice.h"
#include "SoundOutput.h"

int main(int argc, char** argv) {
    try {
        // The settings exist before the application object and outlive the window.
        velmora::AppDataScope appData;
        QApplication app(argc, argv);
        // The classic style draws group box captions on their frames, as the layout expects.
        QApplication::setStyle(QStringLiteral("windows"));
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(11);
        QApplication::setFont(font);

        velmora::LibraryReaderDevice device;
        velmora::MessageBoxes messages;
        velmora::QtSoundOutput sound;
        velmora::TMainWindow window({device, messages, sound, velmora::ProgramFilePath()});
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora: %s\n", error.what());
        return 1;
    }
}
