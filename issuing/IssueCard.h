#pragma once

// The issuing sequence, without any widget: reserve the code in the register, write and verify the
// card, record the outcome, and decide whether the number steps on. The window paints what it
// returns: the result line, the cues, the counters and any box.

#include <QString>
#include <cstdint>
#include <functional>

#include "CardRead.h"
#include "CardRegister.h"
#include "CardType.h"
#include "CardTypeFormat.h"
#include "ReaderDevice.h"

namespace velmora {

class TData;

// What the sequence talks to besides the reader.
struct IssuingSeams {
    ReaderDevice& device;
    CardRegister& cardRegister;
    // The question about a code the register holds, or about an issued card on the reader that
    // the write would change; true writes it.
    std::function<bool(const QString& question)> askRepeat;
    // Step 3's read; it paints the read panel like any read and returns an empty code on failure.
    std::function<RawCode()> readBack;
    // The read of the card on the reader before step 1 finds a card of any format the device
    // reads, not only the written type's: an issued card of another format laid by mistake is
    // then asked about too.
    bool readAnyFormat = false;
};

struct IssueOutcome {
    enum class Kind {
        Declined,     // the register holds the code and the operator said no: nothing was sent
        Issued,       // written, verified and recorded
        Failed,       // nothing reached the card (step 1 failed, or the device refused step 2 for
                      // a reason it states) and the code is free again
        Unverified,   // step 2 or 3 failed: the card may carry the code, which stays held
        NotRecorded,  // written and verified, but the register did not take it
    };
    Kind kind = Kind::Declined;
    int failedStep = 0;  // 1, 2 or 3 for Failed and Unverified
    // The write result line (empty for Declined).
    QString line;
    // A message the operator must read after the cue: the register's trouble (empty: none).
    QString afterCue;
    // What stays true of this write after the result line is gone (the window's status bar):
    // a card that may carry the code. Empty: nothing.
    QString notice;
    // Issued and the card's number was 65535: the number stays and the operator is warned.
    bool atMaximum = false;
    // False when the register could not take the row of a write the device refused before
    // anything was sent (afterCue then says why).
    bool recorded = true;
};

// The whole sequence for a code of a card type (not ctNone). A register that cannot reserve the
// code throws velmora::Error: then nothing was sent. `copiedFromCard`: the code was taken from a
// card read, and the register's row of the outcome says so.
IssueOutcome IssueCard(IssuingSeams& seams, TCardType type, const CardCode& code,
                       std::uint8_t cardFlag, bool copiedFromCard = false);

// After an issued card below 65535: the type's number and the all-time count step on, both in
// one write of the settings file before the call returns.
void StepNumberOn(TData& settings, TCardType type);

// The warning once the last number of a type has been issued.
QString MaximumNumberWarning();

}  // namespace velmora
