#pragma once
// The rules a position must meet before it is written.
#include "components/db/DbInterfaces.h"
#include "components/db/ServerEncoding.h"
#include "components/positions/PositionCodes.h"
#include "components/positions/PositionSet.h"
#include <QSet>

namespace app {

// What the rules look up: the company's product classes and the part types.
struct PositionCatalog {
    QSet<int32_t> classes;
    QSet<int32_t> types;
};

// What a column counts: UTF-16 units on SQL Server (NVARCHAR), characters elsewhere.
int ColumnLength(Dbms dbms, const QString& s);

// The first character of s that a text column cannot hold exactly, or -1: NUL (cuts the statement
// on QPSQL), an unpaired surrogate (stored as another character or "?") and a noncharacter
// (U+FDD0..U+FDEF and U+xxFFFE/U+xxFFFF; SQLite reads U+FFFE/U+FFFF back as U+FFFD), and a U+FEFF
// that starts the text (dropped as a byte order mark). The same set on every DBMS: one database is
// often reached by more than one route.
char32_t UnstorableCharacter(const QString& s, bool* found);

// s with each such character (a pair as one) turned into U+FFFD.
QString WithUnstorableReplaced(const QString& s);

// The first rule one of toWrite breaks, as a code with what its text names in failure (left as it
// is when none is broken). Without a catalog only what the columns need is checked (finite numbers,
// text widths). company is the one whose classes the catalog holds. charset: what the database's
// encoding holds and how its columns count (PostgreSQL); without it, every character.
int32_t CheckPositions(const DbPositionCollection& set, const std::vector<DbPosition*>& toWrite, Dbms dbms,
                       int32_t company, const PositionCatalog* catalog, PositionFailure& failure,
                       const ServerCharset* charset = nullptr);

}  // namespace app
