#pragma once

// The window with the real device library, talking to the virtual reader-writer over a
// pseudo-terminal linked as COM200 beside the test program: far beyond the serial ports a machine
// has, so that without the link there is none.

#include <memory>
#include <string>

#include "Data.h"
#include "Fakes.h"
#include "IniDocument.h"
#include "Main.h"
#include "ProgramPath.h"
#include "ReaderDevice.h"
#include "SqlCardRegister.h"
#include "TempDir.h"
#include "Wav.h"

namespace velmora::testing {

class ReaderWindowFixture {
  public:
    static constexpr int kCom = 200;

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<AppDataScope> appData;
    LibraryReaderDevice device;
    FakeMessages messages;
    FakeSound sound;
    // The register the INI names, as the program makes it; `registerInUse` replaces it for the
    // window when a test sets it before Start.
    std::unique_ptr<SqlCardRegister> cardRegister;
    CardRegister* registerInUse = nullptr;
    // Replaces `device` for the window when a test sets it before Start (a spy around it).
    ReaderDevice* deviceInUse = nullptr;

    static std::filesystem::path Ports() { return ProgramFilePath().parent_path() / "ports"; }

    // A fresh run folder with the four cues; returns false when a cue cannot be written.
    bool Reset() {
        cardRegister.reset();
        registerInUse = nullptr;
        deviceInUse = nullptr;
        appData.reset();
        dir = std::make_unique<TempDir>();
        messages = FakeMessages{};
        sound = FakeSound{};
        for (const char* name : {"READ.WAV", "WRITE.WAV", "ERROR.WAV", "ATTENTION.WAV"}) {
            if (!WriteWav(*dir / name)) {
                return false;
            }
        }
        return true;
    }

    void Clear() {
        cardRegister.reset();
        registerInUse = nullptr;
        appData.reset();
        dir.reset();
    }

    // Starts the program on an INI whose [Common] section holds the port settings (short
    // time-outs unless `timeouts` says otherwise; empty: the program's defaults) and `common`,
    // followed by `sections`.
    std::unique_ptr<TMainWindow> Start(
        const std::string& common = {}, const std::string& sections = {},
        const std::string& timeouts = "TotalTimeout=150\nNextCharTimeout=50\n") {
        WriteText(Ini(),
                  "[Common]\nPort=" + std::to_string(kCom) + "\n" + timeouts + common + sections);
        appData = std::make_unique<AppDataScope>(Ini());
        cardRegister = std::make_unique<SqlCardRegister>(RegisterSourceFor(*AppData, Program()),
                                                         Station{"desk-1", "operator"});
        return std::make_unique<TMainWindow>(
            TMainWindow::Services{deviceInUse ? *deviceInUse : device, messages, sound,
                                  registerInUse ? *registerInUse : *cardRegister, Program()});
    }

    std::filesystem::path Ini() const { return *dir / "velmora.ini"; }
    std::filesystem::path Program() const { return *dir / "velmora"; }
    // Every row of the register, oldest first.
    std::vector<RegisterRow> Rows() const { return cardRegister->Rows({}); }

    std::string Stored(const char* section, const char* key) const {
        return IniDocument(ReadText(Ini())).Get(section, key).value_or("");
    }
};

}  // namespace velmora::testing
