#pragma once

#include <QString>
#include <filesystem>

namespace velmora {

// Makes the register file when it is missing, so that every operator of the run folder can record
// cards in it; SQLite gives its journal files the file's permissions. Returns the system's reason
// when it cannot, or an empty text.
QString CreateSharedRegisterFile(const std::filesystem::path& file);

// The name of the user the program runs as, for the register's records of who issued a card.
QString StationUser();

// What is missing when Qt has no `driver` (QSQLITE or QPSQL), and what brings it.
QString MissingDriverHint(const QString& driver);

}  // namespace velmora
