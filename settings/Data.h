#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardType.h"
#include "ReaderSettings.h"

namespace velmora {

// Every persistent setting of the program, loaded once from the INI file beside the program file.
// Each setter writes its one key to the file at once and only then changes the value held here,
// so memory and file agree for every key the program has changed. A key the file already holds as
// the setter would write it is not written again. Failures throw velmora::Error.
class TData {
  public:
    // The values one event changes together reach the file in one replacement, because each
    // replacement syncs the file and its folder and the operator waits for every one of them.
    // While a batch is open the setters change the values held here at once and leave the file
    // alone; Commit writes them all. A batch ended without Commit (an exception on the way) or
    // whose write fails puts every value it changed back, so memory and file agree again; the
    // file keeps what it held before. One batch at a time.
    class Batch {
      public:
        explicit Batch(TData& data);
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch();
        // Throws velmora::Error when the file cannot be written.
        void Commit();

      private:
        friend class TData;
        struct Change {
            std::string section;
            std::string key;
            std::int32_t value;
            std::function<void()> undo;
        };
        void Undo();

        TData& data_;
        std::vector<Change> changes_;
    };

    // Loads from the INI file that belongs to the running program.
    TData();
    // Loads from the given INI file; for tests and tools.
    explicit TData(std::filesystem::path iniFileName);

    const std::filesystem::path& IniFileName() const { return iniFileName_; }
    // The system's reason why the INI file existed but could not be read at start-up, when it
    // could not; every setting then holds its default.
    const std::string& LoadFailure() const { return loadFailure_; }
    std::int32_t Port() const { return port_; }
    std::int32_t TotalTimeout() const { return totalTimeout_; }
    std::int32_t NextCharTimeout() const { return nextCharTimeout_; }
    std::int32_t ReadInterval() const { return readInterval_; }
    TCardType CurrentCardType() const { return currentCardType_; }
    bool Locked() const { return locked_; }
    // Polls find the card whatever its format among those the device reads, not only the
    // selected type's.
    bool IdentifyFormat() const { return identifyFormat_; }
    std::uint8_t CardFlag() const { return cardFlag_; }
    std::uint8_t FacilityFormat() const { return facilityFormat_; }
    std::int32_t CountOk() const { return countOk_; }
    // Section "Register": which store keeps the register of issued cards. Read-only: the program
    // never writes them, and the connection's host, user and password never live here.
    const std::string& RegisterDriver() const { return registerDriver_; }
    const std::string& RegisterService() const { return registerService_; }
    // Section "Reader": which device drives the cards and its password for blanks that carry
    // one. Read-only here; the device library reads the same section itself.
    const ReaderSettings& Reader() const { return reader_; }

    void SetPort(std::int32_t value);
    void SetTotalTimeout(std::int32_t value);
    void SetNextCharTimeout(std::int32_t value);
    void SetReadInterval(std::int32_t value);
    void SetCountOk(std::int32_t value);
    void SetCurrentCardType(TCardType value);
    void SetLocked(bool value);
    void SetIdentifyFormat(bool value);
    void SetCardFlag(std::uint8_t value);
    void SetFacilityFormat(std::uint8_t value);

    std::uint8_t GetFacility(TCardType cardType, std::int32_t index) const;
    void SetFacility(TCardType cardType, std::int32_t index, std::uint8_t value);
    std::uint16_t GetNumber(TCardType cardType) const;
    void SetNumber(TCardType cardType, std::uint16_t value);

    // INI section of a card type's code ("EM4100" ... "Motorolla").
    static const char* CardSection(TCardType cardType);

  private:
    struct KeyValue {
        std::string section;
        std::string key;
        std::int32_t value;
    };

    void Load();
    // Sets the field, through the open batch or straight to the file.
    template <typename Field>
    void Change(std::string section, std::string key, std::int32_t written, Field& field,
                Field value);
    void WriteValues(const std::vector<KeyValue>& values);

    std::filesystem::path iniFileName_;
    std::string loadFailure_;
    std::int32_t port_ = 1;
    std::int32_t totalTimeout_ = 500;
    std::int32_t nextCharTimeout_ = 500;
    std::int32_t readInterval_ = 3000;
    TCardType currentCardType_ = ctNone;
    bool locked_ = true;
    bool identifyFormat_ = false;
    std::uint8_t cardFlag_ = 0;
    std::array<std::array<std::uint8_t, 3>, 5> facility_{};
    std::uint8_t facilityFormat_ = 0;
    std::array<std::uint16_t, 5> number_{};
    std::int32_t countOk_ = 0;
    std::string registerDriver_;
    std::string registerService_;
    ReaderSettings reader_;
    Batch* batch_ = nullptr;
};

// The program's one settings store, alive from before the first window to program end.
extern std::unique_ptr<TData> AppData;

// Creates AppData for its lifetime and frees it afterwards; the first thing main() does.
class AppDataScope {
  public:
    AppDataScope();
    explicit AppDataScope(std::filesystem::path iniFileName);
    AppDataScope(const AppDataScope&) = delete;
    AppDataScope& operator=(const AppDataScope&) = delete;
    ~AppDataScope();
};

}  // namespace velmora
