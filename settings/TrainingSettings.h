#pragma once

#include <filesystem>
#include <string>

namespace velmora {

class TData;

// Training on the training reader ([Reader] Device=virtual) keeps its own files beside the
// program's, so that a trainee steps on no real card number, counts no good write and adds no row
// to the real register: "<program>-training.ini" takes the settings store's place, with the
// numbers and counts of training; "<program>-training.db" is its register; "<program>-training.log"
// its exchange log. The program's own INI file keeps its settings, numbers and count as they were.
struct TrainingFiles {
    std::filesystem::path settings;
    std::filesystem::path cardRegister;
    std::filesystem::path log;

    static TrainingFiles For(const std::filesystem::path& programFile);
};

// Whether these settings name the training reader.
bool NamesTrainingReader(const TData& settings);

// Turns training on in the program's INI file: [Reader] Device=virtual, the device it named
// before kept under [Training] ReaderDevice for the way back; every other line stays as it was.
// A training settings file that does not exist yet starts as a copy of the INI file, with its
// numbers and settings, and a count of good writes of 0. Nothing changes when the INI file
// already names the training reader, except that a missing training file is made. Throws
// velmora::Error ("Unable to write to %s") naming the file that could not be written; the
// program's INI file is then as it was.
void EnterTraining(const std::filesystem::path& iniFile, const TrainingFiles& files);

// Turns training off: [Reader] Device back to the device kept when training began (auto when
// none was kept). The training files stay for the next training. Throws velmora::Error as above.
void LeaveTraining(const std::filesystem::path& iniFile);

}  // namespace velmora
