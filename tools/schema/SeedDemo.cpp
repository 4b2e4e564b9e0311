/*
 * Fills a database that has no companies yet with a fixed set of demo rows. The arrays hold the
 * rows, except that orders are generated from ranges, with helpers choosing which of them get no
 * description or no print date. SeedDemo checks the company table, then inserts table by table
 * inside one transaction and commits after the last row. Each insert is prepared once and run per
 * row with values bound by position, so the addBindValue calls must keep the order of the column
 * list. The arrays refer to each other by plain numbers, which have to be kept in step by hand.
 */
#include "Schema.h"

#include "common/Error.h"
#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>
#include <optional>

namespace app {

namespace {

// The ids are what the companyId fields of the other arrays refer to.
struct DemoCompany {
    int id;
    const char* name;
};

// Company 12 has more than 50 orders, 7 has none: the order window's two interesting cases.
const DemoCompany kCompanies[] = {
    {1, "Nordlicht Handels GmbH"},
    {2, "Müller & Söhne KG"},
    {7, "Weiß & Partner Elektrotechnik"},
    {12, "Bäckerei Süß"},
    {30, "Ölmühle Gräfenthal eG"},
    {45, "Schäfer Logistik AG"},
};

// Stands for count orders with consecutive ids, printed two days apart.
struct DemoOrderRange {
    int companyId;
    int firstId;
    int count;
    QDate firstDate;
};

// The range of company 12 gives the ids 701 to 820 and print dates from 2024-09-02 to 2025-04-28
// (119 steps of two days). The ranges do not overlap, which matters because orderDescription and
// orderHasDate pick their special cases by order id alone, without the company.
const DemoOrderRange kOrderRanges[] = {
    {1, 1001, 8, QDate(2025, 2, 3)},
    {2, 2001, 3, QDate(2025, 3, 10)},
    {12, 701, 120, QDate(2024, 9, 2)},
    {30, 3001, 1, QDate(2025, 4, 1)},
    {45, 4501, 5, QDate(2025, 1, 13)},
};

// Twelve works and five sites have no common factor, so stepping through both with one index gives
// 60 different descriptions before the first comes back.
const char* const kWork[] = {
    "Wartung Etagenofen",          "Reparatur Kühlzelle",       "Ersatzteile Teigknetmaschine",
    "Inspektion Gärschrank",       "Prüfung der Waagen",        "Austausch Dichtungen",
    "Lieferung Backbleche",        "Überholung Brötchenpresse", "Störung Lüftungsanlage",
    "Montage Ladeneinrichtung",    "Schulung Bedienpersonal",   "Notdienst Wochenende",
};
const char* const kSites[] = {"Hauptgeschäft", "Filiale Altstadt", "Filiale Bahnhof", "Backstube", "Lager Süd"};

// Rows whose description or print date is null, and one text with quotes for the bound values.
std::optional<QString> orderDescription(int orderId, int index) {
    // 3001 is the only order of company 30, so that company's whole list consists of an order
    // without description.
    if (orderId == 812 || orderId == 777 || orderId == 733 || orderId == 3001) return std::nullopt;
    if (orderId == 819) return QStringLiteral("Sonderanfertigung 'Hochzeitstorte' – „Drei Etagen“");
    // Fits the oven parts and labour that kPositions lists for this order; the general rule below
    // would give index 114, "Lieferung Backbleche, Lager Süd".
    if (orderId == 815) return QStringLiteral("Reparatur Etagenofen, Backstube");
    // The index counts from 0 within a range: order 714 has index 13, so work 13 % 12 = 1 and site
    // 13 % 5 = 3 give "Reparatur Kühlzelle, Backstube".
    return QStringLiteral("%1, %2").arg(QString::fromUtf8(kWork[index % std::size(kWork)]),
                                         QString::fromUtf8(kSites[index % std::size(kSites)]));
}
// None of these ids is among those without a description, so no order lacks both values.
bool orderHasDate(int orderId) { return orderId != 808 && orderId != 790 && orderId != 720 && orderId != 1004; }

// A class number counts only together with its company: 10 is "Handelsware" for company 1 and
// "Montage" for company 2.
struct DemoClass {
    int companyId;
    int productClass;
    const char* description;
    int calculationKey;
    int disabled;
};

// Keys inside the listed set (-1, -21, -22, -23, -31, -32, -33, -4, -5, -6), keys just beside it
// (0, -2, -3, -7, -34), and disabled classes: the product class list must show only the first kind.
const DemoClass kClasses[] = {
    {12, 100, "Backwaren", -1, 0},
    {12, 110, "Ersatzteile Öfen", -21, 0},
    {12, 120, "Kältetechnik", -22, 0},
    {12, 130, "Arbeitszeit", -31, 0},
    {12, 140, "Fahrtkosten", -4, 0},
    {12, 150, "Verbrauchsmaterial", -5, 0},
    {12, 160, "Zubehör", -6, 0},
    {12, 170, "Reinigung", -23, 0},
    {12, 180, "Sonderleistung", -32, 0},
    {12, 190, "Notdienstzuschlag", -33, 0},
    {12, 200, "Anzahlung", 0, 0},
    {12, 210, "Gutschrift", -7, 0},
    {12, 220, "Rabatt", -2, 0},
    {12, 230, "Skonto", -3, 0},
    {12, 235, "Leasingrate", -34, 0},
    {12, 240, "Altgeräte", -1, 1},
    {12, 250, "Leihgeräte", -5, 1},
    {1, 10, "Handelsware", -1, 0},
    {1, 20, "Dienstleistung", -31, 0},
    {1, 30, "Versand", -6, 0},
    {1, 40, "Auslaufartikel", -1, 1},
    {1, 50, "Provision", 0, 0},
    {2, 10, "Montage", -32, 0},
    {2, 20, "Material", -5, 0},
    {7, 1, "Intern", 0, 0},
    {7, 2, "Gesperrt", -4, 1},
    {45, 5, "Transport", -4, 0},
};

// One row per text and language; the same textId ties the translations together.
struct DemoText {
    int textId;
    int languageId;
    const char* text;
};

// Language 1 is German, 2 English; text 107 exists in English only.
const DemoText kTexts[] = {
    {101, 1, "Verschleißteil"}, {101, 2, "Wear part"},
    {102, 1, "Ersatzteil"},     {102, 2, "Spare part"},
    {103, 1, "Zubehör"},        {103, 2, "Accessory"},
    {104, 1, "Baugruppe"},      {104, 2, "Assembly"},
    {105, 1, "Dienstleistung"}, {105, 2, "Service"},
    {106, 1, "Kleinteil"},      {106, 2, "Small part"},
    {107, 2, "Obsolete part"},
    {201, 1, "Stück"},          {201, 2, "Piece"},
    {202, 1, "Eilauftrag"},     {202, 2, "Rush order"},
    {203, 1, "Großkunde"},      {203, 2, "Key account"},
};

// Links an item id to a text for one table and field. Item 3 leads to text 103, which is "Zubehör"
// in language 1 and "Accessory" in language 2; item 7 leads to text 107, which has no row for
// language 1.
struct DemoItem {
    int itemId;
    int textId;
    const char* table;
    const char* field;
};

// Item ids deliberately not in text order, and items of other tables/fields that must not show.
const DemoItem kItems[] = {
    {1, 101, "SpareParts", "SpPaTypeNumber"},
    {2, 102, "SpareParts", "SpPaTypeNumber"},
    {3, 103, "SpareParts", "SpPaTypeNumber"},
    {4, 104, "SpareParts", "SpPaTypeNumber"},
    {5, 105, "SpareParts", "SpPaTypeNumber"},
    {6, 106, "SpareParts", "SpPaTypeNumber"},
    {7, 107, "SpareParts", "SpPaTypeNumber"},
    {20, 201, "SpareParts", "SpPaUnit"},
    {21, 202, "Orders", "SpPaTypeNumber"},
    {22, 203, "Customers", "CuType"},
};

// typeId holds item ids from kItems, not text ids: 5 leads to text 105, "Dienstleistung".
// productClass has to be a class of the same company in kClasses.
struct DemoPosition {
    int companyId;
    int orderId;
    const char* key;
    int typeId;
    const char* partNumber;
    double unitPrice;
    double quantity;
    const char* unit;
    int productClass;
    const char* description;
};

// Rows of one order must stay next to each other, because SeedDemo writes a version row whenever
// company or order changes from one row to the next. A split order would get a second one. The
// orders have to lie in kOrderRanges: 1008 is the last of company 1.
const DemoPosition kPositions[] = {
    {12, 815, "Pos1", 2, "HS-3200", 148.5, 2, "Stk", 110, "Heizstab Etagenofen 3,2 kW"},
    {12, 815, "Pos2", 5, "", 68, 3.5, "Std", 130, "Arbeitszeit Techniker"},
    {12, 815, "Pos3", 5, "AF-01", 45, 1, "psch", 140, "Anfahrt Pauschale"},
    {12, 814, "Pos1", 1, "DG-77", 12.9, 4, "Stk", 110, "Dichtung Gärschranktür"},
    {1, 1008, "Pos1", 4, "PR-1200", 39.95, 10, "Stk", 10, "Palettenregal Fachboden"},
    {1, 1008, "Pos2", 5, "", 89, 1, "psch", 30, "Versandkosten Spedition"},
};

// The literals are UTF-8, so the umlauts need this conversion before they are bound.
QVariant text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Needs the schema to exist, since the first statement already reads Company. Only that table
// decides whether the database counts as empty.
void SeedDemo(QSqlDatabase db, Dbms dbms) {
    WriteTransaction tx(db, dbms, SchemaFailure(QStringLiteral("Demodaten konnten nicht eingefügt werden")));
    {
        // Checked inside the transaction, so a second run cannot slip in between.
        QSqlQuery q = tx.prepare(QStringLiteral("SELECT COUNT(*) FROM Company"));
        tx.run(q);
        const bool hasRows = q.next() && q.value(0).toLongLong() > 0;
        // Ends the read before the inserts start; an open result set can block further statements
        // on the same connection, as with SQL Server over ODBC.
        q.finish();
        if (hasRows)
            throw Error(ErrorNo::InvalidArgument,
                        QStringLiteral("Die Datenbank enthält bereits Mandanten; die Demodaten werden nur in eine "
                                       "leere Datenbank geschrieben."));
    }

    // Running the query starts the positions over, so the next addBindValue fills the first
    // placeholder again.
    QSqlQuery company = tx.prepare(QStringLiteral("INSERT INTO Company (CompCompId, CompDescription1) VALUES (?, ?)"));
    for (const DemoCompany& c : kCompanies) {
        company.addBindValue(c.id);
        company.addBindValue(text(c.name));
        tx.run(company);
    }

    // SQLite keeps dates as text in the form "YYYY-MM-DD HH:MM:SS". QPSQL would send a QDateTime as a
    // UTC instant, which the server shifts by its session time zone into the TIMESTAMP column, so it
    // gets the same text. Over ODBC a QDateTime goes as a plain timestamp.
    const QString driver = db.driverName();
    // Decided by the Qt driver and not by dbms, because it is the driver that converts a bound
    // QDateTime.
    const bool dateAsText = driver == QLatin1String("QSQLITE") || driver == QLatin1String("QPSQL");
    // A typed null of the same kind as the real dates, so the parameter keeps one type from row to
    // row.
    const QVariant nullDate = dateAsText ? QVariant(QMetaType::fromType<QString>())
                                         : QVariant(QMetaType::fromType<QDateTime>());
    const QVariant nullText{QMetaType::fromType<QString>()};
    QSqlQuery order = tx.prepare(QStringLiteral(
        "INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription, AufPrintDate) VALUES (?, ?, ?, ?)"));
    for (const DemoOrderRange& r : kOrderRanges) {
        for (int i = 0; i < r.count; ++i) {
            const int id = r.firstId + i;
            const auto description = orderDescription(id, i);
            // Midnight of the computed day: order 703 has i = 2 and is printed on 2024-09-06,
            // bound as "2024-09-06 00:00:00" where dates go as text.
            const QDateTime printed(r.firstDate.addDays(2 * i), QTime(0, 0));
            order.addBindValue(r.companyId);
            order.addBindValue(id);
            order.addBindValue(description ? QVariant(*description) : nullText);
            if (!orderHasDate(id))
                order.addBindValue(nullDate);
            else if (dateAsText)
                order.addBindValue(printed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            else
                order.addBindValue(printed);
            tx.run(order);
        }
    }

    QSqlQuery productClass = tx.prepare(QStringLiteral(
        "INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, PrKlCalculationKey, PrKlDisable) "
        "VALUES (?, ?, ?, ?, ?)"));
    for (const DemoClass& c : kClasses) {
        productClass.addBindValue(c.companyId);
        productClass.addBindValue(c.productClass);
        productClass.addBindValue(text(c.description));
        productClass.addBindValue(c.calculationKey);
        productClass.addBindValue(c.disabled);
        tx.run(productClass);
    }

    QSqlQuery cbText = tx.prepare(
        QStringLiteral("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (?, ?, ?)"));
    for (const DemoText& t : kTexts) {
        cbText.addBindValue(t.textId);
        cbText.addBindValue(t.languageId);
        cbText.addBindValue(text(t.text));
        tx.run(cbText);
    }

    QSqlQuery cbItem = tx.prepare(QStringLiteral(
        "INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) VALUES (?, ?, ?, ?)"));
    for (const DemoItem& it : kItems) {
        cbItem.addBindValue(it.itemId);
        cbItem.addBindValue(it.textId);
        cbItem.addBindValue(text(it.table));
        cbItem.addBindValue(text(it.field));
        tx.run(cbItem);
    }

    // PosRecordId is left to the database (identity / autoincrement).
    QSqlQuery position = tx.prepare(QStringLiteral(
        "INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, PosPartNumber, "
        "PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery version = tx.prepare(
        QStringLiteral("INSERT INTO App7316PositionVersion (PvCompanyId, PvOrderId, PvVersion) VALUES (?, ?, ?)"));
    // Null before the first position, which therefore starts an order in any case.
    const DemoPosition* previous = nullptr;
    for (const DemoPosition& p : kPositions) {
        // Company and order are compared together, as one order id could occur under two
        // companies. The six positions give three version rows, for 12/815, 12/814 and 1/1008,
        // each starting at version 1.
        if (!previous || previous->companyId != p.companyId || previous->orderId != p.orderId) {
            version.addBindValue(p.companyId);
            version.addBindValue(p.orderId);
            version.addBindValue(qint64(1));
            tx.run(version);
        }
        previous = &p;
        position.addBindValue(p.companyId);
        position.addBindValue(p.orderId);
        position.addBindValue(text(p.key));
        // All demo positions carry the same key kind; the key itself, such as "Pos1", repeats from
        // order to order.
        position.addBindValue(QStringLiteral("EigenerKey"));
        position.addBindValue(p.typeId);
        position.addBindValue(text(p.partNumber));
        position.addBindValue(p.unitPrice);
        position.addBindValue(p.quantity);
        position.addBindValue(text(p.unit));
        position.addBindValue(p.productClass);
        position.addBindValue(text(p.description));
        tx.run(position);
    }

    // Reached only when every insert has succeeded; an Error thrown earlier leaves the function
    // before this call.
    tx.commit();
}

}  // namespace app
