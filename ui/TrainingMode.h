#pragma once

#include <QString>
#include <filesystem>

#include "TrainingSettings.h"

namespace velmora {

class CardRegister;
class SwitchedCardRegister;

// Training on the training reader, which needs no device: whether it is on, and the way in and
// out. In training the settings store (AppData) is the training settings file and the register in
// use the training register, so that nothing a trainee does reaches the real numbers, count or
// register; the device library finds the training reader named in the program's INI file.
class TrainingMode {
  public:
    // `inUse`: the register the window writes to, switched between `real` (the one the
    // settings name) and `training`.
    TrainingMode(std::filesystem::path programFile, SwitchedCardRegister& inUse, CardRegister& real,
                 CardRegister& training);

    // At start-up, once AppData holds the program's INI file: when it names the training reader,
    // the training settings and register take the real ones' place.
    void Start();

    bool Active() const { return active_; }
    // Both throw velmora::Error when the program's INI file cannot be changed; nothing has
    // changed then.
    void Enter();
    void Leave();

    const TrainingFiles& Files() const { return files_; }
    // The exchange log the device library is to keep now.
    std::filesystem::path LogFile() const;

    static QString StatusText();
    static QString StatusToolTip();
    QString AboutText() const;
    static QString EnterQuestion();
    static QString LeaveQuestion();

  private:
    void UseTraining();

    std::filesystem::path programFile_;
    std::filesystem::path iniFile_;
    TrainingFiles files_;
    SwitchedCardRegister& inUse_;
    CardRegister& real_;
    CardRegister& training_;
    bool active_ = false;
};

}  // namespace velmora
