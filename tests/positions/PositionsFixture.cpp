/*
 * Gives the position tests a seeded database and a way past the code under test. A test calls open
 * first, which creates and fills the database; the other members use db_ and need it until close.
 * Sets of positions are built on connections of their own, while insertRow, snapshot and
 * storedValues go to the tables by plain SQL, so what a set claims can be checked against what is
 * stored. Position values travel as PosValues, which Assign and ValuesOf carry into and out of a
 * Position.
 */
#include "PositionsFixture.h"

#include <QSqlError>
#include <QSqlQuery>

namespace app::test {

// Doubles are printed with 17 significant digits, enough to tell any two apart: 0.1 appears as
// 0.10000000000000001. The description is cut to 60 characters, so two values that differ only
// beyond that print alike.
std::ostream& operator<<(std::ostream& os, const PosValues& v) {
    return os << "{kind=" << v.keyKind.toStdString() << " type=" << v.typeId << " part=" << v.partNumber.toStdString()
              << " price=" << QString::number(v.unitPrice, 'g', 17).toStdString()
              << " qty=" << QString::number(v.quantity, 'g', 17).toStdString() << " unit=" << v.unit.toStdString()
              << " class=" << v.productClass << " desc=" << v.description.left(60).toStdString() << "}";
}

void Assign(Position& p, const PosValues& v) {
    p.SetDescription(v.description);
    p.SetUnit(v.unit);
    p.SetUnitPrice(v.unitPrice);
    p.SetQuantity(v.quantity);
    p.SetPartNumber(v.partNumber);
    p.SetTypeId(v.typeId);
    p.SetProductClass(v.productClass);
    p.SetKeyKind(v.keyKind);
}

// The order here must be the member order of PosValues, since the braces fill it by position. The
// key is not among the values, so positions with different keys can compare equal.
PosValues ValuesOf(const Position& p) {
    return {p.KeyKind(), p.TypeId(), p.PartNumber(), p.UnitPrice(), p.Quantity(), p.Unit(), p.ProductClass(),
            p.Description()};
}

void PositionsBase::open(Dbms dbms, const QString& pgEncoding) {
    // The encoding counts for PostgreSQL only; with SQLite it is ignored.
    db_ = dbms == Dbms::SQLite ? MakeSqliteDb() : pgEncoding == u"UTF8" ? MakePgDb() : MakePgDbWithEncoding(pgEncoding);
    Seed(*db_);
}

// Takes the database as an argument instead of using db_, so a test can fill a second one. The
// rows include cases to be told apart: product class 3 has PrKlDisable -1, class 7 belongs to
// company 13, and item 99 names another table and field. Some texts contain ö and ß, which the
// database's encoding must be able to hold.
void PositionsBase::Seed(const TestDb& db) {
    for (const char* sql : {
             "INSERT INTO Company (CompCompId, CompDescription1) VALUES (12, 'Zwölf GmbH')",
             "INSERT INTO Company (CompCompId, CompDescription1) VALUES (13, 'Dreizehn AG')",
             "INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 815, 'A')",
             "INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 816, 'B')",
             "INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 817, 'C')",
             "INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (13, 900, 'D')",
             "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription) VALUES (12, 1, 'Material')",
             "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription) VALUES (12, 2, 'Lohn')",
             "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, PrKlDisable) "
             "VALUES (12, 3, 'Alt', -1)",
             "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription) VALUES (13, 7, 'Fremd')",
             "INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (1, 1, 'Ersatzteil')",
             "INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (2, 1, 'Verschleißteil')",
             "INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
             "VALUES (10, 1, 'SpareParts', 'SpPaTypeNumber')",
             "INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
             "VALUES (11, 2, 'SpareParts', 'SpPaTypeNumber')",
             "INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) "
             "VALUES (99, 1, 'Orders', 'OrdKind')",
         })
        db.exec(QString::fromUtf8(sql));
}

void PositionsBase::close() {
    sets_.clear();   // before the connections go
    db_.reset();
}

AdditionalPositionsPtr PositionsBase::on(const QSqlDatabase& connection, int32_t company, int32_t order) {
    // Only the connection's name is handed over, so the connection must stay registered under it
    // for as long as the set is used.
    auto set = CreateDbAdditionalPositions(connection.connectionName(), db_->dbms());
    set->SetApplicationNumber(7316);
    set->SetCompanyId(company);
    set->SetOrderId(order);
    set->SetSetting1(1);
    set->SetSetting2(0);
    set->SetSetting3(2);
    // The copy kept here holds the set until sets_ is cleared, even when the test's own pointer is
    // gone earlier.
    sets_.push_back(set);
    return set;
}

AdditionalPositionsPtr PositionsBase::configured(int32_t company, int32_t order) {
    // Each call asks for another connection, so two sets in one test meet in the database as two
    // clerks would. Nothing is loaded yet.
    return on(db_->openAnother(), company, order);
}

AdditionalPositionsPtr PositionsBase::loaded(int32_t company, int32_t order) {
    auto set = configured(company, order);
    const int32_t code = set->LoadPositions();
    // A failed load marks the test as failed but does not stop it; the set is still returned.
    EXPECT_EQ(code, 0) << set->ErrorText(code).toStdString();
    return set;
}

// Writes the row without touching App7316PositionVersion, so an order filled this way has no
// version row unless something else adds one.
int32_t PositionsBase::insertRow(int32_t order, const QString& key, const PosValues& v, int32_t company) {
    QSqlQuery q(db_->db());
    q.prepare(QStringLiteral("INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
                             "PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The values are bound by position and must follow the column list above.
    for (const QVariant& b : {QVariant(company), QVariant(order), QVariant(key), QVariant(v.keyKind), QVariant(v.typeId),
                              QVariant(v.partNumber), QVariant(v.unitPrice), QVariant(v.quantity), QVariant(v.unit),
                              QVariant(v.productClass), QVariant(v.description)})
        q.addBindValue(b);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    // The highest id is the new row's only while ids ascend and nobody else inserts in between.
    return db_->scalar(QStringLiteral("SELECT MAX(PosRecordId) FROM App7316Position")).toInt();
}

// Covers every order and company, so comparing two snapshots also reveals a write to the wrong
// order. NULL and an empty text look the same in it.
QStringList PositionsBase::snapshot() const {
    QStringList out;
    QSqlQuery q(db_->db());
    if (!q.exec(QStringLiteral("SELECT PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
                               "PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription "
                               "FROM App7316Position ORDER BY PosRecordId")))
        throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next()) {
        QStringList row;
        // Columns 7 and 8 are PosUnitPrice and PosQuantity, written with 17 digits so that the
        // smallest change shows. Both indexes must move along if the column list changes.
        for (int i = 0; i < 12; ++i)
            row << (i == 7 || i == 8 ? QString::number(q.value(i).toDouble(), 'g', 17) : q.value(i).toString());
        out << row.join(QLatin1Char('|'));
    }
    // With the versions included, a save that raised only the version still makes a difference, as
    // in "version 12/815=3" against "version 12/815=4".
    if (!q.exec(QStringLiteral("SELECT PvCompanyId, PvOrderId, PvVersion FROM App7316PositionVersion "
                               "ORDER BY PvCompanyId, PvOrderId")))
        throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next())
        out << QStringLiteral("version %1/%2=%3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    return out;
}

std::vector<PosValues> PositionsBase::storedValues(int32_t order, int32_t company) const {
    std::vector<PosValues> out;
    QSqlQuery q(db_->db());
    // Sorting by record id lets a test list its expected values in the order the rows were
    // inserted.
    q.prepare(QStringLiteral("SELECT PosKeyKind, PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, "
                             "PosProductClass, PosDescription FROM App7316Position "
                             "WHERE PosCompanyId = ? AND PosOrderId = ? ORDER BY PosRecordId"));
    q.addBindValue(company);
    q.addBindValue(order);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    while (q.next())
        out.push_back({q.value(0).toString(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toDouble(),
                       q.value(4).toDouble(), q.value(5).toString(), q.value(6).toInt(), q.value(7).toString()});
    return out;
}

// Makes the database itself refuse a row with this description, so a write can fail at a chosen
// position. The trigger and constraint names are fixed: allowDescription must run before another
// description can be forbidden.
void PositionsBase::forbidDescription(const QString& description) {
    QString quoted = description;
    // Doubles each quote for the SQL literal: 5' Rohr becomes 5'' Rohr.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    // SQLite cannot add a CHECK to an existing table in this way, and a trigger there handles one
    // kind of event, hence one each for INSERT and UPDATE.
    if (db_->dbms() == Dbms::SQLite) {
        for (const char* when : {"INSERT", "UPDATE"})
            db_->exec(QStringLiteral("CREATE TRIGGER forbid_%1 BEFORE %1 ON App7316Position "
                                     "WHEN NEW.PosDescription = '%2' BEGIN SELECT RAISE(ABORT, 'forbidden'); END")
                          .arg(QLatin1String(when), quoted));
    } else {
        // Unlike the triggers, which look at later writes only, adding the constraint also checks
        // the rows already stored and fails if one has this description.
        db_->exec(QStringLiteral("ALTER TABLE App7316Position ADD CONSTRAINT forbid CHECK (PosDescription <> '%1')")
                      .arg(quoted));
    }
}

void PositionsBase::allowDescription() {
    // The names must match those given in forbidDescription; dropping one that does not exist is
    // an error.
    if (db_->dbms() == Dbms::SQLite) {
        db_->exec(QStringLiteral("DROP TRIGGER forbid_INSERT"));
        db_->exec(QStringLiteral("DROP TRIGGER forbid_UPDATE"));
    } else {
        db_->exec(QStringLiteral("ALTER TABLE App7316Position DROP CONSTRAINT forbid"));
    }
}

// GoogleTest accepts only letters, digits and underscores in these names.
std::string DbmsParamName(const ::testing::TestParamInfo<Dbms>& info) {
    return info.param == Dbms::SQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace app::test
