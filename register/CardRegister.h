#pragma once

// The register of issued cards: every write attempt, who made it where, and how it ended. The
// write sequence reserves a code before it sends anything and records the outcome afterwards, so
// that a code already on a card is never written again unnoticed, also from another station.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "CardType.h"

namespace velmora {

// The code a card carries: card type, facility bytes 1 to 3, card number.
struct IssuedCode {
    TCardType type = ctNone;
    std::array<std::uint8_t, 3> facility{};
    std::uint16_t number = 0;
    friend bool operator==(const IssuedCode&, const IssuedCode&) = default;
};

enum class RegisterOutcome {
    Reserved,    // a write began and has not reported back: the card may carry the code
    Issued,      // written and verified
    Failed,      // nothing reached the card: `failedStep` and `resultText` say why
    Unverified,  // the code was sent and the write failed after that: the card may carry it
    // The card that carried or may have carried the code was written again, by the attempt named
    // in `replacedBy`: this row no longer holds the code, and keeps its own time and result.
    Overwritten,
};

// Where and by whom a write attempt was made.
struct Station {
    QString host;
    QString user;
};

struct RegisterRow {
    QString id;
    QDateTime timeUtc;
    Station station;
    IssuedCode code;
    std::uint8_t cardFlag = 0;
    RegisterOutcome outcome = RegisterOutcome::Reserved;
    int failedStep = 0;  // 1, 2 or 3 when failed
    QString resultText;
    // Written although the register already held the code, because the operator said so.
    bool approvedRepeat = false;
    // Overwritten: the attempt that wrote the card again.
    QString replacedBy;
    // The code was taken from a card read, to make a copy of that card.
    bool copiedFromCard = false;
    // The chip the write programmed ("T5557", "EM4305"); empty in rows from before it was kept.
    QString blankChip;
};

// Which rows to show or export; an empty field does not filter.
struct RegisterFilter {
    std::optional<QDate> from;  // local dates, both inclusive
    std::optional<QDate> to;
    std::optional<TCardType> type;
    std::optional<RegisterOutcome> outcome;
};

// A code held for one write attempt until its outcome is recorded.
struct Reservation {
    QString id;
    IssuedCode code;
    // The attempt whose code the card on the reader carried before this write: once this write
    // is verified the card no longer carries that code, and that attempt is marked overwritten.
    QString replaces;
    // Set by the writer before the outcome is recorded: the code was taken from a card read, and
    // the outcome's row says so.
    bool copiedFromCard = false;
};

// What keeps a code from being reserved: an issued card or a write that has not reported back.
struct CodeHolder {
    QString id;
    QDateTime timeUtc;
    Station station;
    RegisterOutcome outcome = RegisterOutcome::Issued;
    int failedStep = 0;  // an unverified write: the step that failed and why
    QString resultText;
};

// Every failure throws velmora::Error with a message for the operator; nothing is then reserved
// or recorded by that call.
class CardRegister {
  public:
    virtual ~CardRegister() = default;

    // Reserves the code for a write with `cardFlag`. Unless `repeatApproved`, a code that an
    // issued card or an unfinished write holds is not reserved: the answer is its holder.
    // Two stations reserving the same code at once: one gets it, the other its holder.
    virtual std::variant<Reservation, CodeHolder> Reserve(const IssuedCode& code,
                                                          std::uint8_t cardFlag,
                                                          bool repeatApproved) = 0;
    // What holds the code now (an issued card first); nothing when it is free.
    virtual std::optional<CodeHolder> HolderOf(const IssuedCode& code) = 0;
    // For a card that already carries the code: a new attempt takes the place of the one holding
    // the code (a never verified one first), which is marked overwritten and otherwise kept as it
    // was, so no second holder appears and no history is lost; a code nobody holds is reserved as
    // usual.
    virtual Reservation ReserveCarried(const IssuedCode& code, std::uint8_t cardFlag) = 0;
    // The verified write: the reservation becomes an issued card, and the attempt it replaces
    // (if any) is marked overwritten, both at once.
    virtual void RecordIssued(const Reservation& reservation) = 0;
    // A step failed before the code reached the card: the reservation is released.
    virtual void RecordFailed(const Reservation& reservation, int step,
                              const QString& resultText) = 0;
    // A step failed after the code was sent: the card may carry it, so the code stays held.
    virtual void RecordUnverified(const Reservation& reservation, int step,
                                  const QString& resultText) = 0;
    // The rows that pass the filter, oldest first.
    virtual std::vector<RegisterRow> Rows(const RegisterFilter& filter) = 0;
    // The chip the following reservations are written onto, as their rows record it. A register
    // that keeps no chips ignores it.
    virtual void SetBlankChip(const QString& /*chip*/) {}
};

}  // namespace velmora
