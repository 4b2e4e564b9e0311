/*
 * Seeds a test database and turns an order's stored or loaded positions into comparable text
 * lists. Seeding comes first, because the position written by the fill helper uses a type and a
 * product class that only the seed rows provide. Reads of the database go straight through SQL and
 * not through the component, so a test can hold what is stored against what a loaded set shows. A
 * failed statement ends in std::runtime_error with the driver's text.
 */
#include "ReliabilityDb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <stdexcept>

namespace app::test {

namespace {
// Values bind by position, so their order must match the question marks in sql.
void Exec(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    if (!q.prepare(sql)) throw std::runtime_error(q.lastError().text().toStdString());
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
}
}  // namespace

// The SQL spells company 12 out, so a change to kRelCompany has to be made here too. With a count
// of 0 the company, classes and part types are still inserted.
void SeedOrders(const QSqlDatabase& db, int32_t firstOrder, int count) {
    Exec(db, QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (12, 'Zwölf GmbH')"));
    for (int i = 0; i < count; ++i)
        Exec(db, QStringLiteral("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, ?, 'A')"),
             {firstOrder + i});
    // Calculation key -1, not disabled: the editor lists them.
    Exec(db, QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, "
                            "PrKlCalculationKey, PrKlDisable) VALUES (12, 1, 'Material', -1, 0)"));
    Exec(db, QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, "
                            "PrKlCalculationKey, PrKlDisable) VALUES (12, 2, 'Lohn', -1, 0)"));
    Exec(db, QStringLiteral("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (1, 1, 'Ersatzteil')"));
    for (int id : {10, 11})
        Exec(db, QStringLiteral("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
                                "VALUES (?, 1, 'SpareParts', 'SpPaTypeNumber')"),
             {id});
}

QStringList OrderState(const QSqlDatabase& db, int32_t order) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT PosDescription, PosQuantity FROM App7316Position "
                             "WHERE PosCompanyId = ? AND PosOrderId = ?"));
    q.addBindValue(kRelCompany);
    q.addBindValue(order);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    // Seventeen significant digits tell any two different doubles apart; 0.1 reads
    // 0.10000000000000001. SetState must format alike, or equal sets would compare unequal.
    QStringList out;
    while (q.next()) out << q.value(0).toString() + u':' + QString::number(q.value(1).toDouble(), 'g', 17);
    q.finish();
    // The query has no ORDER BY, so sorting here makes the lists comparable.
    out.sort();
    return out;
}

std::optional<qint64> OrderVersion(const QSqlDatabase& db, int32_t order) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = ? AND PvOrderId = ?"));
    q.addBindValue(kRelCompany);
    q.addBindValue(order);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    // Stays empty when no row exists, which keeps that case apart from a stored version 0.
    std::optional<qint64> v;
    if (q.next()) v = q.value(0).toLongLong();
    q.finish();
    return v;
}

QStringList SetState(AdditionalPositions& set) {
    QStringList out;
    for (const PositionPtr& p : set.Positions().Items())
        out << p->Description() + u':' + QString::number(p->Quantity(), 'g', 17);
    out.sort();
    return out;
}

// Application, company, order and settings are set before LoadPositions. The set is returned
// whatever the code says, so callers check *code; the pointer must not be null.
AdditionalPositionsPtr OpenSet(const QString& connectionName, Dbms dbms, int32_t order, int32_t* code) {
    auto set = CreateDbAdditionalPositions(connectionName, dbms);
    set->SetApplicationNumber(7316);
    set->SetCompanyId(kRelCompany);
    set->SetOrderId(order);
    set->SetSetting1(1);
    set->SetSetting2(0);
    set->SetSetting3(2);
    *code = set->LoadPositions();
    return set;
}

void FillNew(Position& p, const QString& description, double quantity) {
    p.SetDescription(description);
    p.SetUnit(QStringLiteral("Stk"));
    p.SetUnitPrice(1.5);
    p.SetQuantity(quantity);
    p.SetPartNumber(QStringLiteral("T-1"));
    p.SetTypeId(10);
    p.SetProductClass(1);
    p.SetKeyKind(QStringLiteral("EigenerKey"));
}

}  // namespace app::test
