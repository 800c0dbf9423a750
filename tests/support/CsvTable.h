#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace velmora::testing {

// Reads CSV the way a spreadsheet or an import would: quoted cells may hold commas, quotes
// (doubled) and line breaks; records end with CRLF. Returns nothing for text that breaks the form
// (a bare LF between records, an unclosed quote), so that a test can tell.
inline std::vector<QStringList> ParseCsv(const QByteArray& utf8) {
    const auto text = QString::fromUtf8(utf8);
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
        } else if (c == u',') {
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

}  // namespace velmora::testing
