#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <initializer_list>

namespace velmora::testing {

// Lays out the register as stations left it before writes could end unverified: no version
// table, a check and a holder index that know only reserved, issued and failed. `rows` are
// INSERT statements. Returns what failed, or nothing.
inline QString LayOutFirstRegister(QSqlDatabase& db, std::initializer_list<const char*> rows) {
    QSqlQuery query(db);
    const auto run = [&query](const char* statement) {
        return query.exec(QString::fromLatin1(statement))
                   ? QString()
                   : QString::fromLatin1(statement) + ": " + query.lastError().text();
    };
    for (const char* statement :
         {"CREATE TABLE card_register (id TEXT PRIMARY KEY, time_utc TEXT NOT NULL,"
          " station TEXT NOT NULL, os_user TEXT NOT NULL, card_type INTEGER NOT NULL,"
          " facility1 INTEGER NOT NULL, facility2 INTEGER NOT NULL,"
          " facility3 INTEGER NOT NULL, card_number INTEGER NOT NULL,"
          " card_flag INTEGER NOT NULL, outcome TEXT NOT NULL CHECK (outcome IN"
          " ('reserved', 'issued', 'failed')), failed_step INTEGER,"
          " result_text TEXT NOT NULL, approved_repeat INTEGER NOT NULL)",
          "CREATE UNIQUE INDEX card_register_one_holder ON card_register (card_type,"
          " facility1, facility2, facility3, card_number) WHERE outcome IN ('reserved',"
          " 'issued') AND approved_repeat = 0"}) {
        if (auto failed = run(statement); !failed.isEmpty()) {
            return failed;
        }
    }
    for (const char* row : rows) {
        if (auto failed = run(row); !failed.isEmpty()) {
            return failed;
        }
    }
    return {};
}

// Lays out the register of the second layout, which knew unverified writes but no overwritten
// cards, with its version table.
inline QString LayOutSecondRegister(QSqlDatabase& db, std::initializer_list<const char*> rows) {
    QSqlQuery query(db);
    for (const char* statement :
         {"CREATE TABLE card_register (id TEXT PRIMARY KEY, time_utc TEXT NOT NULL,"
          " station TEXT NOT NULL, os_user TEXT NOT NULL, card_type INTEGER NOT NULL,"
          " facility1 INTEGER NOT NULL, facility2 INTEGER NOT NULL,"
          " facility3 INTEGER NOT NULL, card_number INTEGER NOT NULL,"
          " card_flag INTEGER NOT NULL, outcome TEXT NOT NULL CHECK (outcome IN"
          " ('reserved', 'unverified', 'issued', 'failed')), failed_step INTEGER,"
          " result_text TEXT NOT NULL, approved_repeat INTEGER NOT NULL)",
          "CREATE UNIQUE INDEX card_register_one_holder ON card_register (card_type,"
          " facility1, facility2, facility3, card_number) WHERE outcome IN ('reserved',"
          " 'unverified', 'issued') AND approved_repeat = 0",
          "CREATE TABLE card_register_schema (version INTEGER NOT NULL)",
          "INSERT INTO card_register_schema (version) VALUES (2)"}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            return QString::fromLatin1(statement) + ": " + query.lastError().text();
        }
    }
    for (const char* row : rows) {
        if (!query.exec(QString::fromLatin1(row))) {
            return QString::fromLatin1(row) + ": " + query.lastError().text();
        }
    }
    return {};
}

// Lays out the register of the third layout, which knew overwritten cards and copies but not the
// chip each write programmed.
inline QString LayOutThirdRegister(QSqlDatabase& db, std::initializer_list<const char*> rows) {
    QSqlQuery query(db);
    for (const char* statement :
         {"CREATE TABLE card_register (id TEXT PRIMARY KEY, time_utc TEXT NOT NULL,"
          " station TEXT NOT NULL, os_user TEXT NOT NULL, card_type INTEGER NOT NULL,"
          " facility1 INTEGER NOT NULL, facility2 INTEGER NOT NULL,"
          " facility3 INTEGER NOT NULL, card_number INTEGER NOT NULL,"
          " card_flag INTEGER NOT NULL, outcome TEXT NOT NULL CHECK (outcome IN"
          " ('reserved', 'unverified', 'issued', 'failed', 'overwritten')), failed_step INTEGER,"
          " result_text TEXT NOT NULL, approved_repeat INTEGER NOT NULL, replaced_by TEXT,"
          " copied_from_card INTEGER NOT NULL DEFAULT 0)",
          "CREATE UNIQUE INDEX card_register_one_holder ON card_register (card_type,"
          " facility1, facility2, facility3, card_number) WHERE outcome IN ('reserved',"
          " 'unverified', 'issued') AND approved_repeat = 0",
          "CREATE TABLE card_register_schema (version INTEGER NOT NULL)",
          "INSERT INTO card_register_schema (version) VALUES (3)"}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            return QString::fromLatin1(statement) + ": " + query.lastError().text();
        }
    }
    for (const char* row : rows) {
        if (!query.exec(QString::fromLatin1(row))) {
            return QString::fromLatin1(row) + ": " + query.lastError().text();
        }
    }
    return {};
}

}  // namespace velmora::testing
