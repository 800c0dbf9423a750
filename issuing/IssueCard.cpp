#include "IssueCard.h"

#include <optional>

#include "CardWrite.h"
#include "Data.h"
#include "Errors.h"
#include "RegisterTexts.h"
#include "ResultText.h"

namespace velmora {
namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

IssuedCode IssuedCodeOf(TCardType type, const CardCode& code) {
    return {type, {code.facility1, code.facility2, code.facility3}, code.number};
}

// True when the card on the reader reads back exactly as this write would leave it. Such a card
// gets no second copy of the code from the write: the operator has put it back to try again.
bool CardCarries(ReaderDevice& device, TCardType type, const CardCode& code) {
    const auto read = ReadCardCode(device, type);
    return read.kind == ReadOutcome::Kind::Read && ReadsBackAs(type, read.raw, code);
}

struct Reserved {
    Reservation reservation;
    bool carried = false;  // the card carried the code before this write
};

std::optional<Reserved> Reserve(IssuingSeams& seams, TCardType type, const CardCode& code,
                                std::uint8_t flag) {
    const auto issued = IssuedCodeOf(type, code);
    auto first = seams.cardRegister.Reserve(issued, flag, false);
    if (auto* reservation = std::get_if<Reservation>(&first)) {
        return Reserved{*reservation};
    }
    if (CardCarries(seams.device, type, code)) {
        return Reserved{seams.cardRegister.ReserveCarried(issued, flag), true};
    }
    if (!seams.askRepeat(RepeatQuestion(issued, std::get<CodeHolder>(first)))) {
        return std::nullopt;
    }
    return Reserved{std::get<Reservation>(seams.cardRegister.Reserve(issued, flag, true))};
}

}  // namespace

IssueOutcome IssueCard(IssuingSeams& seams, TCardType type, const CardCode& code,
                       std::uint8_t cardFlag) {
    // A card the register could not record is not issued: the code is reserved before anything
    // is sent, and a register that cannot take it refuses the write.
    std::optional<Reserved> reserved;
    try {
        reserved = Reserve(seams, type, code, cardFlag);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) +
                    "\r\nКарта не записана: без записи в журнале выпуска карты не выдаются.");
    }
    if (!reserved) {
        return {};
    }

    const auto written = WriteCard(seams.device, type, code, cardFlag, seams.readBack);
    if (written.step == WriteOutcome::Step::Verified) {
        try {
            seams.cardRegister.RecordIssued(reserved->reservation);
        } catch (const Error& error) {
            // The card carries the code, but the register does not say it was issued. Stepping
            // the number on would hide that; counting the card would count what the register
            // lacks. The reservation stays, so no station writes the code again without a
            // question, and the operator decides what to do with the card.
            IssueOutcome outcome;
            outcome.kind = IssueOutcome::Kind::NotRecorded;
            outcome.line = QStringLiteral("Карта записана, но не внесена в журнал выпуска");
            outcome.afterCue = Text(error.what()) +
                               QStringLiteral(
                                   "\r\nКарта записана, но ее выдача не внесена в журнал выпуска. "
                                   "Номер карты не увеличен и карта не засчитана; код остается "
                                   "зарезервированным, и повторная запись этого кода потребует "
                                   "подтверждения.");
            return outcome;
        }
        IssueOutcome outcome;
        outcome.kind = IssueOutcome::Kind::Issued;
        outcome.line = QStringLiteral("Карта записана успешно");
        outcome.atMaximum = code.number == 65535;
        return outcome;
    }

    IssueOutcome outcome;
    QString reason;
    switch (written.step) {
        case WriteOutcome::Step::PrepareFailed:
            outcome.failedStep = 1;
            reason = Text(ResultText(written.result));
            break;
        case WriteOutcome::Step::WriteFailed:
            outcome.failedStep = 2;
            reason = Text(ResultText(written.result));
            break;
        default:
            outcome.failedStep = 3;
            reason = QStringLiteral("Ошибка верификации записи");
            break;
    }
    // Once the code has been sent, nobody knows how much of it reached the card, whatever the
    // reader answered; a card that carried the code before still does after a refused step 1.
    const bool mayCarry = outcome.failedStep > 1 || reserved->carried;
    outcome.kind = mayCarry ? IssueOutcome::Kind::Unverified : IssueOutcome::Kind::Failed;
    outcome.line = QString::number(outcome.failedStep) + QStringLiteral(": ") + reason;
    if (mayCarry) {
        if (!outcome.line.endsWith(u'.')) {
            outcome.line += u'.';
        }
        outcome.line += QStringLiteral(" Карта может нести этот код.");
        outcome.notice =
            QStringLiteral(
                "Карта могла получить код %1, номер %2: повторная запись этого кода "
                "потребует подтверждения.")
                .arg(FacilityHex(IssuedCodeOf(type, code)), QString::number(code.number));
    }
    try {
        if (mayCarry) {
            seams.cardRegister.RecordUnverified(reserved->reservation, outcome.failedStep, reason);
        } else {
            seams.cardRegister.RecordFailed(reserved->reservation, outcome.failedStep, reason);
        }
    } catch (const Error& error) {
        // A failure the register cannot take leaves the code reserved, which errs on the safe
        // side.
        outcome.afterCue =
            Text(error.what()) +
            QStringLiteral("\r\nКод карты остается зарезервированным в журнале выпуска.");
    }
    return outcome;
}

void StepNumberOn(TData& settings, TCardType type) {
    TData::Batch batch(settings);
    settings.SetNumber(type, static_cast<std::uint16_t>(settings.GetNumber(type) + 1));
    settings.SetCountOk(settings.CountOk() + 1);
    batch.Commit();
}

QString MaximumNumberWarning() {
    return QStringLiteral(
        "Номер карты достиг максимально возможного значения. Измените фасилити-код и (или) "
        "задайте новое значение кода карты.");
}

}  // namespace velmora
