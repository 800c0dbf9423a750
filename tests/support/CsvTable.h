#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

namespace velmora::testing {

// Reads CSV the way a spreadsheet or an import would: quoted cells may hold the separator, quotes
// (doubled) and line breaks; records end with CRLF. Returns nothing for text that breaks the form
// (a bare LF between records, an unclosed quote), so that a test can tell. A byte-order mark is
// taken as part of the first cell: only a reader that looks for one drops it.
inline std::vector<QStringList> ParseCsv(const QByteArray& utf8, QChar separator = u',') {
    const auto text = QString::fromUtf8(utf8.constData(), utf8.size());
    std::vector<QStringList> table;
    QStringList record;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"' && cell.isEmpty()) {
            quoted = true;
        } else if (c == separator) {
            record << cell;
            cell.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << cell;
            cell.clear();
            table.push_back(record);
            record.clear();
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            return {};
        } else {
            cell += c;
        }
    }
    if (quoted || !cell.isEmpty() || !record.isEmpty()) {
        return {};  // the last record has no line end
    }
    return table;
}

// What LibreOffice Calc or Excel in a Russian-locale office make of a .csv file opened as it is:
// UTF-8 only when the text starts with a byte-order mark (otherwise the ANSI code page: nothing
// here), cells split at the locale's list separator, the semicolon.
inline std::vector<QStringList> ParseAsRussianSpreadsheet(const QByteArray& bytes) {
    static const QByteArray kMark("\xEF\xBB\xBF");
    if (!bytes.startsWith(kMark)) {
        return {};
    }
    return ParseCsv(bytes.mid(kMark.size()), u';');
}

// What a spreadsheet shows of a cell it was given as text: one that is a decimal number in the
// Russian locale (digits, at most one decimal comma, an optional minus) becomes that number, so
// leading zeros go; anything else stays as it was.
inline QString AsSpreadsheetCell(const QString& cell) {
    bool number = false;
    const auto value = QLocale(QLocale::Russian, QLocale::Russia).toDouble(cell, &number);
    if (!number || cell.contains(u' ') || cell.isEmpty()) {
        return cell;
    }
    return QLocale(QLocale::Russian, QLocale::Russia).toString(value, 'g', 15);
}

}  // namespace velmora::testing
