#include "components/db/SqliteFailure.h"

#include <sqlite3.h>

namespace app {

DbFailure ClassifySqliteFailure(const DriverFailure& error, bool closed, bool registered) {
    bool known = false;
    const int code = error.code.toInt(&known);
    const int primary = known ? code & 0xff : -1;
    const QString extended = error.code;
    // Only these mean the file or the handle is gone; SQLITE_READONLY_DBMOVED is the file unlinked
    // or renamed under the open handle.
    if (closed || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_NOTADB ||
        code == SQLITE_READONLY_DBMOVED) {
        QString note = QStringLiteral("Die Datenbankdatei konnte nicht mehr gelesen oder geschrieben werden");
        note += registered ? QStringLiteral("; sie wird beim nächsten Versuch neu geöffnet.") : QStringLiteral(".");
        return {FailureKind::Broken, note, extended};
    }
    const QString message = error.message.trimmed();
    switch (primary) {
    case SQLITE_BUSY:
        return {FailureKind::Busy, QStringLiteral("Die Datenbank ist gerade durch einen anderen Benutzer gesperrt. "
                                                  "Bitte versuchen Sie es gleich noch einmal."),
                extended};
    case SQLITE_FULL:
        return {FailureKind::Refused,
                QStringLiteral("Der Datenträger ist voll, oder die Datenbankdatei hat ihre größte erlaubte Größe "
                               "erreicht. Es wurde nichts geändert; bitte verständigen Sie den Administrator."),
                extended};
    case SQLITE_READONLY:
        return {FailureKind::Refused,
                QStringLiteral("Die Datenbankdatei ist schreibgeschützt: In sie darf nicht geschrieben werden. Es "
                               "wurde nichts geändert; bitte verständigen Sie den Administrator."),
                extended};
    case SQLITE_CONSTRAINT:
        // A trigger's RAISE(ABORT, ...) carries the trigger's own words; they say why.
        if (code == SQLITE_CONSTRAINT_TRIGGER)
            return {FailureKind::Refused,
                    QStringLiteral("Die Datenbank hat die Änderung abgelehnt: „%1“. Es wurde nichts geändert.")
                        .arg(message),
                    extended};
        return {FailureKind::Refused,
                QStringLiteral("Die Datenbank hat die Änderung abgelehnt, weil sie gegen eine Regel der Tabelle "
                               "verstößt (%1). Es wurde nichts geändert.")
                    .arg(message),
                extended};
    default: return {FailureKind::Other, QString(), extended};
    }
}

}  // namespace app
