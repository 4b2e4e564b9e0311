/*
 * Decides which characters a PostgreSQL database can store and how long a string is in its text
 * columns. ServerCharsetOf gets the encoding's name from the parameter the driver already holds,
 * else from a cached answer, else by a query, and builds a ServerCharset from it. The constructor
 * turns the name into a kind and, for five single-byte encodings, a table that firstUnholdable
 * searches. ServerCharsetOf fills the cache and KnownServerEncoding only reads it; an entry counts
 * only for the opening of the connection it was learnt in.
 */
#include "components/db/ServerEncoding.h"

#include "common/Error.h"
#include "components/db/DriverText.h"
#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"

#include <QHash>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>


#include <array>
#include <initializer_list>
#include <utility>

namespace app {
namespace {

// The characters of the bytes 0x80..0xFF of a single-byte encoding, 0 where a byte has none; the
// bytes below are ASCII in all of them. These are PostgreSQL's own conversions (the tests compare
// them with the server's over the whole Basic Multilingual Plane).
using Upper = std::array<char16_t, 128>;

// Gives each byte the code point of the same number, then overwrites the listed ones: {0xA4,
// 0x20AC} sets t[0x24]. The listed bytes must lie in 0x80..0xFF; the tables are constexpr, so one
// outside stops the build.
constexpr Upper Latin1With(std::initializer_list<std::pair<int, char16_t>> changes) {
    Upper t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
    for (const auto& [byte, u] : changes) t[byte - 0x80] = u;
    return t;
}

constexpr Upper kLatin1 = Latin1With({});

// The Latin-1 characters of these bytes drop out of the table: U+00A4 is refused here though
// LATIN1 holds it.
constexpr Upper kLatin9 = Latin1With({{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                      {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}});

// Only 0x80..0x9F differ from Latin-1. The zeros are needed: without its entry, 0x81 would count
// as holding U+0081.
constexpr Upper kWin1252 = Latin1With({
    {0x80, 0x20AC}, {0x81, 0},      {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026},
    {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039},
    {0x8C, 0x0152}, {0x8D, 0},      {0x8E, 0x017D}, {0x8F, 0},      {0x90, 0},      {0x91, 0x2018},
    {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014},
    {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A}, {0x9C, 0x0153}, {0x9D, 0},
    {0x9E, 0x017E}, {0x9F, 0x0178},
});

// Entry i belongs to byte 0x80 + i, and only the order ties them: 0x0104 is entry 33, byte 0xA1.
// One entry too few would still compile and leave a 0 at the end.
constexpr Upper kLatin2 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A,
    0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142,
    0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Much of this agrees with kLatin2, but not all: 0x0104 is entry 37 here, byte 0xA5.
constexpr Upper kWin1250 = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

struct SingleByte {
    const char* name;
    const Upper* upper;
};
// ISO_8859_15 is not a server encoding name of PostgreSQL; LATIN9 is.
constexpr SingleByte kSingleByte[] = {
    {"LATIN1", &kLatin1}, {"LATIN2", &kLatin2}, {"LATIN9", &kLatin9}, {"WIN1250", &kWin1250}, {"WIN1252", &kWin1252},
};

// Tries the slot of the same number, then the whole table, since a character may sit at another
// byte: U+20AC is entry 0 of WIN1252 and entry 36 of LATIN9. The 0 of an unused byte never
// matches, as u is at least 0x80 by then.
bool Holds(const char16_t* upper, char32_t u) {
    if (u < 0x80) return true;
    if (u > 0xFFFF) return false;
    if (u < 0x100 && upper[u - 0x80] == u) return true;   // most of them are where Latin-1 has them
    for (int i = 0; i < 128; ++i)
        if (upper[i] == u) return true;
    return false;
}

// ODBC (and QPSQL without its handle): the answer of the query, for one opening of the connection.
struct Learnt {
    int reopened = 0;
    // Only compared, never followed. It stays 0 when the driver gives no pointer, and then the
    // reopen count alone tells openings apart.
    quintptr handle = 0;
    QString encoding;
};
QHash<QString, Learnt>& LearntEncodings() {
    static QHash<QString, Learnt> learnt;   // used on the UI thread only, as the connection registry
    return learnt;
}

// Which opening of the connection this is: the reopen count, and the driver's connection handle,
// which is a new one each time the driver opens.
Learnt Opening(const QString& name, const QSqlDatabase& db) {
    Learnt o;
    o.reopened = ReopenCount(name);
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // The variant stores the pointer itself, so constData() is the address of a pointer and is
    // read once to get the handle. The type name is checked first because a value of another type
    // must not be read as a pointer.
    if (h.isValid() && QByteArray(h.typeName()).endsWith('*'))   // "void*" (QODBC), "PGconn*", ...
        o.handle = reinterpret_cast<quintptr>(*static_cast<void* const*>(h.constData()));
    return o;
}

QString PgReported(const QSqlDatabase& db) {
    return PgParameter(db, "server_encoding");
}

// Always throws, so Asked needs no return after a failed step.
[[noreturn]] void Fail(const QString& name, const QSqlQuery& q) {
    NoteStatementFailure(name, q);
    const QSqlError e = q.lastError();
    const DbFailure failure = ClassifyFailure(name, e);
    QString text = QStringLiteral("Der Zeichensatz der Datenbank konnte nicht gelesen werden.");
    if (!failure.note.isEmpty()) text += u' ' + failure.note;
    text += QStringLiteral(" Datenbankfehler: ") + DriverText(e);
    if (!e.nativeErrorCode().isEmpty()) text += QStringLiteral(" (Code %1)").arg(e.nativeErrorCode());
    throw Error(ErrorNo::QueryFailed, text);
}

QString Asked(const QString& name, const QSqlDatabase& db) {
    KickAnswerWatch(name);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql = QStringLiteral("SELECT current_setting('server_encoding')");
    if (db.driverName() == QLatin1String("QPSQL")) {
        // Not prepared: QPSQL names each prepared statement, and a transaction-pooling PgBouncer
        // hands that name to other clients' server connections.
        if (!q.exec(sql)) Fail(name, q);
    } else {
        if (!q.prepare(sql)) Fail(name, q);
        BoundPreparedStatement(name, q);   // ODBC: the driver's own bound
        if (!q.exec()) Fail(name, q);
    }
    // No row without an error is a failure too; otherwise a missing answer would be cached as an
    // empty name.
    if (!q.next()) {
        if (q.lastError().isValid()) Fail(name, q);
        throw Error(ErrorNo::QueryFailed, QStringLiteral("Der Zeichensatz der Datenbank konnte nicht gelesen werden."));
    }
    const QString encoding = q.value(0).toString();
    q.finish();
    return encoding;
}

}  // namespace

// Trimming and upper-casing let " win1252" match WIN1252. A name that matches nothing stays
// Unknown with upper_ null, which is why firstUnholdable must check the kind before it uses
// upper_.
ServerCharset::ServerCharset(const QString& encoding) : name_(encoding.trimmed().toUpper()) {
    if (name_ == u"UTF8") {
        kind_ = Kind::Unicode;
    } else if (name_ == u"SQL_ASCII") {
        kind_ = Kind::Bytes;
    } else {
        for (const SingleByte& s : kSingleByte)
            if (name_ == QLatin1String(s.name)) {
                kind_ = Kind::SingleByte;
                upper_ = s.upper->data();
            }
    }
}

// For "a€" on LATIN1 the a passes and 0x20AC is returned with *found true. The pointer must not be
// null, as it is written before anything else.
char32_t ServerCharset::firstUnholdable(const QString& s, bool* found) const {
    *found = false;
    if (kind_ != Kind::SingleByte) return 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A surrogate pair is joined before the test so that the caller gets the whole code point;
        // a lone surrogate is tested as it is, and none of the tables has it.
        char32_t u = s.at(i).unicode();
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            u = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
        if (!Holds(upper_, u)) {
            *found = true;
            return u;
        }
        if (u > 0xFFFF) ++i;
    }
    return 0;
}

// The four characters a, é, € and U+1F600 count 1 + 2 + 3 + 4 = 10 on SQL_ASCII and 4 elsewhere,
// unknown encodings included.
int ServerCharset::columnLength(const QString& s) const {
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (kind_ != Kind::Bytes) {
            // A pair counts once, through its high half.
            if (!QChar::isLowSurrogate(c)) ++n;
        } else if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            n += 4;
            ++i;
        } else {
            n += 3;   // also what Qt makes of an unpaired surrogate
        }
    }
    return n;
}

std::optional<ServerCharset> ServerCharsetOf(const QString& connectionName, Dbms dbms) {
    if (dbms != Dbms::PostgreSQL) return std::nullopt;
    // With false, the lookup does not open a closed connection.
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid() || !db.isOpen()) return std::nullopt;
    // libpq holds what the server reported when this connection was made, a new one after a reopen.
    const QString reported = PgReported(db);
    if (!reported.isEmpty()) return ServerCharset(reported);

    QHash<QString, Learnt>& learnt = LearntEncodings();
    // Taken before the query: if the connection were opened again while Asked runs, the entry
    // would carry the old numbers and the next call would ask anew.
    const Learnt now = Opening(connectionName, db);
    const auto it = learnt.constFind(connectionName);
    if (it != learnt.constEnd() && it->reopened == now.reopened && it->handle == now.handle)
        return ServerCharset(it->encoding);
    Learnt entry = now;
    // Throws on failure before the hash is changed, so a failed attempt is not remembered.
    entry.encoding = Asked(connectionName, db);
    // Connections removed since are forgotten; names are never used twice.
    for (auto i = learnt.begin(); i != learnt.end();)
        i = QSqlDatabase::contains(i.key()) ? std::next(i) : learnt.erase(i);
    learnt.insert(connectionName, entry);
    return ServerCharset(entry.encoding);
}

// Sends no query of its own, so it also works after a refusal, when PostgreSQL rejects further
// statements in the aborted transaction. An entry from an earlier opening counts as none.
QString KnownServerEncoding(const QString& connectionName) {
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid() || !db.isOpen()) return QString();
    const QString reported = PgReported(db);
    if (!reported.isEmpty()) return reported.trimmed().toUpper();
    const auto it = LearntEncodings().constFind(connectionName);
    if (it == LearntEncodings().constEnd()) return QString();
    const Learnt now = Opening(connectionName, db);
    return it->reopened == now.reopened && it->handle == now.handle ? it->encoding.trimmed().toUpper() : QString();
}

bool IsCharacterRefusal(const QString& sqlState) { return sqlState == u"22P05" || sqlState == u"22021"; }

}  // namespace app
