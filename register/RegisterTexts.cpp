#include "RegisterTexts.h"

namespace velmora {

QString FacilityHex(const IssuedCode& code) {
    return QStringLiteral("%1 %2 %3")
        .arg(code.facility[0], 2, 16, QLatin1Char('0'))
        .arg(code.facility[1], 2, 16, QLatin1Char('0'))
        .arg(code.facility[2], 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString FacilityDecimal(const IssuedCode& code) {
    return QString::number(code.facility[0] * 65536 + code.facility[1] * 256 + code.facility[2]);
}

QString LocalTimeText(const QDateTime& timeUtc) {
    return timeUtc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString OutcomeCaption(RegisterOutcome outcome) {
    switch (outcome) {
        case RegisterOutcome::Issued:
            return QStringLiteral("Выдана");
        case RegisterOutcome::Failed:
            return QStringLiteral("Ошибка");
        case RegisterOutcome::Unverified:
            return QStringLiteral("Не подтверждена");
        case RegisterOutcome::Overwritten:
            return QStringLiteral("Перезаписана");
        case RegisterOutcome::Reserved:
            break;
    }
    return QStringLiteral("Не завершена");
}

QStringList OutcomeFilterCaptions() {
    return {QStringLiteral("Все"),
            OutcomeCaption(RegisterOutcome::Issued),
            OutcomeCaption(RegisterOutcome::Failed),
            OutcomeCaption(RegisterOutcome::Unverified),
            OutcomeCaption(RegisterOutcome::Reserved),
            OutcomeCaption(RegisterOutcome::Overwritten)};
}

namespace {

QString CardText(const IssuedCode& code) {
    return QStringLiteral("%1, фасилити-код %2 (%3), номер %4")
        .arg(QString::fromLatin1(CardTypeCaption(code.type)), FacilityHex(code),
             FacilityDecimal(code), QString::number(code.number));
}

// When, where and how the holder came to hold its code.
QString HolderText(const CodeHolder& holder) {
    const auto where =
        QStringLiteral("%1 на станции %2 (пользователь %3)")
            .arg(LocalTimeText(holder.timeUtc), holder.station.host, holder.station.user);
    switch (holder.outcome) {
        case RegisterOutcome::Issued:
            return QStringLiteral("Карта с этим кодом уже выдана %1.").arg(where);
        case RegisterOutcome::Unverified:
            return QStringLiteral(
                       "Карта с этим кодом записывалась %1, запись не подтверждена (шаг %2: %3): "
                       "карта могла получить этот код.")
                .arg(where, QString::number(holder.failedStep),
                     holder.resultText.endsWith(u'.') ? holder.resultText.chopped(1)
                                                      : holder.resultText);
        default:
            return QStringLiteral(
                       "Запись карты с этим кодом начата %1 и не завершена: карта могла "
                       "получить этот код.")
                .arg(where);
    }
}

}  // namespace

QString RepeatQuestion(const IssuedCode& code, const CodeHolder& holder) {
    return QStringLiteral("%1\r\n%2\r\n\r\nЗаписать еще одну карту с этим кодом?")
        .arg(CardText(code), HolderText(holder));
}

QString OverwriteQuestion(const IssuedCode& carried, const CodeHolder& holder,
                          const IssuedCode& toWrite) {
    const auto head =
        QStringLiteral("На считывателе лежит карта с кодом %1.").arg(CardText(carried));
    const auto question = carried == toWrite
                              ? QStringLiteral("Записать этот код на нее заново?")
                              : QStringLiteral(
                                    "Перезаписать ее кодом %1? Прежний код будет отмечен в журнале "
                                    "как перезаписанный.")
                                    .arg(CardText(toWrite));
    return QStringLiteral("%1\r\n%2\r\n\r\n%3").arg(head, HolderText(holder), question);
}

QStringList RegisterColumns() {
    return {QStringLiteral("Время"),
            QStringLiteral("Станция"),
            QStringLiteral("Пользователь"),
            QStringLiteral("Тип карты"),
            QStringLiteral("Фасилити (hex)"),
            QStringLiteral("Фасилити"),
            QStringLiteral("Номер карты"),
            QStringLiteral("Флаг карты"),
            QStringLiteral("Заготовка"),
            QStringLiteral("Результат"),
            QStringLiteral("Шаг"),
            QStringLiteral("Повторно"),
            QStringLiteral("Копия карты"),
            QStringLiteral("Текст ошибки")};
}

QStringList RegisterCells(const RegisterRow& row) {
    return {LocalTimeText(row.timeUtc),
            row.station.host,
            row.station.user,
            QString::fromLatin1(CardTypeCaption(row.code.type)),
            FacilityHex(row.code),
            FacilityDecimal(row.code),
            QString::number(row.code.number),
            QStringLiteral("%1").arg(row.cardFlag, 2, 16, QLatin1Char('0')).toUpper(),
            row.blankChip,
            OutcomeCaption(row.outcome),
            row.failedStep == 0 ? QString() : QString::number(row.failedStep),
            row.approvedRepeat ? QStringLiteral("да") : QString(),
            row.copiedFromCard ? QStringLiteral("да") : QString(),
            row.resultText};
}

namespace {

QString CsvCell(const QString& cell, QChar separator) {
    if (!cell.contains(separator) && !cell.contains(QLatin1Char('"')) &&
        !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r'))) {
        return cell;
    }
    auto quoted = cell;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const QStringList& cells, QChar separator) {
    QStringList quoted;
    for (const auto& cell : cells) {
        quoted << CsvCell(cell, separator);
    }
    return quoted.join(separator) + QStringLiteral("\r\n");
}

}  // namespace

QByteArray RegisterCsv(const std::vector<RegisterRow>& rows, CsvForm form) {
    const QChar separator = form == CsvForm::Spreadsheet ? QLatin1Char(';') : QLatin1Char(',');
    QString text = CsvLine(RegisterColumns(), separator);
    // The card flag is a hexadecimal byte: a spreadsheet would read "01" as the number 1 and
    // "60" as sixty, so that form spells it so that it stays text.
    const auto flagColumn = RegisterColumns().indexOf(QStringLiteral("Флаг карты"));
    for (const auto& row : rows) {
        auto cells = RegisterCells(row);
        if (form == CsvForm::Spreadsheet) {
            cells[flagColumn] = QStringLiteral("0x") + cells[flagColumn];
        }
        text += CsvLine(cells, separator);
    }
    const QByteArray mark =
        form == CsvForm::Spreadsheet ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    return mark + text.toUtf8();
}

}  // namespace velmora
