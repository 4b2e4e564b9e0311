/*
 * Turns a result code of the position component into the German sentence shown to the user. The
 * code picks the case, and the failure record supplies row, field and value, but these are used
 * only when that record belongs to the same code; otherwise a general sentence without them is
 * returned. The meaning of detail and limit changes from case to case, so whoever fills a
 * PositionFailure and the case that prints it have to agree. Nothing is stored between calls: the
 * text depends on the three arguments alone.
 */
#include "PositionTexts.h"

#include "PositionRules.h"
#include <QChar>
#include <QStringList>

namespace app {
namespace {

// Names a position by its row and, if it has one, its description, for example: Position 3
// ("Montage"). With an empty description only the row remains, so no empty quotes appear.
QString positionName(const PositionFailure& f) {
    QString name = QStringLiteral("Position %1").arg(f.row);
    if (!f.description.isEmpty()) {
        QString d = f.description;
        // Lengths count UTF-16 units. A description of exactly 40 stays whole, while one of 41
        // becomes its first 40 plus the ellipsis.
        if (d.size() > 40) d = d.left(40) + QChar(0x2026);
        d = WithUnstorableReplaced(d);   // the box cannot show them either
        name += QStringLiteral(" (\"%1\")").arg(d);
    }
    return name;
}

}  // namespace

QString PositionErrorText(int32_t code, const PositionFailure& failure, const PositionSettingsGiven& given) {
    // The failure may stem from another refusal than the code asked about; its values would then
    // describe the wrong problem. Rows count from 1 here, so a row of 0 means that no single
    // position is to blame and the general sentence is used.
    const bool detailed = failure.code == code && failure.row > 0;
    switch (code) {
    case PosCode::NotConfigured: {
        // The list follows the flags in given, not the failure. With only the company set, the
        // added sentence reads: Es fehlt: Anwendungsnummer, Auftrag. With all three set it is left
        // out.
        QStringList missing;
        if (!given.applicationNumber) missing << QStringLiteral("Anwendungsnummer");
        if (!given.company) missing << QStringLiteral("Mandant");
        if (!given.order) missing << QStringLiteral("Auftrag");
        QString t = QStringLiteral("Die Positionen können nicht geladen werden, weil Anwendungsnummer, Mandant und "
                                   "Auftrag nicht vorher gesetzt wurden.");
        if (!missing.isEmpty()) t += QStringLiteral(" Es fehlt: %1.").arg(missing.join(QStringLiteral(", ")));
        return t;
    }
    case PosCode::OrderNotFound:
        // This refusal concerns the whole order, so a matching code is enough and no row is
        // required. Here detail carries the order and limit the company.
        if (failure.code == code)
            return QStringLiteral("Den Auftrag %1 gibt es für den Mandanten %2 nicht.")
                .arg(failure.detail)
                .arg(failure.limit);
        return QStringLiteral("Den Auftrag gibt es für diesen Mandanten nicht.");
    case PosCode::NotLoaded:
        return QStringLiteral("Die Positionen des Auftrags wurden nicht geladen.");
    case PosCode::UnknownRecord:
        // No row is needed: the record was not found, so detail with the requested RecordID is
        // what identifies it.
        if (failure.code == code)
            return QStringLiteral("Eine Position mit der RecordID %1 gibt es in diesem Auftrag nicht.")
                .arg(failure.detail);
        return QStringLiteral("Diese Position gibt es in diesem Auftrag nicht.");
    case PosCode::ChangedByOther:
        return QStringLiteral("Die Positionen dieses Auftrags wurden inzwischen von einem anderen Benutzer geändert. "
                              "Es wurde nichts gespeichert. Bitte öffnen Sie den Auftrag erneut.");
    case PosCode::FileReplaced:
        return QStringLiteral("Die Datenbankdatei „%1“ ist nicht mehr die Datei, die beim Start geöffnet wurde: Sie "
                              "wurde inzwischen ersetzt, verschoben oder gelöscht. Es wurde nichts gespeichert; die "
                              "Positionen bleiben ungespeichert im Fenster. Bitte verständigen Sie den Administrator.")
            .arg(failure.detail);
    case PosCode::IdOutOfRange:
        // In this case limit carries the order number, not a length, and detail says which value
        // did not fit. Without a matching failure a question mark stands in for the order. Both
        // arguments go into one arg call, which replaces them in a single pass.
        return QStringLiteral("Im Auftrag %1 hat eine gespeicherte Position eine Zahl, die nicht in den Bereich von "
                              "-2147483648 bis 2147483647 passt (%2). Diese Position kann das Programm nicht sicher "
                              "ansprechen, deshalb wird der Auftrag nicht zum Bearbeiten geöffnet. Bitte verständigen "
                              "Sie den Administrator.")
            .arg(failure.code == code ? QString::number(failure.limit) : QStringLiteral("?"),
                 failure.code == code ? failure.detail : QString());
    case PosCode::OutcomeUnknown:
        return QStringLiteral("Die Verbindung zur Datenbank ist abgebrochen, während die Änderungen gespeichert "
                              "wurden. Ob sie gespeichert sind, ist noch nicht bekannt; die Positionen bleiben im "
                              "Fenster. Beim nächsten Speichern oder Löschen wird es festgestellt, und nichts wird "
                              "doppelt gespeichert.");
    case PosCode::Busy:
        return QStringLiteral("Die Datenbank ist gerade durch einen anderen Benutzer gesperrt. Es wurde nichts "
                              "geändert. Bitte versuchen Sie es gleich noch einmal.");
    case PosCode::NotFinite:
        // Both the field name and the row come from the failure; the general sentence below names
        // the two number fields instead.
        if (detailed)
            return QStringLiteral("%1: Das Feld \"%2\" enthält keine gültige Zahl.").arg(positionName(failure),
                                                                                        failure.field);
        return QStringLiteral("Eine Position enthält bei Menge oder Einzelpreis keine gültige Zahl.");
    case PosCode::Empty:
        if (detailed)
            return QStringLiteral("%1: Weder Teile-Nr. noch Bezeichnung ist angegeben.").arg(positionName(failure));
        return QStringLiteral("Eine Position hat weder Teile-Nr. noch Bezeichnung.");
    case PosCode::UnknownProductClass:
        // Each arg call fills the lowest placeholder numbers still left: the first takes 1 and 2,
        // limit becomes 3 and field 4. Reordering the calls would swap company and field in the
        // sentence.
        if (detailed)
            return QStringLiteral("%1: Die Produktklasse %2 gibt es für den Mandanten %3 nicht (Feld \"%4\").")
                .arg(positionName(failure), failure.detail)
                .arg(failure.limit)
                .arg(failure.field);
        return QStringLiteral("Eine Position hat eine Produktklasse, die es für diesen Mandanten nicht gibt.");
    case PosCode::UnknownTypeId:
        if (detailed)
            return QStringLiteral("%1: Den Typ %2 gibt es nicht (Feld \"%3\").")
                .arg(positionName(failure), failure.detail, failure.field);
        return QStringLiteral("Eine Position hat einen Typ, den es nicht gibt.");
    case PosCode::TooLong:
        // A charset in the failure means that detail and limit are counted in bytes; without one
        // they are characters. The order of the two checks matters, as the plain one would also
        // accept the byte case and print the wrong unit.
        if (detailed && !failure.charset.isEmpty())
            return QStringLiteral("%1: Das Feld \"%2\" ist %3 Byte lang, erlaubt sind höchstens %4 Byte (die "
                                  "Datenbank mit dem Zeichensatz %5 zählt ein Zeichen wie „ä“ als 2 Byte).")
                .arg(positionName(failure), failure.field, failure.detail)
                .arg(failure.limit)
                .arg(failure.charset);
        if (detailed)
            return QStringLiteral("%1: Das Feld \"%2\" ist %3 Zeichen lang, erlaubt sind höchstens %4 Zeichen.")
                .arg(positionName(failure), failure.field, failure.detail)
                .arg(failure.limit);
        return QStringLiteral("Ein Text einer Position ist länger als erlaubt.");
    case PosCode::Unstorable:
        // From most to least known: position with charset, position alone, charset alone, nothing.
        // In the first two detail is the offending character.
        if (detailed && !failure.charset.isEmpty())
            return QStringLiteral("%1: Das Feld \"%2\" enthält das Zeichen %3, das die Datenbank nicht unverändert "
                                  "speichern kann, weil ihr Zeichensatz %4 es nicht enthält. Bitte entfernen oder "
                                  "ersetzen Sie es.")
                .arg(positionName(failure), failure.field, failure.detail, failure.charset);
        if (detailed)
            return QStringLiteral("%1: Das Feld \"%2\" enthält das Zeichen %3, das die Datenbank nicht unverändert "
                                  "speichern kann. Bitte entfernen Sie es.")
                .arg(positionName(failure), failure.field, failure.detail);
        // Reached when there is no row. Here detail holds the name of the charset, not a character
        // as in the two cases above.
        if (failure.code == code && !failure.detail.isEmpty())   // the server's refusal: which text is not known
            return QStringLiteral("Ein Text einer Position enthält ein Zeichen, das die Datenbank nicht unverändert "
                                  "speichern kann, weil ihr Zeichensatz %1 es nicht enthält. Es wurde nichts gespeichert.")
                .arg(failure.detail);
        return QStringLiteral("Ein Text einer Position enthält ein Zeichen, das die Datenbank nicht unverändert "
                              "speichern kann.");
    default:
        // A code added to PosCode without a case here still gives a text, with its number to look
        // it up by.
        return QStringLiteral("Unbekannter Fehlercode %1.").arg(code);
    }
}

}  // namespace app
