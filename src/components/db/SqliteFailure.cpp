/*
 * Sorts a SQLite error into a failure kind with a German note for the user, and hands the code's
 * text on unchanged. A lost file or handle is looked for first; what remains is decided by the
 * primary code.
 */
#include "components/db/SqliteFailure.h"

namespace app {
namespace {
// SQLite's result codes (sqlite3.h), here so that a build without the C library classifies too.
constexpr int kBusy = 5, kReadonly = 8, kIoErr = 10, kNotADb = 26, kFull = 13,
              kCantOpen = 14, kConstraint = 19;
// An extended code keeps the primary code in its low byte: 8 | 4 << 8 is 1032, and the trigger
// code below is 19 | 7 << 8 = 1811.
constexpr int kReadonlyDbMoved = kReadonly | (4 << 8);
constexpr int kConstraintTrigger = kConstraint | (7 << 8);
}  // namespace

// A closed handle makes the failure Broken whatever the code says; registered changes only the end
// of the note.
DbFailure ClassifySqliteFailure(const DriverFailure& error, bool closed, bool registered) {
    bool known = false;
    const int code = error.code.toInt(&known);
    // 1811 & 0xff gives 19, kConstraint. Text that is no number gives -1, which matches no case
    // and ends as Other unless the handle is closed.
    const int primary = known ? code & 0xff : -1;
    const QString extended = error.code;
    // Only these mean the file or the handle is gone; kReadonlyDbMoved (SQLITE_READONLY_DBMOVED) is the file unlinked
    // or renamed under the open handle.
    if (closed || primary == kIoErr || primary == kCantOpen || primary == kNotADb ||
        code == kReadonlyDbMoved) {
        QString note = QStringLiteral("Die Datenbankdatei konnte nicht mehr gelesen oder geschrieben werden");
        note += registered ? QStringLiteral("; sie wird beim nächsten Versuch neu geöffnet.") : QStringLiteral(".");
        return {FailureKind::Broken, note, extended};
    }
    const QString message = error.message.trimmed();
    switch (primary) {
    case kBusy:
        return {FailureKind::Busy, QStringLiteral("Die Datenbank ist gerade durch einen anderen Benutzer gesperrt. "
                                                  "Bitte versuchen Sie es gleich noch einmal."),
                extended};
    case kFull:
        return {FailureKind::Refused,
                QStringLiteral("Der Datenträger ist voll, oder die Datenbankdatei hat ihre größte erlaubte Größe "
                               "erreicht. Es wurde nichts geändert; bitte verständigen Sie den Administrator."),
                extended};
    case kReadonly:
        return {FailureKind::Refused,
                QStringLiteral("Die Datenbankdatei ist schreibgeschützt: In sie darf nicht geschrieben werden. Es "
                               "wurde nichts geändert; bitte verständigen Sie den Administrator."),
                extended};
    case kConstraint:
        // A trigger's RAISE(ABORT, ...) carries the trigger's own words; they say why.
        if (code == kConstraintTrigger)
            return {FailureKind::Refused,
                    QStringLiteral("Die Datenbank hat die Änderung abgelehnt: „%1“. Es wurde nichts geändert.")
                        .arg(message),
                    extended};
        // Other constraint codes, such as 2067 (19 | 8 << 8), get the general sentence with
        // SQLite's message in brackets.
        return {FailureKind::Refused,
                QStringLiteral("Die Datenbank hat die Änderung abgelehnt, weil sie gegen eine Regel der Tabelle "
                               "verstößt (%1). Es wurde nichts geändert.")
                    .arg(message),
                extended};
    // The empty note leaves the wording to the caller.
    default: return {FailureKind::Other, QString(), extended};
    }
}

}  // namespace app
