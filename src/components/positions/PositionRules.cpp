#include "PositionRules.h"

#include <cmath>

namespace app {

int ColumnLength(Dbms dbms, const QString& s) {
    if (dbms == Dbms::SqlServer) return static_cast<int>(s.size());
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate()) ++n;
    return n;
}

int32_t CheckPositions(const DbPositionCollection& set, const std::vector<DbPosition*>& toWrite, Dbms dbms,
                       int32_t company, const PositionCatalog* catalog, PositionFailure& failure) {
    for (DbPosition* p : toWrite) {
        const PositionData& d = p->data();
        auto found = [&](int32_t code, const QString& field, const QString& detail, int limit = 0) {
            PositionFailure f;
            f.row = set.rowOf(p);   // only on failure: it is a search
            f.description = d.description.trimmed();
            f.code = code;
            f.field = field;
            f.detail = detail;
            f.limit = limit;
            failure = f;
            return code;
        };
        if (!std::isfinite(d.quantity)) return found(PosCode::NotFinite, QStringLiteral("Menge"), QString());
        if (!std::isfinite(d.unitPrice)) return found(PosCode::NotFinite, QStringLiteral("Einzelpreis"), QString());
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
            const int len = ColumnLength(dbms, t.text);
            if (len > t.width)
                return found(PosCode::TooLong, QString::fromUtf8(t.field), QString::number(len), t.width);
        }
        if (catalog && !catalog->classes.contains(d.productClass))
            return found(PosCode::UnknownProductClass, QStringLiteral("Produktklasse"),
                         QString::number(d.productClass), company);
        if (catalog && !catalog->types.contains(d.typeId))
            return found(PosCode::UnknownTypeId, QStringLiteral("Typ"), QString::number(d.typeId));
    }
    return 0;
}

}  // namespace app
