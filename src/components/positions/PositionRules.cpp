/*
 * Checks positions before a write and reports the first broken rule as a code with the details its
 * message needs. CheckPositions goes through the positions in the order given, and for each one
 * tests numbers, emptiness, texts and then catalog ids. Its text checks rest on ColumnLength and
 * UnstorableCharacter, or on the database's charset where one is given. WithUnstorableReplaced
 * shares the same character test but repairs a text instead of refusing it.
 */
#include "PositionRules.h"

#include <cmath>

namespace app {

// "a" followed by U+1F600 is three UTF-16 units: 3 on SQL Server, but 2 elsewhere, because the low
// half of a pair is not counted.
int ColumnLength(Dbms dbms, const QString& s) {
    if (dbms == Dbms::SqlServer) return static_cast<int>(s.size());
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate()) ++n;
    return n;
}

namespace {

// A leading U+FEFF is taken for a byte order mark and dropped on the way: SQLite drops it from the
// UTF-16 that QSQLITE binds, QPSQL's read drops it from the UTF-8. Elsewhere in a text it is kept.
bool Unstorable(char32_t u, bool atStart) {
    // The mask drops the planes and the lowest bit, so one test finds the last two code points of
    // every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
    return u == 0 || (u >= 0xFDD0 && u <= 0xFDEF) || (u & 0xFFFE) == 0xFFFE || (atStart && u == 0xFEFF);
}

// At least four hex digits, padded with zeros: a line feed gives U+000A, while U+1F600 keeps its
// five.
QString CodeOf(char32_t u) { return QStringLiteral("U+%1").arg(static_cast<uint>(u), 4, 16, QChar(u'0')).toUpper(); }

// A character the database's encoding lacks is a real one: shown with its code, unless it shows
// nothing by itself (a control, a blank, a combining mark, a format character).
QString Shown(char32_t u) {
    const QChar::Category c = QChar::category(u);
    // A combining mark such as U+0301 would attach itself to the opening quote, so it is given by
    // code only.
    const bool invisible = !QChar::isPrint(u) || QChar::isSpace(u) || c == QChar::Mark_NonSpacing ||
                           c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing || c == QChar::Other_Format;
    return invisible ? CodeOf(u) : QStringLiteral("\"%1\" (%2)").arg(QString::fromUcs4(&u, 1), CodeOf(u));
}

}  // namespace

// Callers must go by found, not by the result: a NUL is returned as 0, just as when there is no
// hit.
char32_t UnstorableCharacter(const QString& s, bool* found) {
    *found = true;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        char32_t u = c.unicode();
        const bool atStart = i == 0;
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            // Steps over the low half too, which would otherwise be met next and refused as
            // unpaired.
            u = QChar::surrogateToUcs4(c, s.at(++i));
        } else if (c.isSurrogate()) {
            return u;
        }
        if (Unstorable(u, atStart)) return u;
    }
    *found = false;
    return 0;
}

QString WithUnstorableReplaced(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            // A refused pair becomes a single U+FFFD, so the result can be shorter than s but
            // never longer.
            const char32_t u = QChar::surrogateToUcs4(c, s.at(i + 1));
            if (Unstorable(u, false)) {
                out += QChar(QChar::ReplacementCharacter);
            } else {
                out += c;
                out += s.at(i + 1);
            }
            ++i;
        } else {
            // In the box's text any U+FEFF is harmless; only where the value starts it is refused.
            out += c.isSurrogate() || Unstorable(c.unicode(), false) ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return out;
}

int32_t CheckPositions(const DbPositionCollection& set, const std::vector<DbPosition*>& toWrite, Dbms dbms,
                       int32_t company, const PositionCatalog* catalog, PositionFailure& failure,
                       const ServerCharset* charset) {
    for (DbPosition* p : toWrite) {
        const PositionData& d = p->data();
        // Fills failure and hands the code back, so that each rule can end the check in one
        // return.
        auto found = [&](int32_t code, const QString& field, const QString& detail, int limit = 0,
                         const QString& byCharset = QString()) {
            PositionFailure f;
            f.row = set.rowOf(p);   // only on failure: it is a search
            f.description = d.description.trimmed();
            f.code = code;
            f.field = field;
            f.detail = detail;
            f.limit = limit;
            f.charset = byCharset;
            failure = f;
            return code;
        };
        if (!std::isfinite(d.quantity)) return found(PosCode::NotFinite, QStringLiteral("Menge"), QString());
        if (!std::isfinite(d.unitPrice)) return found(PosCode::NotFinite, QStringLiteral("Einzelpreis"), QString());
        // Without a catalog an empty position passes, as do unknown class and type ids further
        // down.
        if (catalog && d.partNumber.trimmed().isEmpty() && d.description.trimmed().isEmpty())
            return found(PosCode::Empty, QString(), QString());
        const struct {
            const QString& text;
            int width;
            const char* field;
        } texts[] = {
            {d.partNumber, PosWidth::PartNumber, "Teile-Nr."},
            {d.description, PosWidth::Description, "Bezeichnung"},
            {d.unit, PosWidth::Unit, "Einheit"},
            {d.key, PosWidth::Key, "Schlüssel"},
            {d.keyKind, PosWidth::KeyKind, "Schlüsselart"},
        };
        for (const auto& t : texts) {
            const bool bytes = charset && charset->countsBytes();
            // When the charset counts bytes, a text within its width in characters can still be
            // too long. A unit of 21 ASCII characters is refused either way, with detail "21" and
            // limit 20.
            const int len = bytes ? charset->columnLength(t.text) : ColumnLength(dbms, t.text);
            if (len > t.width)
                return found(PosCode::TooLong, QString::fromUtf8(t.field), QString::number(len), t.width,
                             bytes ? charset->name() : QString());
            bool bad = false;
            const char32_t u = UnstorableCharacter(t.text, &bad);
            if (bad) return found(PosCode::Unstorable, QString::fromUtf8(t.field), CodeOf(u));
            // Comes after the check that holds for every DBMS, so a NUL is reported without naming
            // a charset.
            if (charset) {
                const char32_t c = charset->firstUnholdable(t.text, &bad);
                if (bad) return found(PosCode::Unstorable, QString::fromUtf8(t.field), Shown(c), 0, charset->name());
            }
        }
        // The company travels in the limit field, so for this code PositionFailure::limit is a
        // company number and not a width.
        if (catalog && !catalog->classes.contains(d.productClass))
            return found(PosCode::UnknownProductClass, QStringLiteral("Produktklasse"),
                         QString::number(d.productClass), company);
        if (catalog && !catalog->types.contains(d.typeId))
            return found(PosCode::UnknownTypeId, QStringLiteral("Typ"), QString::number(d.typeId));
    }
    return 0;
}

}  // namespace app
