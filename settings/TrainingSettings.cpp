#include "TrainingSettings.h"

#include <functional>
#include <system_error>

#include "AtomicFile.h"
#include "Data.h"
#include "Errors.h"
#include "IniDocument.h"
#include "ReaderSettings.h"

namespace velmora {
namespace {

constexpr const char* kReader = "Reader";
constexpr const char* kDevice = "Device";
constexpr const char* kTraining = "Training";
constexpr const char* kReaderDevice = "ReaderDevice";
constexpr const char* kVirtual = "virtual";

std::filesystem::path Sibling(const std::filesystem::path& programFile, const char* suffix) {
    return programFile.parent_path() / (programFile.stem().string() + suffix);
}

// Changes a settings file as every writer of the program's files does: under the folder's lock,
// read again, replaced whole. `change` returns false when nothing needs writing.
void Edit(const std::filesystem::path& file, const std::function<bool(IniDocument&)>& change) {
    try {
        const auto target = FinalTarget(file);
        const FolderWriteLock lock(target.parent_path());
        IniDocument ini(ReadFileIfExists(target));
        if (change(ini)) {
            ReplaceFileAtomically(target, ini.ToString());
        }
    } catch (const std::system_error&) {
        throw Error("Unable to write to " + file.string());
    }
}

bool IsVirtual(const std::optional<std::string>& device) {
    return device &&
           ReaderSettings::From(IniDocument("[Reader]\nDevice=" + *device + "\n")).device ==
               ReaderKind::Virtual;
}

}  // namespace

TrainingFiles TrainingFiles::For(const std::filesystem::path& programFile) {
    return {Sibling(programFile, "-training.ini"), Sibling(programFile, "-training.db"),
            Sibling(programFile, "-training.log")};
}

bool NamesTrainingReader(const TData& settings) {
    return settings.Reader().device == ReaderKind::Virtual;
}

void EnterTraining(const std::filesystem::path& iniFile, const TrainingFiles& files) {
    std::error_code error;
    if (!std::filesystem::exists(files.settings, error)) {
        std::string copy;
        try {
            copy = ReadFileIfExists(iniFile);
        } catch (const std::system_error&) {
            throw Error("Unable to write to " + files.settings.string());
        }
        Edit(files.settings, [&copy](IniDocument& ini) {
            ini = IniDocument(copy);
            ini.Set("Common", "CountOk", "0");
            return true;
        });
    }
    Edit(iniFile, [](IniDocument& ini) {
        const auto device = ini.Get(kReader, kDevice);
        if (IsVirtual(device)) {
            return false;
        }
        ini.Set(kTraining, kReaderDevice, device.value_or("auto"));
        ini.Set(kReader, kDevice, kVirtual);
        return true;
    });
}

void LeaveTraining(const std::filesystem::path& iniFile) {
    Edit(iniFile, [](IniDocument& ini) {
        if (!IsVirtual(ini.Get(kReader, kDevice))) {
            return false;
        }
        auto before = ini.Get(kTraining, kReaderDevice);
        if (!before || IsVirtual(before)) {
            before = "auto";
        }
        ini.Set(kReader, kDevice, *before);
        return true;
    });
}

}  // namespace velmora
