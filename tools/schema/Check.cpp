/*
 * Tests whether a database meets the needs of the program and words each shortfall as a German
 * sentence, where possible with its remedy. ProgramObjects() is the table of needs; Checker asks a
 * Catalog for the facts about each object and compares the rights, then the columns and their
 * types. When that finds nothing, probe() runs real reads and, if asked, write() runs real writes
 * that are rolled back. Problems gather in one list, so a single call can report several.
 * SqliteFileProblems stands apart: it looks at file permissions and needs no connection.
 */
#include "tools/schema/Check.h"

#include "common/Error.h"
#include "components/db/Platform.h"
#include "components/db/WriteTransaction.h"
#include "components/positions/PositionSql.h"
#include "tools/schema/CheckCatalog.h"
#include "tools/schema/Schema.h"

#include <QFileInfo>
#include <QMap>
#include <QSqlError>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace app {

namespace check {

// Each entry holds the name, the rights needed, the columns with their use, and whether the
// program writes to the object. The list is built at the first call, and the reference stays valid
// until the program ends. The checks and the read probe work from it, so a program query that uses
// a new column or right needs a change here too.
const std::vector<ObjectNeed>& ProgramObjects() {
    constexpr Use N = Use::Number, T = Use::Text, A = Use::Any;
    // The columns of the windows' queries and of the position store, and how each is used: the ids
    // and keys are compared and ordered as numbers, the names in CB_Items compared with text.
    static const std::vector<ObjectNeed> objects = {
        {"Company", Select, {{"CompCompId", N}, {"CompDescription1", A}}, false},
        {"Q7316_Auftrags_Liste_G_Status", Select,
         {{"MaPrProcessId", N}, {"MaPrCompanyId", N}, {"SuPrDescription", A}, {"SuPrPrintDate", A}}, false},
        {"ProduktKlassen", Select,
         {{"PrKlCompId", N}, {"PrKlProduktClass", N}, {"PrKlDescription", A}, {"PrKlCalculationKey", N},
          {"PrKlDisable", N}},
         false},
        {"CB_Texte", Select, {{"CBTxTextID", N}, {"CBTxLanguageID", N}, {"CBTxText", A}}, false},
        {"CB_Items", Select, {{"CBItItemId", N}, {"CBItTextID", N}, {"CBItTabellenName", T}, {"CBItFeldName", T}}, false},
        {kPositionTable, Select | Insert | Update | Delete,
         {{kRecordIdColumn, N}, {"PosCompanyId", N}, {"PosOrderId", N}, {"PosKey", T}, {"PosKeyKind", T},
          {"PosTypeId", N}, {"PosPartNumber", T}, {"PosUnitPrice", N}, {"PosQuantity", N}, {"PosUnit", T},
          {"PosProductClass", N}, {"PosDescription", T}},
         true},
        {"App7316PositionVersion", Select | Insert | Update, {{"PvCompanyId", N}, {"PvOrderId", N}, {"PvVersion", N}}, true},
    };
    return objects;
}

}  // namespace check

namespace {

using namespace check;

// Any system other than the first two maps to sqlite; run() turns away those without a catalog
// before this is used.
QString folderOf(Dbms dbms) {
    return dbms == Dbms::PostgreSQL ? QStringLiteral("postgresql")
           : dbms == Dbms::SqlServer ? QStringLiteral("sqlserver")
                                     : QStringLiteral("sqlite");
}

QStringList rightNames(unsigned rights) {
    QStringList names;
    if (rights & Select) names << QStringLiteral("SELECT");
    if (rights & Insert) names << QStringLiteral("INSERT");
    if (rights & Update) names << QStringLiteral("UPDATE");
    if (rights & Delete) names << QStringLiteral("DELETE");
    return names;
}

// The column's type as our schema scripts create it ("VARCHAR(50)", "DOUBLE PRECISION"); for a column
// they do not create, a type for its use.
QString scriptType(Dbms dbms, const QString& table, const QString& column, Use use) {
    // Anchored at the start of the statement, so statements of another kind, such as CREATE INDEX,
    // are skipped. Capture 1 is the table name.
    static const QRegularExpression create(QStringLiteral("^CREATE\\s+TABLE\\s+(\\w+)\\s*\\("),
                                           QRegularExpression::CaseInsensitiveOption);
    // Capture 1 is the column, capture 2 its type: "PosUnitPrice DOUBLE PRECISION NOT NULL," gives
    // "DOUBLE PRECISION", and "PosUnit VARCHAR(10) NOT NULL," gives "VARCHAR(10)". The rest of the
    // line stays out.
    static const QRegularExpression type(QStringLiteral("^\\s*(\\w+)\\s+(\\w+(?:\\s+PRECISION)?(?:\\s*\\([\\d\\s,]+\\))?)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const char* file : {"schema", "positions"})
        for (const QString& statement : SchemaStatements(dbms, QString::fromLatin1(file))) {
            const auto m = create.match(statement);
            if (!m.hasMatch() || m.captured(1).compare(table, Qt::CaseInsensitive) != 0) continue;
            // Goes through the statement line by line, so a column is found when it begins a line
            // of its own in the script.
            for (const QString& line : statement.split(u'\n')) {
                const auto c = type.match(line);
                if (c.hasMatch() && c.captured(1).compare(column, Qt::CaseInsensitive) == 0) return c.captured(2);
            }
        }
    // Views end up here as well, as the pattern above matches CREATE TABLE alone.
    const bool sqlServer = dbms == Dbms::SqlServer;
    if (use == Use::Number) return sqlServer ? QStringLiteral("INT") : QStringLiteral("INTEGER");
    return sqlServer ? QStringLiteral("NVARCHAR(100)") : QStringLiteral("VARCHAR(100)");
}

// Doubles quotes inside the name, as SQL asks: a"b becomes "a""b".
QString quotedIdentifier(const QString& name) {
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

class Checker {
public:
    // catalog_ is built from db_, since the parameter has been moved from by then; db_ must
    // therefore stay declared ahead of catalog_.
    Checker(QSqlDatabase db, Dbms dbms, bool writeProbe)
        : db_(std::move(db)), dbms_(dbms), catalog_(CatalogFor(db_, dbms)), writeProbe_(writeProbe) {}

    CheckResult run() {
        CheckResult r;
        // Without a catalog nothing can be looked up; the result then holds this one problem and
        // no login.
        if (!catalog_) {
            r.problems << QStringLiteral("App7316 speichert Positionen nur in SQLite, PostgreSQL und SQL Server; "
                                         "dieses Datenbanksystem wird nicht unterstützt.");
            return r;
        }
        r.login = login_ = catalog_->login();
        QStringList missing;
        QMap<QString, QStringList> hidden;   // schema -> objects in it
        for (const ObjectNeed& need : ProgramObjects()) {
            const QString name = QString::fromLatin1(need.name);
            ObjectFacts facts;
            // An object that cannot be described is reported and passed over, so the others are
            // still checked.
            try {
                facts = catalog_->describe(need);
            } catch (const Error& e) {
                problems_ << QStringLiteral("%1 kann nicht gelesen werden: %2").arg(name, e.Description());
                continue;
            }
            // An object that exists in a schema closed to the login is a matter of rights, so it
            // gets GRANT USAGE as its remedy and not the advice to create it.
            if (!facts.found) {
                if (facts.hiddenInSchema.isEmpty()) missing << name;
                else hidden[facts.hiddenInSchema] << name;
                continue;
            }
            rights(need, facts);
            columns(need, facts);
        }
        // Prepending puts these sentences ahead of those about columns and rights; the missing
        // objects are prepended afterwards and so come first of all. One sentence covers all
        // hidden objects of a schema.
        for (auto it = hidden.cbegin(); it != hidden.cend(); ++it)
            problems_.prepend(QStringLiteral("Die Anmeldung %1 darf das Schema %2 nicht benutzen, in dem %3 %4. "
                                             "Abhilfe: GRANT USAGE ON SCHEMA %2 TO %1;")
                                  .arg(login_, it.key(), it.value().join(QStringLiteral(", ")),
                                       it.value().size() == 1 ? QStringLiteral("liegt") : QStringLiteral("liegen")));
        if (!missing.isEmpty()) problems_.prepend(missingObjects(missing));
        // Only a database that passed every check above is read and written for real.
        if (problems_.isEmpty()) probe();
        r.problems = problems_;
        return r;
    }

private:
    QString missingObjects(const QStringList& missing) const {
        QString text = QStringLiteral("In der Datenbank fehlen Tabellen oder Sichten, die App7316 liest oder schreibt: %1. ")
                           .arg(missing.join(QStringLiteral(", ")));
        // SQL Server shows a login only the objects it holds some right on.
        if (dbms_ == Dbms::SqlServer)
            text += QStringLiteral("(Oder der Anmeldung %1 fehlt jedes Recht darauf: sql/sqlserver/grants.sql.) ").arg(login_);
        // With every needed object missing, init-db is the remedy; as soon as one of them is
        // present, the advice turns to the scripts.
        if (missing.size() == qsizetype(ProgramObjects().size()))
            return text + QStringLiteral("„app7316-admin init-db“ legt sie an.");
        return text + QStringLiteral("„app7316-admin init-db“ legt sie nur in einer leeren Datenbank an; in dieser "
                                     "Datenbank die fehlenden mit den Skripten aus sql/ anlegen (installiert unter "
                                     "/usr/share/app7316/sql, hier sql/%1/schema.sql und positions.sql).")
                          .arg(folderOf(dbms_));
    }

    // Compares the needed columns with those found. The lacking ones are joined into one problem
    // for the object, while each one present goes on to type().
    void columns(const ObjectNeed& need, const ObjectFacts& facts) {
        const QString object = QString::fromLatin1(need.name);
        const QString verb = need.written ? QStringLiteral("liest und schreibt") : QStringLiteral("liest");
        QStringList missing, fixes;
        bool viewLacksSome = false;
        for (const ColumnNeed& n : need.columns) {
            const QString column = QString::fromLatin1(n.name);
            // The catalog decides whether a stored name is the one that the program's unquoted
            // name reaches, because the rules for upper and lower case differ between database
            // systems.
            const auto found = std::find_if(facts.columns.begin(), facts.columns.end(),
                                            [&](const ColumnFact& c) { return catalog_->means(c.name, column); });
            if (found == facts.columns.end()) {
                missing << column;
                // A second look that ignores case: in PostgreSQL a column created in quotes as
                // "PosKey" is not reached by PosKey, which folds to poskey. Renaming keeps its
                // data, where adding a column would leave a second one without it.
                const auto variant = std::find_if(facts.columns.begin(), facts.columns.end(), [&](const ColumnFact& c) {
                    return c.name.compare(column, Qt::CaseInsensitive) == 0;
                });
                if (variant != facts.columns.end())   // created in quotes: the program's unquoted name misses it
                    fixes << QStringLiteral("ALTER %1 %2 RENAME COLUMN %3 TO %4;")
                                 .arg(facts.isView ? QStringLiteral("VIEW") : QStringLiteral("TABLE"), object,
                                      quotedIdentifier(variant->name), column);
                else if (facts.isView)
                    viewLacksSome = true;
                else
                    fixes << catalog_->addColumn(object, column, scriptType(dbms_, object, column, n.use));
                continue;
            }
            // This further check of the record id applies to the position table alone; the
            // findings are added as the catalog words them.
            if (need.written && column == QLatin1String(kRecordIdColumn) && object == QLatin1String(kPositionTable))
                problems_ << catalog_->recordIdProblems(*found);
            type(need, n, *found, facts.isView);
        }
        if (missing.isEmpty()) return;
        // Said once after the loop, since recreating the view can supply all the missing columns
        // together.
        if (viewLacksSome)
            fixes << QStringLiteral("die Sicht %1 neu anlegen (%2), so dass sie diese Spalten liefert.")
                         .arg(object, replaceView(object));
        problems_ << QStringLiteral("In %1 %2 %3, die App7316 %4. Abhilfe: %5")
                         .arg(object,
                              missing.size() == 1 ? QStringLiteral("fehlt die Spalte") : QStringLiteral("fehlen die Spalten"),
                              missing.join(QStringLiteral(", ")), verb, fixes.join(u' '));
    }

    QString replaceView(const QString& view) const {
        switch (dbms_) {
        case Dbms::PostgreSQL: return QStringLiteral("CREATE OR REPLACE VIEW %1 AS SELECT …").arg(view);
        case Dbms::SqlServer: return QStringLiteral("CREATE OR ALTER VIEW %1 AS SELECT …").arg(view);
        default: return QStringLiteral("DROP VIEW %1; CREATE VIEW %1 AS SELECT …").arg(view);
        }
    }

    void type(const ObjectNeed& need, const ColumnNeed& n, const ColumnFact& c, bool isView) {
        // A column whose use does not depend on its type, or whose type the catalog cannot class,
        // raises no problem.
        if (n.use == Use::Any || c.cls == TypeClass::Unknown) return;
        const TypeClass wanted = n.use == Use::Number ? TypeClass::Number : TypeClass::Text;
        if (c.cls == wanted) return;
        const QString object = QString::fromLatin1(need.name);
        const QString column = QString::fromLatin1(n.name);
        const QString what = n.use == Use::Number ? QStringLiteral("Zahlen") : QStringLiteral("Text");
        const QString does = need.written                ? QStringLiteral("speichert")
                             : n.use == Use::Number       ? QStringLiteral("liest und vergleicht")
                                                         : QStringLiteral("vergleicht");
        const QString wantedType = scriptType(dbms_, object, column, n.use);
        QString fix;
        // A view's column has no type of its own to alter, so the remedy is a CAST inside the
        // view. For a table, an empty answer from changeType() means that no statement can do it,
        // and the advice is to rebuild the table.
        if (isView)
            fix = QStringLiteral("die Sicht %1 so neu anlegen (%2), dass sie %3 als %4 liefert, z. B. CAST(… AS %5) AS %3.")
                      .arg(object, replaceView(object), column,
                           n.use == Use::Number ? QStringLiteral("Zahl") : QStringLiteral("Text"), wantedType);
        else if (fix = catalog_->changeType(object, column, wantedType); fix.isEmpty())
            fix = QStringLiteral("SQLite ändert den Typ einer Spalte nicht: die Tabelle %1 mit %2 %3 neu anlegen "
                                 "(Vorlage: sql/sqlite/) und ihre Zeilen übernehmen.")
                      .arg(object, column, wantedType);
        // SQLite allows a column without a declared type; the class then rests on the stored
        // values, and the sentence says so.
        const QString has = c.judgedByValues
                                ? QStringLiteral("keinen Typ, gespeichert sind Werte vom Typ %1").arg(c.type)
                                : QStringLiteral("den Typ %1").arg(c.type);
        problems_ << QStringLiteral("Die Spalte %1.%2 hat %3; App7316 %4 dort %5. Abhilfe: %6")
                         .arg(object, column, has, does, what, fix);
    }

    void rights(const ObjectNeed& need, const ObjectFacts& facts) {
        // Keeps what is needed but not granted: with Select | Insert | Update needed and Select
        // granted, "INSERT" and "UPDATE" remain.
        const QStringList lacking = rightNames(need.rights & ~facts.granted);
        if (lacking.isEmpty()) return;
        const QString object = QString::fromLatin1(need.name);
        // The way to all rights at once, said once.
        const QString hint = roleHinted_ ? QString() : catalog_->clerksRoleHint();
        // Set even when the hint was empty, so the catalog is asked for it at most once per run.
        roleHinted_ = true;
        problems_ << QStringLiteral("Der Anmeldung %1 %2 auf %3 %4, %5 App7316 braucht. Abhilfe: %6%7")
                         .arg(login_, lacking.size() == 1 ? QStringLiteral("fehlt") : QStringLiteral("fehlen"), object,
                              (lacking.size() == 1 ? QStringLiteral("das Recht ") : QStringLiteral("die Rechte ")) +
                                  lacking.join(QStringLiteral(", ")),
                              lacking.size() == 1 ? QStringLiteral("das") : QStringLiteral("die"),
                              catalog_->grant(lacking, object, login_), hint);
    }

    // What the checks cannot see (a view over a table that is gone, row security, a trigger, a column
    // the program does not fill): the program's reads, and its writes in a transaction rolled back.
    void probe() {
        for (const ObjectNeed& need : ProgramObjects()) {
            QStringList columns;
            for (const ColumnNeed& c : need.columns) columns << QString::fromLatin1(c.name);
            QSqlQuery q(db_);
            q.setForwardOnly(true);
            // WHERE 1 = 0 returns no rows however large the table is, yet the database must still
            // resolve each name and check the right to read.
            if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(columns.join(QStringLiteral(", ")),
                                                                         QString::fromLatin1(need.name))))
                problems_ << QStringLiteral("%1 kann mit dieser Anmeldung nicht gelesen werden: %2")
                                 .arg(QString::fromLatin1(need.name), q.lastError().text());
        }
        // A failed read ends the probe before anything is written, and the caller can rule out
        // writing altogether.
        if (problems_.isEmpty() && writeProbe_) write();
    }

    void write() {
        // An order no clerk has: the version row cannot meet a real one.
        constexpr int32_t kNobody = std::numeric_limits<int32_t>::min();
        const QString none = QStringLiteral("");   // not a null: the columns are NOT NULL
        // Eleven values bound by position, in the order in which ProgramObjects() lists the
        // position columns after the record id. A change to the columns of the insert statement
        // has to be repeated here.
        const QVariantList values = {kNobody, kNobody, QStringLiteral("app7316-admin check"), none, 0, none,
                                     0.0, 0.0, none, 0, QStringLiteral("Probe, wird zurückgerollt")};
        const auto text = [](const std::string& s) { return QString::fromStdString(s); };
        try {
            WriteTransaction tx(db_, dbms_,
                                SchemaFailure(QStringLiteral("Eine Probe-Position (in einer Transaktion, die "
                                                             "zurückgerollt wird) konnte nicht geschrieben werden")));
            // Binds the values in order and runs the statement. An Error from it goes to the
            // handler below and skips the remaining statements, so write() adds at most one
            // problem.
            const auto run = [&](const QString& sql, const QVariantList& bound) {
                QSqlQuery q = tx.prepare(sql);
                for (const QVariant& v : bound) q.addBindValue(v);
                tx.run(q);
                return q;
            };
            QVariant id;
            if (dbms_ == Dbms::PostgreSQL) {
                // PostgreSQL draws the id first and binds it in front of the others, which makes
                // twelve values. A sequence takes no part in a rollback, so each probe uses up one
                // number.
                QSqlQuery q = run(QStringLiteral("SELECT nextval(pg_get_serial_sequence('app7316position', 'posrecordid'))"), {});
                if (q.next()) id = q.value(0);
                // Releases the result before the next statement uses the same connection.
                q.finish();
                run(text(possql::InsertSql(1, true)), QVariantList{id} + values);
            } else if (dbms_ == Dbms::SqlServer) {
                // SQL Server returns the new id as the result row of the insert itself.
                QSqlQuery q = run(text(possql::InsertOutputIdSql()), values);
                if (q.next()) id = q.value(0);
                q.finish();
            } else {
                run(text(possql::InsertSql(1, false)), values);
                // Also behind ODBC, where the driver gives no last insert id.
                QSqlQuery q = run(QStringLiteral("SELECT last_insert_rowid()"), {});
                if (q.next()) id = q.value(0);
                q.finish();
            }
            // The program's own statements, so the probe needs exactly the rights a clerk's save needs.
            run(text(possql::UpdateSql(PosColumn::Description)), {QStringLiteral("Probe, geändert"), id, kNobody, kNobody});
            // Comes after the update, which needs the inserted row to be there still.
            run(QString::fromLatin1(possql::kDeleteOne), {id, kNobody, kNobody});
            const QVariantList order = {kNobody, kNobody};
            // The SQL Server statement is bound with company and order twice, four values against
            // two elsewhere. It runs before the bump, so that the order has a version row by then.
            run(text(possql::FirstVersionSql(dbms_)), dbms_ == Dbms::SqlServer ? order + order : order);
            run(QString::fromLatin1(possql::kBumpVersion), {kNobody, kNobody, 1});
            // No commit: leaving the scope rolls everything back.
        } catch (const Error& e) {
            problems_ << e.Description();
        }
    }

    QSqlDatabase db_;
    Dbms dbms_;
    std::unique_ptr<Catalog> catalog_;
    bool writeProbe_;
    QString login_;
    // Belongs to one run, as does problems_; neither is reset, so each check needs a Checker of
    // its own.
    bool roleHinted_ = false;
    QStringList problems_;
};

// Ends the quoted part, adds an escaped quote and starts quoting again: it's becomes 'it'\''s'.
// The path can then be pasted into a shell as one word.
QString shellQuoted(const QString& path) {
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

}  // namespace

CheckResult CheckDatabase(QSqlDatabase db, Dbms dbms, bool writeProbe) {
    return Checker(std::move(db), dbms, writeProbe).run();
}

// Asks what the current process may do with the database file, its folder and the files beside it,
// without opening any of them. An empty list means that no obstacle was found.
QStringList SqliteFileProblems(const QString& path) {
    const QFileInfo file(path);
    if (!file.exists()) return {};   // the open says so
    const QString user = ProcessUserName();
    // The owner can grant himself the right, for example with "chmod u+rw"; any other user is sent
    // through the group app7316, which needs the file's group, its mode and the membership to fit.
    const auto fix = [&](const QFileInfo& f, const QString& rights) {
        const QString p = shellQuoted(f.absoluteFilePath());
        if (f.owner() == user) return QStringLiteral("chmod u+%1 %2").arg(rights, p);
        return QStringLiteral("chgrp app7316 %1 && chmod g+%2 %1 (und „usermod -aG app7316 %3“)").arg(p, rights, user);
    };
    QStringList problems;
    if (!file.isReadable() || !file.isWritable())
        problems << QStringLiteral("Die SQLite-Datei %1 ist für den Benutzer %2 nicht les- und schreibbar. Abhilfe: %3")
                        .arg(file.absoluteFilePath(), user, fix(file, QStringLiteral("rw")));
    const QFileInfo folder(file.absolutePath());
    // Creating a file in a folder takes both the write and the execute right on it.
    if (!folder.isWritable() || !folder.isExecutable())
        problems << QStringLiteral("Der Ordner %1 der SQLite-Datei ist für den Benutzer %2 nicht beschreibbar; SQLite legt "
                                   "dort beim Schreiben sein Journal an (-wal, -shm, -journal). Abhilfe: %3")
                        .arg(folder.absoluteFilePath(), user, fix(folder, QStringLiteral("rwx")));
    // It is no problem when one of these files is absent. One that exists without the needed
    // rights can block SQLite even though the database file itself is readable and writable.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QFileInfo beside(file.absoluteFilePath() + QLatin1String(suffix));
        if (beside.exists() && (!beside.isReadable() || !beside.isWritable()))
            problems << QStringLiteral("Die Datei %1 neben der Datenbank ist für den Benutzer %2 nicht les- und "
                                       "schreibbar. Abhilfe: %3")
                            .arg(beside.absoluteFilePath(), user, fix(beside, QStringLiteral("rw")));
    }
    return problems;
}

}  // namespace app
