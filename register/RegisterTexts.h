#pragma once

// How the register speaks to the operator: its columns in the dialog, the question about a code
// already issued, and the CSV file for access-control software.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "CardRegister.h"

namespace velmora {

// "01 02 03": the three facility bytes in hexadecimal.
QString FacilityHex(const IssuedCode& code);
// Byte 1 × 65536 + byte 2 × 256 + byte 3.
QString FacilityDecimal(const IssuedCode& code);
// The moment in the station's local time, "dd.MM.yyyy HH:mm:ss".
QString LocalTimeText(const QDateTime& timeUtc);

// "Выдана", "Ошибка", "Не подтверждена", "Не завершена" or "Перезаписана".
QString OutcomeCaption(RegisterOutcome outcome);
// The dialog's outcome filter, in its order: every outcome first.
QStringList OutcomeFilterCaptions();

// What the operator is asked before a code that the register holds is written once more.
QString RepeatQuestion(const IssuedCode& code, const CodeHolder& holder);
// What the operator is asked before the card on the reader, which carries `carried` as the
// register's `holder` says, is written with `toWrite` (the same code or another).
QString OverwriteQuestion(const IssuedCode& carried, const CodeHolder& holder,
                          const IssuedCode& toWrite);

// The column captions of the dialog's table and of the CSV file, in order; the reason of a
// failure, the one cell of any length, comes last.
QStringList RegisterColumns();
// One row's cells under those captions.
QStringList RegisterCells(const RegisterRow& row);

// The two forms of the exported register.
enum class CsvForm {
    // What LibreOffice Calc and Excel in a Russian-locale office read without being told: a UTF-8
    // byte-order mark (without it they take the text for the ANSI code page) and semicolons
    // between cells (the list separator of that locale, where the comma is the decimal mark).
    Spreadsheet,
    // For access-control software and scripts: plain UTF-8 without a mark, commas between cells.
    Interchange,
};

// A header row, then one row per register row, with quotes where a cell needs them and CRLF line
// ends, in the given form.
QByteArray RegisterCsv(const std::vector<RegisterRow>& rows, CsvForm form);

}  // namespace velmora
