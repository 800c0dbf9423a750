#pragma once

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "CardRegister.h"

namespace velmora {

class TData;

// Where the register lives: an SQLite file of this station's own, or a PostgreSQL database that
// several stations share, named by a libpq service.
struct RegisterSource {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    std::filesystem::path file;  // SQLite
    QString service;             // PostgreSQL: a section of the libpq service file
    // Why the settings name no usable register; every use then fails with this text.
    std::string problem;
};

// The register the settings name: section "Register", Driver=QPSQL with Service=<name> for a
// shared PostgreSQL register; otherwise SQLite in the file beside the program with the extension
// ".db". Host, database, user and password come from libpq's own service and password files.
RegisterSource RegisterSourceFor(const TData& settings, const std::filesystem::path& programFile);

// This machine's host name and the operating-system user the program runs as.
Station ThisStation();

// The register over Qt SQL, one code path for both stores. The connection opens on first use, so
// that a missing server does not stop the program from starting; an operation that fails on an
// open connection tries once more on a new one, since a server restart or an idle time-out drops
// connections that look open. Use an object from the thread that made it.
class SqlCardRegister final : public CardRegister {
  public:
    // When an attempt happens; the system clock unless a test sets its own.
    using Clock = std::function<QDateTime()>;

    SqlCardRegister(RegisterSource source, Station station, Clock clock = {});
    SqlCardRegister(const SqlCardRegister&) = delete;
    SqlCardRegister& operator=(const SqlCardRegister&) = delete;
    ~SqlCardRegister() override;

    std::variant<Reservation, CodeHolder> Reserve(const IssuedCode& code, std::uint8_t cardFlag,
                                                  bool repeatApproved) override;
    void RecordIssued(const Reservation& reservation) override;
    std::optional<CodeHolder> HolderOf(const IssuedCode& code) override;
    Reservation ReserveCarried(const IssuedCode& code, std::uint8_t cardFlag) override;
    void RecordFailed(const Reservation& reservation, int step, const QString& resultText) override;
    void RecordUnverified(const Reservation& reservation, int step,
                          const QString& resultText) override;
    std::vector<RegisterRow> Rows(const RegisterFilter& filter) override;
    void SetBlankChip(const QString& chip) override { blankChip_ = chip; }

    // Where the register lives, as the operator's messages name it.
    QString Description() const;

  private:
    // Opens the connection unless it is open; true when it was open already.
    bool Open();
    void Close() noexcept;
    template <typename Operation>
    auto Run(Operation&& operation);
    void RecordStepFailure(const Reservation& reservation, RegisterOutcome outcome, int step,
                           const QString& resultText);

    RegisterSource source_;
    Station station_;
    QString blankChip_;
    Clock clock_;
    QString connection_;
};

}  // namespace velmora
