#include "IssueCard.h"

#include <optional>

#include "CardWrite.h"
#include "CodePayload.h"
#include "Codes.h"
#include "Data.h"
#include "Errors.h"
#include "FlipperRecord.h"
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

// The code a card read carries, as the register names codes; nothing when no card of the type's
// family answered.
std::optional<IssuedCode> CarriedCode(const ReadOutcome& read) {
    if (read.kind != ReadOutcome::Kind::Read) {
        return std::nullopt;
    }
    const auto type = ReadCardType(read);
    if (!type) {
        return std::nullopt;
    }
    return IssuedCodeOf(*type, read.answer.code);
}

struct Reserved {
    Reservation reservation;
    bool carried = false;  // the card carried the code before this write
};

// The code's reservation, after whatever the operator must be asked first. `onReader` is this
// write's own read of the card, made right before: a card put back after a write that never
// verified takes that attempt's place without a question, while a card that carries an issued
// code (this one or another) is written only when the operator says so.
std::optional<Reserved> Reserve(IssuingSeams& seams, TCardType type, const CardCode& code,
                                std::uint8_t flag, const ReadOutcome& onReader) {
    const auto issued = IssuedCodeOf(type, code);
    const auto carried = CarriedCode(onReader);
    if (carried && *carried == issued) {
        if (const auto holder = seams.cardRegister.HolderOf(issued);
            holder && holder->outcome == RegisterOutcome::Issued &&
            !seams.askRepeat(OverwriteQuestion(issued, *holder, issued))) {
            return std::nullopt;
        }
        return Reserved{seams.cardRegister.ReserveCarried(issued, flag), true};
    }
    QString replaces;
    if (carried) {
        if (const auto holder = seams.cardRegister.HolderOf(*carried)) {
            if (!seams.askRepeat(OverwriteQuestion(*carried, *holder, issued))) {
                return std::nullopt;
            }
            replaces = holder->id;
        }
    }
    auto first = seams.cardRegister.Reserve(issued, flag, false);
    if (std::holds_alternative<CodeHolder>(first)) {
        if (!seams.askRepeat(RepeatQuestion(issued, std::get<CodeHolder>(first)))) {
            return std::nullopt;
        }
        first = seams.cardRegister.Reserve(issued, flag, true);
    }
    Reserved reserved{std::get<Reservation>(first)};
    reserved.reservation.replaces = replaces;
    return reserved;
}

// The register's row of a write the device refused before anything was sent: failed at step 1,
// with the reason the operator can act on. The code was never at stake, so nobody is asked.
void RecordRefusal(CardRegister& cardRegister, const IssuedCode& code, std::uint8_t flag,
                   const QString& reason) {
    auto first = cardRegister.Reserve(code, flag, false);
    if (std::holds_alternative<CodeHolder>(first)) {
        first = cardRegister.Reserve(code, flag, true);
    }
    cardRegister.RecordFailed(std::get<Reservation>(first), 1, reason);
}

// A refusal the device states without an exchange: it comes before any question, since nothing
// of this write could reach a card.
std::optional<IssueOutcome> RefusedBeforeSending(IssuingSeams& seams, TCardType type,
                                                 const CardCode& code, std::uint8_t flag) {
    auto& device = seams.device;
    const auto format = FormatOf(type);
    if (!format) {
        return std::nullopt;
    }
    const auto commands = protocol::CommandsOf(transponder::FamilyOf(*format));
    const auto payload = protocol::WritePayload({*format, code, flag});
    auto result = device.CheckRequest(protocol::PrepareCommand(commands), 1, &flag);
    if (result == 0) {
        result = device.CheckRequest(protocol::WriteCommand(commands),
                                     static_cast<std::int32_t>(payload.size()), payload.data());
    }
    if (result == 0) {
        return std::nullopt;
    }
    IssueOutcome outcome;
    outcome.kind = IssueOutcome::Kind::Failed;
    outcome.failedStep = 1;
    outcome.line = QStringLiteral("1: ") + Text(ResultText(result));
    outcome.notice = Text(RefusalText(device.LastRefusal()));
    if (device.LastRefusal() == LURENTA232_REFUSAL_CODE && type == ctMotorola) {
        // The one range a device narrows: the Motorola facility its record carries.
        outcome.notice =
            QStringLiteral(
                "Считыватель записывает карты Motorolla только с фасилити-кодом от 0 "
                "до %1 (в шестнадцатеричном виде от 00 00 до %2): измените "
                "фасилити-код.")
                .arg(protocol::flipper::kIndala26MaxFacility)
                .arg(QStringLiteral("%1 %2")
                         .arg(protocol::flipper::kIndala26MaxFacility >> 8, 2, 16, QLatin1Char('0'))
                         .arg(protocol::flipper::kIndala26MaxFacility & 0xFF, 2, 16,
                              QLatin1Char('0'))
                         .toUpper());
    }
    const auto said = Text(ResultText(result));
    const auto reason = outcome.notice.isEmpty() ? said : said + u' ' + outcome.notice;
    try {
        RecordRefusal(seams.cardRegister, IssuedCodeOf(type, code), flag, reason);
    } catch (const Error& error) {
        outcome.recorded = false;
        outcome.afterCue = Text(error.what());
    }
    return outcome;
}

}  // namespace

IssueOutcome IssueCard(IssuingSeams& seams, TCardType type, const CardCode& code,
                       std::uint8_t cardFlag, bool copiedFromCard) {
    if (auto refused = RefusedBeforeSending(seams, type, code, cardFlag)) {
        return *refused;
    }
    // The write's own read of the card on the reader, fresh from the reader: neither a poll's
    // answer nor an earlier write's may stand for the card that lies there now.
    const auto onReader = seams.readAnyFormat ? ReadAnyCardCode(seams.device, type)
                                              : ReadCardCode(seams.device, type);

    // A card the register could not record is not issued: the code is reserved before anything
    // is sent, and a register that cannot take it refuses the write.
    std::optional<Reserved> reserved;
    try {
        reserved = Reserve(seams, type, code, cardFlag, onReader);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) +
                    "\r\nКарта не записана: без записи в журнале выпуска карты не выдаются.");
    }
    if (!reserved) {
        return {};
    }
    reserved->reservation.copiedFromCard = copiedFromCard;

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
    bool refusedUnsent = false;
    switch (written.step) {
        case WriteOutcome::Step::PrepareFailed:
            outcome.failedStep = 1;
            reason = Text(ResultText(written.result));
            outcome.notice = Text(RefusalText(seams.device.LastRefusal()));
            break;
        case WriteOutcome::Step::WriteFailed:
            outcome.failedStep = 2;
            reason = Text(ResultText(written.result));
            // A refusal with a reason is the device's word that nothing reached the card.
            refusedUnsent = seams.device.LastRefusal() != LURENTA232_REFUSAL_NONE;
            outcome.notice = Text(RefusalText(seams.device.LastRefusal()));
            break;
        default:
            outcome.failedStep = 3;
            reason = QStringLiteral("Ошибка верификации записи");
            break;
    }
    // Once the code has been sent, nobody knows how much of it reached the card, unless the device
    // refused it for a reason it states; a card that carried the code before still does after a
    // refused step.
    const bool mayCarry = (outcome.failedStep > 1 && !refusedUnsent) || reserved->carried;
    outcome.kind = mayCarry ? IssueOutcome::Kind::Unverified : IssueOutcome::Kind::Failed;
    outcome.line = QString::number(outcome.failedStep) + QStringLiteral(": ") + reason;
    if (mayCarry) {
        if (!outcome.line.endsWith(u'.')) {
            outcome.line += u'.';
        }
        outcome.line += QStringLiteral(" Карта может нести этот код.");
        const auto refusal = outcome.notice;
        outcome.notice =
            QStringLiteral(
                "Карта могла получить код %1, номер %2: повторная запись этого кода "
                "потребует подтверждения.")
                .arg(FacilityHex(IssuedCodeOf(type, code)), QString::number(code.number));
        if (!refusal.isEmpty()) {
            outcome.notice = refusal + u' ' + outcome.notice;
        }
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
