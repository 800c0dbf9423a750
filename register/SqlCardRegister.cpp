#include "SqlCardRegister.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>
#include <atomic>

#include "Data.h"
#include "Errors.h"
#include "ProgramPath.h"
#include "RegisterPlatform.h"

namespace velmora {
namespace {

// One table holds every attempt. An attempt holds its code while it is reserved, unverified or
// issued: each of those cards may carry the code. The partial unique index lets only one attempt
// hold a code unless the operator approved the repeat, so two stations that reserve the same code
// at once cannot both get it. Times are UTC in one fixed-width ISO 8601 form, so that text order
// is time order in either store.
#define VELMORA_HELD_OUTCOMES "('reserved', 'unverified', 'issued')"

constexpr const char* kCreateTable =
    "CREATE TABLE %1 ("
    " id TEXT PRIMARY KEY,"
    " time_utc TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " os_user TEXT NOT NULL,"
    " card_type INTEGER NOT NULL,"
    " facility1 INTEGER NOT NULL,"
    " facility2 INTEGER NOT NULL,"
    " facility3 INTEGER NOT NULL,"
    " card_number INTEGER NOT NULL,"
    " card_flag INTEGER NOT NULL,"
    " outcome TEXT NOT NULL"
    " CHECK (outcome IN ('reserved', 'unverified', 'issued', 'failed', 'overwritten')),"
    " failed_step INTEGER,"
    " result_text TEXT NOT NULL,"
    " approved_repeat INTEGER NOT NULL,"
    " replaced_by TEXT,"
    " copied_from_card INTEGER NOT NULL DEFAULT 0,"
    " blank_chip TEXT NOT NULL DEFAULT '')";

constexpr const char* kCreateIndexes[] = {
    "CREATE UNIQUE INDEX card_register_one_holder ON card_register"
    " (card_type, facility1, facility2, facility3, card_number)"
    " WHERE outcome IN " VELMORA_HELD_OUTCOMES " AND approved_repeat = 0",
    "CREATE INDEX card_register_by_code ON card_register"
    " (card_type, facility1, facility2, facility3, card_number)",
    "CREATE INDEX card_register_by_time ON card_register (time_utc)",
};

// The layout a register has; a register without this table is of the first layout, which knew no
// unverified writes and must be brought up to date before a write may record one. The third knows
// overwritten cards and copies of a card read; the fourth the chip each write programmed.
constexpr int kSchemaVersion = 4;
constexpr const char* kCreateVersion =
    "CREATE TABLE card_register_schema (version INTEGER NOT NULL)";

// The columns every layout has; the later ones take their defaults when an older register is
// brought up to date.
constexpr const char* kColumns =
    "id, time_utc, station, os_user, card_type, facility1, facility2, facility3, card_number,"
    " card_flag, outcome, failed_step, result_text, approved_repeat";
constexpr const char* kRowColumns =
    "id, time_utc, station, os_user, card_type, facility1, facility2, facility3, card_number,"
    " card_flag, outcome, failed_step, result_text, approved_repeat, replaced_by,"
    " copied_from_card, blank_chip";
// What a reservation writes.
constexpr const char* kInsertColumns =
    "id, time_utc, station, os_user, card_type, facility1, facility2, facility3, card_number,"
    " card_flag, outcome, failed_step, result_text, approved_repeat, blank_chip";

constexpr const char* kSameCode =
    "card_type = ? AND facility1 = ? AND facility2 = ? AND facility3 = ? AND card_number = ?";

// A first write of a code: reserved only while nothing holds it, approved repeats included. The
// select list spells its types out, as PostgreSQL cannot infer them there.
const QString kReserveFirst =
    QStringLiteral(
        "INSERT INTO card_register (%1) SELECT CAST(? AS TEXT), CAST(? AS TEXT),"
        " CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS INTEGER), CAST(? AS INTEGER),"
        " CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER),"
        " CAST(? AS INTEGER), 'reserved', NULL, '', 0, CAST(? AS TEXT)"
        " WHERE NOT EXISTS (SELECT 1 FROM card_register WHERE %2"
        " AND outcome IN " VELMORA_HELD_OUTCOMES
        ")"
        " ON CONFLICT DO NOTHING")
        .arg(QLatin1String(kInsertColumns), QLatin1String(kSameCode));

const QString kReserveRepeat =
    QStringLiteral(
        "INSERT INTO card_register (%1)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'reserved', NULL, '', 1, ?)")
        .arg(QLatin1String(kInsertColumns));

// An issued card names the holder before a write that may have put the code on a card, the
// earliest first.
const QString kHolder =
    QStringLiteral(
        "SELECT id, time_utc, station, os_user, outcome, failed_step, result_text"
        " FROM card_register"
        " WHERE %1 AND outcome IN " VELMORA_HELD_OUTCOMES
        " ORDER BY CASE outcome WHEN 'issued' THEN 0 WHEN 'unverified' THEN 1 ELSE 2 END,"
        " time_utc LIMIT 1")
        .arg(QLatin1String(kSameCode));

// The card on the reader carries the code already: the attempt that may have put it there gives
// way to this one; a never verified one first, the latest of a kind first.
const QString kCarriedHolder =
    QStringLiteral(
        "SELECT id, approved_repeat FROM card_register WHERE %1 AND outcome "
        "IN " VELMORA_HELD_OUTCOMES
        " ORDER BY CASE outcome WHEN 'unverified' THEN 0 WHEN 'reserved' THEN 1 ELSE 2 END,"
        " time_utc DESC LIMIT 1")
        .arg(QLatin1String(kSameCode));

// Only while it still holds the code: a station that got there first has taken it already.
const QString kMarkOverwritten = QStringLiteral(
    "UPDATE card_register SET outcome = 'overwritten', replaced_by = ?"
    " WHERE id = ? AND outcome IN " VELMORA_HELD_OUTCOMES);

const QString kReserveInPlace =
    QStringLiteral(
        "INSERT INTO card_register (%1)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'reserved', NULL, '', ?, ?)")
        .arg(QLatin1String(kInsertColumns));

const QString kRecordIssued = QStringLiteral(
    "UPDATE card_register SET outcome = 'issued', failed_step = NULL, result_text = '',"
    " time_utc = ?, copied_from_card = ? WHERE id = ?");

// A failed step: 'failed' lets the code go, 'unverified' keeps holding it.
const QString kRecordFailed = QStringLiteral(
    "UPDATE card_register SET outcome = ?, failed_step = ?, result_text = ?,"
    " time_utc = ?, copied_from_card = ? WHERE id = ?");

// One fixed statement for every filter: an unset filter passes its whole range.
const QString kRows = QStringLiteral(
                          "SELECT %1 FROM card_register WHERE time_utc >= ? AND time_utc < ?"
                          " AND card_type BETWEEN ? AND ? AND outcome IN (?, ?, ?, ?, ?)"
                          " ORDER BY time_utc, id")
                          .arg(QLatin1String(kRowColumns));

// A query that failed, with the store's own words; turned into an Error for the operator.
struct QueryFailure {
    QString text;
};

QString ErrorText(const QSqlError& error) {
    return error.text().simplified();
}

void Exec(QSqlQuery& query) {
    if (!query.exec()) {
        throw QueryFailure{ErrorText(query.lastError())};
    }
}

void Exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        throw QueryFailure{ErrorText(query.lastError())};
    }
}

void Begin(QSqlDatabase& db) {
    if (!db.transaction()) {
        throw QueryFailure{ErrorText(db.lastError())};
    }
}

void Commit(QSqlDatabase& db) {
    if (!db.commit()) {
        throw QueryFailure{ErrorText(db.lastError())};
    }
}

QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime TimeOf(const QVariant& text) {
    auto time = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

const char* OutcomeText(RegisterOutcome outcome) {
    switch (outcome) {
        case RegisterOutcome::Reserved:
            return "reserved";
        case RegisterOutcome::Unverified:
            return "unverified";
        case RegisterOutcome::Issued:
            return "issued";
        case RegisterOutcome::Overwritten:
            return "overwritten";
        case RegisterOutcome::Failed:
            break;
    }
    return "failed";
}

RegisterOutcome OutcomeOf(const QString& text) {
    if (text == QLatin1String("issued")) {
        return RegisterOutcome::Issued;
    }
    if (text == QLatin1String("failed")) {
        return RegisterOutcome::Failed;
    }
    if (text == QLatin1String("unverified")) {
        return RegisterOutcome::Unverified;
    }
    if (text == QLatin1String("overwritten")) {
        return RegisterOutcome::Overwritten;
    }
    return RegisterOutcome::Reserved;
}

// The holder a kHolder query found, if any.
std::optional<CodeHolder> HolderFrom(QSqlQuery& holder) {
    if (!holder.next()) {
        return std::nullopt;
    }
    return CodeHolder{holder.value(0).toString(),
                      TimeOf(holder.value(1)),
                      {holder.value(2).toString(), holder.value(3).toString()},
                      OutcomeOf(holder.value(4).toString()),
                      holder.value(5).isNull() ? 0 : holder.value(5).toInt(),
                      holder.value(6).toString()};
}

void BindCode(QSqlQuery& query, const IssuedCode& code) {
    query.addBindValue(int{code.type});
    for (const auto byte : code.facility) {
        query.addBindValue(int{byte});
    }
    query.addBindValue(int{code.number});
}

// Made beforehand so that every operator of the run folder can record cards in it.
void CreateGroupWritable(const std::filesystem::path& file) {
    if (const auto reason = CreateSharedRegisterFile(file); !reason.isEmpty()) {
        throw QueryFailure{reason};
    }
}

// Wide on Windows and UTF-8 elsewhere, never through a narrow code page.
QString PathText(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

bool IsServiceName(const QString& name) {
    // The name goes into libpq's connection string, where a space or an equals sign would start
    // another parameter: only plain names are taken.
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// 0: no register yet; 1: the first layout, which had no version table; else the stored one. A
// register that is up to date is only read: PostgreSQL would answer every CREATE ... IF NOT
// EXISTS with a notice on the program's error output.
int SchemaVersionOf(QSqlDatabase& db) {
    QSqlQuery version(db);
    if (version.exec(QStringLiteral("SELECT MAX(version) FROM card_register_schema")) &&
        version.next()) {
        return version.value(0).toInt();
    }
    QSqlQuery table(db);
    return table.exec(QStringLiteral("SELECT 1 FROM card_register WHERE 1 = 0")) ? 1 : 0;
}

// Creates the register, or brings an older one up to date with every row kept. Neither
// store can change a check constraint in place in a way both understand, so the old table is
// copied into a new one that then takes its name.
void LayOut(QSqlDatabase& db, int version) {
    Begin(db);
    if (version == 3) {
        // Only a column with its default: every row and index stays as it is.
        Exec(db, QStringLiteral(
                     "ALTER TABLE card_register ADD COLUMN blank_chip TEXT NOT NULL DEFAULT ''"));
        Exec(db, QStringLiteral("INSERT INTO card_register_schema (version) VALUES (%1)")
                     .arg(kSchemaVersion));
        Commit(db);
        return;
    }
    if (version >= 1) {
        Exec(db, QString::fromLatin1(kCreateTable).arg(QLatin1String("card_register_next")));
        Exec(db, QStringLiteral("INSERT INTO card_register_next (%1) SELECT %1 FROM card_register")
                     .arg(QLatin1String(kColumns)));
        Exec(db, QStringLiteral("DROP TABLE card_register"));
        Exec(db, QStringLiteral("ALTER TABLE card_register_next RENAME TO card_register"));
    } else {
        Exec(db, QString::fromLatin1(kCreateTable).arg(QLatin1String("card_register")));
    }
    for (const char* statement : kCreateIndexes) {
        Exec(db, QString::fromLatin1(statement));
    }
    if (version < 2) {
        Exec(db, QString::fromLatin1(kCreateVersion));
    }
    Exec(db, QStringLiteral("INSERT INTO card_register_schema (version) VALUES (%1)")
                 .arg(kSchemaVersion));
    Commit(db);
}

// Qt binds a null string as SQL NULL, which the table's text columns refuse.
QString NotNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

RegisterSource RegisterSourceFor(const TData& settings, const std::filesystem::path& programFile) {
    RegisterSource source;
    const auto driver = QString::fromStdString(settings.RegisterDriver()).trimmed();
    if (driver.isEmpty() || driver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0) {
        source.kind = RegisterSource::Kind::Sqlite;
        source.file = ProgramSiblingPath(programFile, ".db");
        return source;
    }
    if (driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) != 0) {
        source.problem = Utf8(QStringLiteral("В файле настроек указан неизвестный драйвер журнала "
                                             "выпуска карт: «%1». Допустимы QSQLITE и QPSQL.")
                                  .arg(driver));
        return source;
    }
    source.kind = RegisterSource::Kind::Postgres;
    source.service = QString::fromStdString(settings.RegisterService()).trimmed();
    if (!IsServiceName(source.service)) {
        source.problem = Utf8(
            QStringLiteral("В файле настроек, раздел Register, ключ Service должен называть "
                           "службу PostgreSQL: латинские буквы, цифры, «_», «-» и «.»; указано "
                           "«%1».")
                .arg(source.service));
    }
    return source;
}

Station ThisStation() {
    Station station;
    station.host = QSysInfo::machineHostName();
    station.user = StationUser();
    return station;
}

SqlCardRegister::SqlCardRegister(RegisterSource source, Station station, Clock clock)
    : source_(std::move(source)),
      station_(std::move(station)),
      clock_(clock ? std::move(clock) : Clock(&QDateTime::currentDateTimeUtc)) {
    static std::atomic<int> serial{0};
    connection_ = QStringLiteral("velmora-register-%1").arg(++serial);
}

SqlCardRegister::~SqlCardRegister() {
    Close();
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::removeDatabase(connection_);
    }
}

QString SqlCardRegister::Description() const {
    if (source_.kind == RegisterSource::Kind::Postgres) {
        return QStringLiteral("служба PostgreSQL «%1»").arg(source_.service);
    }
    return PathText(source_.file);
}

bool SqlCardRegister::Open() {
    if (!source_.problem.empty()) {
        throw Error(source_.problem);
    }
    auto db = QSqlDatabase::database(connection_, false);
    if (db.isOpen()) {
        return true;
    }
    const bool sqlite = source_.kind == RegisterSource::Kind::Sqlite;
    const auto failed = [this](const QString& why) {
        return Error(Utf8(QStringLiteral("Не удается открыть журнал выпуска карт (%1): %2")
                              .arg(Description(), why)));
    };
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                       connection_);
    }
    if (!db.isValid()) {
        throw failed(
            MissingDriverHint(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL")));
    }
    try {
        if (sqlite) {
            CreateGroupWritable(source_.file);
            db.setDatabaseName(PathText(source_.file));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            // Only the service's name: the rest is in libpq's service and password files. A
            // server that does not answer must not hold the window up for long.
            db.setConnectOptions(
                QStringLiteral("service=%1;connect_timeout=5").arg(source_.service));
        }
        if (!db.open()) {
            throw QueryFailure{ErrorText(db.lastError())};
        }
        if (sqlite) {
            // A card reported as issued is on disk before the number steps on.
            QSqlQuery mode(db);
            if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next() ||
                mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                throw QueryFailure{QStringLiteral("журнал SQLite не переходит в режим WAL")};
            }
            Exec(db, QStringLiteral("PRAGMA synchronous=FULL"));
        }
        // Two stations meeting an empty or old register at once may both try to lay it out;
        // the one that loses finds it done on the second try.
        for (int attempt = 0;; ++attempt) {
            try {
                const int version = SchemaVersionOf(db);
                if (version < kSchemaVersion) {
                    LayOut(db, version);
                }
                break;
            } catch (const QueryFailure&) {
                db.rollback();
                if (attempt > 0) {
                    throw;
                }
            }
        }
    } catch (const QueryFailure& failure) {
        Close();
        throw failed(failure.text);
    }
    return false;
}

void SqlCardRegister::Close() noexcept {
    if (!QSqlDatabase::contains(connection_)) {
        return;
    }
    // Closing drops a transaction left open by a failure; both stores roll it back.
    auto db = QSqlDatabase::database(connection_, false);
    db.close();
}

template <typename Operation>
auto SqlCardRegister::Run(Operation&& operation) {
    for (int attempt = 0;; ++attempt) {
        const bool reused = Open();
        auto db = QSqlDatabase::database(connection_, false);
        try {
            return operation(db);
        } catch (const QueryFailure& failure) {
            Close();
            if (!reused || attempt > 0) {
                throw Error(Utf8(QStringLiteral("Ошибка журнала выпуска карт (%1): %2")
                                     .arg(Description(), failure.text)));
            }
        }
    }
}

std::variant<Reservation, CodeHolder> SqlCardRegister::Reserve(const IssuedCode& code,
                                                               std::uint8_t cardFlag,
                                                               bool repeatApproved) {
    return Run([&](QSqlDatabase& db) -> std::variant<Reservation, CodeHolder> {
        // A holder that lets go between our insert and our look-up frees the code: try again.
        for (int round = 0; round < 5; ++round) {
            const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            Begin(db);
            QSqlQuery insert(db);
            insert.prepare(repeatApproved ? kReserveRepeat : kReserveFirst);
            insert.addBindValue(id);
            insert.addBindValue(TimeText(clock_()));
            insert.addBindValue(NotNull(station_.host));
            insert.addBindValue(NotNull(station_.user));
            BindCode(insert, code);
            insert.addBindValue(int{cardFlag});
            insert.addBindValue(NotNull(blankChip_));
            if (!repeatApproved) {
                BindCode(insert, code);
            }
            Exec(insert);
            if (insert.numRowsAffected() == 1) {
                Commit(db);
                return Reservation{id, code, {}};
            }
            QSqlQuery holder(db);
            holder.prepare(kHolder);
            BindCode(holder, code);
            Exec(holder);
            auto found = HolderFrom(holder);
            holder.finish();
            Commit(db);
            if (found) {
                return *found;
            }
        }
        throw QueryFailure{QStringLiteral("код карты не удается зарезервировать")};
    });
}

void SqlCardRegister::RecordIssued(const Reservation& reservation) {
    Run([&](QSqlDatabase& db) {
        Begin(db);
        QSqlQuery update(db);
        update.prepare(kRecordIssued);
        update.addBindValue(TimeText(clock_()));
        update.addBindValue(reservation.copiedFromCard ? 1 : 0);
        update.addBindValue(reservation.id);
        Exec(update);
        if (update.numRowsAffected() != 1) {
            throw QueryFailure{QStringLiteral("резерв кода %1 не найден").arg(reservation.id)};
        }
        if (!reservation.replaces.isEmpty()) {
            // The card no longer carries the code it came with; an attempt that has let go of
            // that code meanwhile is left as it is.
            QSqlQuery overwritten(db);
            overwritten.prepare(kMarkOverwritten);
            overwritten.addBindValue(reservation.id);
            overwritten.addBindValue(reservation.replaces);
            Exec(overwritten);
        }
        Commit(db);
    });
}

std::optional<CodeHolder> SqlCardRegister::HolderOf(const IssuedCode& code) {
    return Run([&](QSqlDatabase& db) {
        QSqlQuery holder(db);
        holder.prepare(kHolder);
        BindCode(holder, code);
        Exec(holder);
        return HolderFrom(holder);
    });
}

void SqlCardRegister::RecordFailed(const Reservation& reservation, int step,
                                   const QString& resultText) {
    RecordStepFailure(reservation, RegisterOutcome::Failed, step, resultText);
}

void SqlCardRegister::RecordUnverified(const Reservation& reservation, int step,
                                       const QString& resultText) {
    RecordStepFailure(reservation, RegisterOutcome::Unverified, step, resultText);
}

void SqlCardRegister::RecordStepFailure(const Reservation& reservation, RegisterOutcome outcome,
                                        int step, const QString& resultText) {
    Run([&](QSqlDatabase& db) {
        QSqlQuery update(db);
        update.prepare(kRecordFailed);
        update.addBindValue(QString::fromLatin1(OutcomeText(outcome)));
        update.addBindValue(step);
        update.addBindValue(NotNull(resultText));
        update.addBindValue(TimeText(clock_()));
        update.addBindValue(reservation.copiedFromCard ? 1 : 0);
        update.addBindValue(reservation.id);
        Exec(update);
        if (update.numRowsAffected() != 1) {
            throw QueryFailure{QStringLiteral("резерв кода %1 не найден").arg(reservation.id)};
        }
    });
}

Reservation SqlCardRegister::ReserveCarried(const IssuedCode& code, std::uint8_t cardFlag) {
    for (int round = 0; round < 5; ++round) {
        const auto taken = Run([&](QSqlDatabase& db) -> std::optional<Reservation> {
            Begin(db);
            QSqlQuery find(db);
            find.prepare(kCarriedHolder);
            BindCode(find, code);
            Exec(find);
            if (!find.next()) {
                find.finish();
                Commit(db);
                return std::nullopt;
            }
            const auto holder = find.value(0).toString();
            const int approved = find.value(1).toInt();
            find.finish();
            const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The holder lets go first: the one-holder index admits the new attempt only then.
            QSqlQuery mark(db);
            mark.prepare(kMarkOverwritten);
            mark.addBindValue(id);
            mark.addBindValue(holder);
            Exec(mark);
            if (mark.numRowsAffected() != 1) {
                db.rollback();
                return std::nullopt;
            }
            QSqlQuery insert(db);
            insert.prepare(kReserveInPlace);
            insert.addBindValue(id);
            insert.addBindValue(TimeText(clock_()));
            insert.addBindValue(NotNull(station_.host));
            insert.addBindValue(NotNull(station_.user));
            BindCode(insert, code);
            insert.addBindValue(int{cardFlag});
            insert.addBindValue(approved);
            insert.addBindValue(NotNull(blankChip_));
            Exec(insert);
            Commit(db);
            return Reservation{id, code, {}};
        });
        if (taken) {
            return *taken;
        }
        // Nothing holds the code any more: an ordinary first reservation, unless another
        // station got in first, in which case its attempt is the one to take the place of.
        auto first = Reserve(code, cardFlag, false);
        if (auto* reservation = std::get_if<Reservation>(&first)) {
            return *reservation;
        }
    }
    throw Error(Utf8(QStringLiteral("Ошибка журнала выпуска карт (%1): код карты не удается "
                                    "зарезервировать")
                         .arg(Description())));
}

std::vector<RegisterRow> SqlCardRegister::Rows(const RegisterFilter& filter) {
    return Run([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(kRows);
        // Local calendar days, from the first moment of `from` to the first moment after `to`.
        const auto dayStart = [](const QDate& day) {
            return TimeText(QDateTime(day, QTime(0, 0), Qt::LocalTime));
        };
        query.addBindValue(filter.from ? dayStart(*filter.from) : QStringLiteral("0"));
        query.addBindValue(filter.to ? dayStart(filter.to->addDays(1)) : QStringLiteral("9"));
        query.addBindValue(int{filter.type.value_or(kFirstCardType)});
        query.addBindValue(int{filter.type.value_or(kLastCardType)});
        for (const auto outcome :
             {RegisterOutcome::Reserved, RegisterOutcome::Unverified, RegisterOutcome::Issued,
              RegisterOutcome::Failed, RegisterOutcome::Overwritten}) {
            query.addBindValue(QString::fromLatin1(OutcomeText(filter.outcome.value_or(outcome))));
        }
        Exec(query);
        std::vector<RegisterRow> rows;
        while (query.next()) {
            RegisterRow row;
            row.id = query.value(0).toString();
            row.timeUtc = TimeOf(query.value(1));
            row.station = {query.value(2).toString(), query.value(3).toString()};
            row.code.type = static_cast<TCardType>(query.value(4).toInt());
            for (std::size_t i = 0; i < row.code.facility.size(); ++i) {
                row.code.facility[i] =
                    static_cast<std::uint8_t>(query.value(5 + static_cast<int>(i)).toInt());
            }
            row.code.number = static_cast<std::uint16_t>(query.value(8).toInt());
            row.cardFlag = static_cast<std::uint8_t>(query.value(9).toInt());
            row.outcome = OutcomeOf(query.value(10).toString());
            row.failedStep = query.value(11).isNull() ? 0 : query.value(11).toInt();
            row.resultText = query.value(12).toString();
            row.approvedRepeat = query.value(13).toInt() != 0;
            row.replacedBy = query.value(14).toString();
            row.copiedFromCard = query.value(15).toInt() != 0;
            row.blankChip = query.value(16).toString();
            rows.push_back(std::move(row));
        }
        if (query.lastError().isValid()) {
            throw QueryFailure{ErrorText(query.lastError())};
        }
        return rows;
    });
}

}  // namespace velmora
