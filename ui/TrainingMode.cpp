#include "TrainingMode.h"

#include <memory>

#include "AtomicFile.h"
#include "Data.h"
#include "Errors.h"
#include "ProgramPath.h"
#include "SwitchedCardRegister.h"

namespace velmora {
namespace {

QString FileName(const std::filesystem::path& path) {
    return QString::fromStdString(path.filename().string());
}

}  // namespace

TrainingMode::TrainingMode(std::filesystem::path programFile, SwitchedCardRegister& inUse,
                           CardRegister& real, CardRegister& training)
    : programFile_(std::move(programFile)),
      iniFile_(ProgramSiblingPath(programFile_, ".ini")),
      files_(TrainingFiles::For(programFile_)),
      inUse_(inUse),
      real_(real),
      training_(training) {}

void TrainingMode::Start() {
    if (!NamesTrainingReader(*AppData)) {
        return;
    }
    try {
        // The INI file was set to training by hand: the training file may not exist yet.
        EnterTraining(iniFile_, files_);
    } catch (const Error&) {
        // The training settings then cannot be kept, and their first write says so; the real
        // ones stay out of training's reach all the same.
    }
    UseTraining();
}

void TrainingMode::Enter() {
    if (active_) {
        return;
    }
    EnterTraining(iniFile_, files_);
    UseTraining();
}

void TrainingMode::UseTraining() {
    RemoveLeftoverTemporaries(files_.settings);
    AppData = std::make_unique<TData>(files_.settings);
    inUse_.Use(training_);
    active_ = true;
}

void TrainingMode::Leave() {
    if (!active_) {
        return;
    }
    LeaveTraining(iniFile_);
    AppData = std::make_unique<TData>(iniFile_);
    inUse_.Use(real_);
    active_ = false;
}

std::filesystem::path TrainingMode::LogFile() const {
    return active_ ? files_.log : ProgramSiblingPath(programFile_, ".log");
}

QString TrainingMode::StatusText() {
    return QStringLiteral("Учебный считыватель (без устройства)");
}

QString TrainingMode::StatusToolTip() {
    return QStringLiteral(
        "Учебный режим: карты записывает учебный считыватель, устройство не нужно. Номера карт, "
        "счетчик и журнал выпуска учебные; настоящие не меняются. Выход: Настройка → Учебный "
        "режим.");
}

QString TrainingMode::AboutText() const {
    return QStringLiteral(
               "Учебный режим: учебный считыватель (без устройства). Номера карт и счетчик — в "
               "файле %1, журнал выпуска — в %2; настоящие номера, счетчик и журнал не меняются.")
        .arg(FileName(files_.settings), FileName(files_.cardRegister));
}

QString TrainingMode::EnterQuestion() {
    return QStringLiteral(
        "Перейти в учебный режим?\r\n\r\n"
        "Карты будет записывать учебный считыватель без устройства: на нем лежит заготовка, и "
        "для каждой записи кладется новая. Номера карт, счетчик удачных записей и журнал выпуска "
        "в учебном режиме свои; настоящие номера, счетчик и журнал не меняются.\r\n\r\n"
        "Выйти из учебного режима: Настройка → Учебный режим.");
}

QString TrainingMode::LeaveQuestion() {
    return QStringLiteral(
        "Выйти из учебного режима?\r\n\r\n"
        "Карты снова будет записывать подключенный считыватель, с настоящими номерами, "
        "счетчиком и журналом выпуска.");
}

}  // namespace velmora
