/*
 * Asks PostgreSQL, SQLite or SQL Server about its own tables, columns, types and rights, and turns
 * the answers into facts and into German lines carrying repair statements. CatalogFor picks the
 * dialect; its describe looks the object up first, then reads the columns, then works out which of
 * the needed rights are held. recordIdProblems belongs after describe: SQLite and SQL Server judge
 * by the generated flag that describe sets, and PostgreSQL's lookup fails on a missing table. The
 * queries run through CatalogQuery, which throws when the database refuses one, so an empty result
 * means "not there" and not "could not ask". The PostgreSQL and SQL Server classes keep the login
 * name after the first query for it.
 */
#include "tools/schema/CheckCatalog.h"

#include "common/Error.h"
#include "components/db/Platform.h"

#include <QSqlError>

#include <algorithm>

namespace app::check {

// Prepares, binds and executes in one go, so a constructed object stands before its first row and
// the caller must call next() before value(). Values are bound in list order to the question
// marks; one used twice in the SQL must be listed twice.
CatalogQuery::CatalogQuery(const QSqlDatabase& db, const QString& sql, const QVariantList& values) : q_(db) {
    // Must be set before the query is executed. Rows can then be read only once and in order,
    // which spares the driver from buffering them.
    q_.setForwardOnly(true);
    bool ok = q_.prepare(sql);
    for (const QVariant& v : values) q_.addBindValue(v);
    if (ok) ok = q_.exec();
    // One exit for both failures: exec is skipped after a failed prepare, so lastError still holds
    // the reason of the step that failed.
    if (!ok)
        throw Error(ErrorNo::QueryFailed,
                    QStringLiteral("Der Katalog der Datenbank konnte nicht gelesen werden: %1").arg(q_.lastError().text()));
}

// The default for databases that compare names without regard to case; PgCatalog replaces it with
// a stricter rule.
bool Catalog::means(const QString& inDatabase, const QString& ours) const {
    return inDatabase.compare(ours, Qt::CaseInsensitive) == 0;
}

// This form suits PostgreSQL and SQLite. SQL Server does not accept the word COLUMN here and
// overrides it.
QString Catalog::addColumn(const QString& table, const QString& column, const QString& type) const {
    return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type);
}

// The parts go into the statement as given, so object and login must already be quoted where their
// names need it.
QString Catalog::grant(const QStringList& rights, const QString& object, const QString& login) const {
    return QStringLiteral("GRANT %1 ON %2 TO %3;").arg(rights.join(QStringLiteral(", ")), object, login);
}

namespace {

// The order is a contract with the rights queries below: their result columns come as SELECT,
// INSERT, UPDATE, DELETE and are matched by index. The first three are also the ones PostgreSQL
// can grant on single columns.
const Right kRights[] = {Select, Insert, Update, Delete};

// For defects repaired by building the table anew. The folder names the dialect's directory and
// fills both paths, the one in the source tree and the installed one.
QString recreateHint(const QString& column, const QString& folder) {
    return QStringLiteral("Abhilfe: die Tabelle %1 mit %2 neu anlegen (sql/%3/positions.sql, installiert unter "
                          "/usr/share/app7316/sql/%3/positions.sql) und ihre Zeilen übernehmen.")
        .arg(QLatin1String(kPositionTable), column, folder);
}

// ---- PostgreSQL: names fold to lower case; rights per table, column and sequence ----------------

class PgCatalog : public Catalog {
public:
    using Catalog::Catalog;

    // quote_ident makes the name ready to paste into a GRANT, for example with quotes around a
    // name that has capitals or a hyphen.
    QString login() override {
        if (login_.isEmpty()) {
            CatalogQuery q(db_, QStringLiteral("SELECT quote_ident(CAST(current_user AS text))"));
            if (q.next()) login_ = q.value(0).toString();
        }
        return login_;
    }

    // The program's unquoted names reach PostgreSQL in lower case, so PosRecordId finds a column
    // posrecordid but not one created in quotes as "PosRecordId". Comparing without case would
    // report that column as present although the program's statements fail on it.
    bool means(const QString& inDatabase, const QString& ours) const override { return inDatabase == ours.toLower(); }

    ObjectFacts describe(const ObjectNeed& need) override {
        ObjectFacts f;
        const QString name = QString::fromLatin1(need.name);
        unsigned tableRights = 0;
        {
            // to_regclass follows the search path like an ordinary statement and yields NULL for
            // an unknown name instead of an error, so a missing object shows as no row. The casts
            // give 1 or 0, which toInt reads reliably.
            CatalogQuery q(db_,
                           QStringLiteral("SELECT CAST(c.relkind AS text), "
                                          "CAST(has_table_privilege(c.oid, 'SELECT') AS INTEGER), "
                                          "CAST(has_table_privilege(c.oid, 'INSERT') AS INTEGER), "
                                          "CAST(has_table_privilege(c.oid, 'UPDATE') AS INTEGER), "
                                          "CAST(has_table_privilege(c.oid, 'DELETE') AS INTEGER) "
                                          "FROM pg_class c WHERE c.oid = to_regclass(?)"),
                           {name});
            // Tells an object that does not exist from one in a schema the login may not enter,
            // because the two need different repairs.
            if (!q.next()) {
                f.hiddenInSchema = hidingSchema(name);
                return f;
            }
            f.found = true;
            const QString kind = q.value(0).toString();
            // A materialized view (m) counts as a view too.
            f.isView = kind == u"v" || kind == u"m";
            for (int i = 0; i < 4; ++i)
                if (q.value(i + 1).toInt() == 1) tableRights |= kRights[i];
        }
        // Column rights count as well: a login may be granted only the columns it uses.
        unsigned columnRights = Select | Insert | Update;
        // Without a single needed column nothing would be taken away from columnRights, and the
        // login would seem to hold everything; the table's rights decide in that case.
        bool anyNeeded = false;
        // Positive attnum leaves out system columns such as ctid, and attisdropped leaves out
        // dropped columns, which stay in the catalog. has_column_privilege is also true when the
        // right is held on the whole table, so both kinds of grant pass.
        CatalogQuery q(db_,
                       QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
                                      "CASE t.typcategory WHEN 'N' THEN 'N' WHEN 'S' THEN 'S' ELSE 'O' END, "
                                      "CAST(has_column_privilege(a.attrelid, a.attnum, 'SELECT') AS INTEGER), "
                                      "CAST(has_column_privilege(a.attrelid, a.attnum, 'INSERT') AS INTEGER), "
                                      "CAST(has_column_privilege(a.attrelid, a.attnum, 'UPDATE') AS INTEGER) "
                                      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                                      "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
                                      "ORDER BY a.attnum"),
                       {name});
        while (q.next()) {
            ColumnFact c;
            c.name = q.value(0).toString();
            c.type = q.value(1).toString();
            const QString cls = q.value(2).toString();
            c.cls = cls == u"N" ? TypeClass::Number : cls == u"S" ? TypeClass::Text : TypeClass::Other;
            // Rights are judged on the program's columns only; an extra column that the login may
            // not read does no harm here.
            const bool needed = std::any_of(need.columns.begin(), need.columns.end(), [&](const ColumnNeed& n) {
                return means(c.name, QString::fromLatin1(n.name));
            });
            if (needed) {
                anyNeeded = true;
                // Stops at three because there is no DELETE right on a column. Result columns 3 to
                // 5 match kRights 0 to 2.
                for (int i = 0; i < 3; ++i)
                    if (q.value(i + 3).toInt() != 1) columnRights &= ~unsigned(kRights[i]);
            }
            f.columns.push_back(std::move(c));
        }
        // DELETE comes from the table alone. A login with table-wide DELETE and SELECT on all
        // needed columns, but nothing more, ends with Select and Delete.
        f.granted = (anyNeeded ? columnRights : tableRights & (Select | Insert | Update)) | (tableRights & Delete);
        // Cut down to what was asked for, so granted equals need.rights exactly when nothing is
        // missing.
        f.granted &= need.rights;
        return f;
    }

    // The column fact goes unused because describe does not set generated for PostgreSQL; the
    // sequence is looked up directly. Table and column must exist, otherwise the lookup raises an
    // error and CatalogQuery throws.
    QStringList recordIdProblems(const ColumnFact&) override {
        // The very call the program makes to draw new ids.
        QString sequence;
        {
            CatalogQuery q(db_, QStringLiteral("SELECT pg_get_serial_sequence('app7316position', 'posrecordid')"));
            if (q.next()) sequence = q.value(0).toString();
        }
        // NULL, meaning no sequence is owned by the column, arrives as an empty string. The setval
        // in the repair makes the next id the highest plus one: 42 after 41, or 1 for an empty
        // table, since false says the value has not been used yet.
        if (sequence.isEmpty())
            return {QStringLiteral("%1.%2 hat keine Sequenz (Identität), aus der App7316 neue RecordIDs zieht. Abhilfe: "
                                   "ALTER TABLE %1 ALTER COLUMN %2 ADD GENERATED BY DEFAULT AS IDENTITY; "
                                   "SELECT setval(pg_get_serial_sequence('app7316position', 'posrecordid'), "
                                   "COALESCE(MAX(%2), 0) + 1, false) FROM %1;")
                        .arg(QLatin1String(kPositionTable), QLatin1String(kRecordIdColumn))};
        // Either right allows nextval, so one of them is enough. The sequence name comes back from
        // PostgreSQL already quoted and with its schema, fit for this call and for the GRANT text.
        CatalogQuery q(db_,
                       QStringLiteral("SELECT CAST(has_sequence_privilege(?, 'USAGE') OR "
                                      "has_sequence_privilege(?, 'UPDATE') AS INTEGER)"),
                       {sequence, sequence});
        if (q.next() && q.value(0).toInt() == 1) return {};
        return {QStringLiteral("Der Anmeldung %1 fehlt das Recht USAGE auf die Sequenz %2, aus der App7316 die "
                               "RecordIDs von %3 zieht. Abhilfe: GRANT USAGE ON SEQUENCE %2 TO %1;")
                    .arg(login(), sequence, QLatin1String(kPositionTable))};
    }

    // A suffix for a message about a missing right, hence the leading space. Three cases: the role
    // does not exist, the login is not a member, or it is a member and still lacks the right. The
    // last text is true only if the caller has already found a right missing.
    QString clerksRoleHint() override {
        CatalogQuery q(db_, QStringLiteral("SELECT CAST(pg_has_role(current_user, oid, 'MEMBER') AS INTEGER) "
                                           "FROM pg_roles WHERE rolname = 'app7316_clerk'"));
        if (!q.next())
            return QStringLiteral(" Alle Rechte auf einmal: sql/postgresql/grants.sql (Rolle app7316_clerk) "
                                  "ausführen, dann GRANT app7316_clerk TO %1;").arg(login());
        if (q.value(0).toInt() != 1)
            return QStringLiteral(" Oder über die Rolle der Sachbearbeiter: GRANT app7316_clerk TO %1;").arg(login());
        return QStringLiteral(" (Auch die Rolle app7316_clerk hat es nicht: sql/postgresql/grants.sql erneut ausführen.)");
    }

    // PostgreSQL does not convert text to a number by itself in ALTER TYPE; the USING cast makes
    // the conversion explicit. It fails if a stored value cannot be cast.
    QString changeType(const QString& table, const QString& column, const QString& type) const override {
        return QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3 USING CAST(%2 AS %3);").arg(table, column, type);
    }

private:
    // The search path skips schemas the login may not use: such an object looks missing to it.
    QString hidingSchema(const QString& name) {
        // The search path is taken apart as text: quotes and spaces go first, then $user becomes
        // the login. For a login clerk, the setting "$user", public turns into clerk and public.
        // Only schemas on that path without USAGE count, and the first match is returned, or an
        // empty string if there is none.
        CatalogQuery q(db_,
                       QStringLiteral("SELECT quote_ident(n.nspname) FROM pg_class c "
                                      "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                      "WHERE c.relname = lower(?) AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                                      "AND NOT has_schema_privilege(n.oid, 'USAGE') "
                                      "AND n.nspname = ANY (string_to_array(replace(replace(replace("
                                      "current_setting('search_path'), '\"', ''), ' ', ''), '$user', "
                                      "CAST(current_user AS text)), ','))"),
                       {name});
        return q.next() ? q.value(0).toString() : QString();
    }

    QString login_;
};

// ---- SQLite: no rights; types by SQLite's affinity rules -------------------------------------------

TypeClass AffinityOf(const QString& declared) {
    const QString t = declared.toUpper();
    if (t.isEmpty()) return TypeClass::Unknown;   // no affinity: values stay as the writer gave them
    // The order of the tests follows SQLite and matters: INT wins over what comes later, so
    // CHARINT is a number, while VARCHAR(10) is text and DATE falls through to the last line.
    if (t.contains(u"INT")) return TypeClass::Number;
    if (t.contains(u"CHAR") || t.contains(u"CLOB") || t.contains(u"TEXT")) return TypeClass::Text;
    if (t.contains(u"BLOB")) return TypeClass::Other;
    return TypeClass::Number;   // REAL and NUMERIC affinity (also STRING, DATE, ...)
}

class SqliteCatalog : public Catalog {
public:
    using Catalog::Catalog;

    QString login() override { return ProcessUserName(); }

    ObjectFacts describe(const ObjectNeed& need) override {
        ObjectFacts f;
        const QString name = QString::fromLatin1(need.name);
        {
            // NOCASE because SQLite ignores case in table names, while a plain comparison of the
            // stored name would not.
            CatalogQuery q(db_,
                           QStringLiteral("SELECT type FROM sqlite_master WHERE type IN ('table', 'view') "
                                          "AND name = ? COLLATE NOCASE"),
                           {name});
            if (!q.next()) return f;
            f.found = true;
            f.isView = q.value(0).toString() == u"view";
        }
        // A view over a table that is gone fails here, with SQLite's words for it.
        CatalogQuery q(db_, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?)"), {name});
        // pk is the column's place in the primary key, counted from 1, and 0 outside it. Counting
        // them reveals a key of several columns.
        int keys = 0;
        while (q.next()) {
            ColumnFact c;
            c.name = q.value(0).toString();
            c.type = q.value(1).toString();
            c.cls = AffinityOf(c.type);
            // Only a lone INTEGER PRIMARY KEY is the rowid, which SQLite hands out.
            c.generated = q.value(2).toInt() == 1 && c.type.compare(u"INTEGER", Qt::CaseInsensitive) == 0;
            if (q.value(2).toInt() > 0) ++keys;
            f.columns.push_back(std::move(c));
        }
        // In a key of (INTEGER, TEXT) the first column has pk 1 and was marked as generated above;
        // two keys are counted, so the mark is withdrawn.
        if (keys != 1)
            for (ColumnFact& c : f.columns) c.generated = false;
        // Runs after the column list has been read in full, as each call starts a query of its own
        // on the object.
        for (ColumnFact& c : f.columns)
            if (c.cls == TypeClass::Unknown) judgeByValues(name, c, need);
        // SQLite has no GRANT, so every needed right is reported as held. Whether the file can be
        // written is a separate question that this does not answer.
        f.granted = need.rights;
        return f;
    }

    QStringList recordIdProblems(const ColumnFact& column) override {
        if (column.generated) return {};
        return {QStringLiteral("%1.%2 ist nicht die Zeilennummer der Tabelle (INTEGER PRIMARY KEY), die SQLite für "
                               "neue Positionen vergibt. ")
                        .arg(QLatin1String(kPositionTable), QLatin1String(kRecordIdColumn)) +
                recreateHint(QStringLiteral("PosRecordId INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("sqlite"))};
    }

    // SQLite has no statement that changes a column's type; the empty string says there is none to
    // offer.
    QString changeType(const QString&, const QString&, const QString&) const override { return {}; }

private:
    // No declared type (a view's expression, an untyped column): the stored values tell. Text among
    // them is what the program cannot read as a number.
    void judgeByValues(const QString& object, ColumnFact& c, const ObjectNeed& need) {
        // Looks only for a column the program uses in a particular way. One it does not know, or
        // whose use is Use::Any, stays Unknown and costs no query.
        const auto ours = std::find_if(need.columns.begin(), need.columns.end(), [&](const ColumnNeed& n) {
            return n.use != Use::Any && means(c.name, QString::fromLatin1(n.name));
        });
        if (ours == need.columns.end()) return;
        // Both names are the program's own, never the database's or outside input.
        CatalogQuery q(db_, QStringLiteral("SELECT DISTINCT typeof(%1) FROM %2").arg(QLatin1String(ours->name), object));
        QStringList kinds;
        while (q.next()) kinds << q.value(0).toString();
        // NULL says nothing about the type. An empty table or a column of nothing but NULL leaves
        // the list empty, and the class stays Unknown rather than being guessed.
        kinds.removeAll(QStringLiteral("null"));
        if (kinds.isEmpty()) return;
        // One text or blob value is enough to spoil a column: integer and text give Text, integer
        // and real give Number. The type then lists the kinds found, such as "integer, text".
        c.cls = kinds.contains(u"text") || kinds.contains(u"blob") ? TypeClass::Text : TypeClass::Number;
        c.type = kinds.join(QStringLiteral(", "));
        // Marks that type now holds kinds of stored values and not a declaration.
        c.judgedByValues = true;
    }
};

// ---- SQL Server: rights by HAS_PERMS_BY_NAME (not tested here: no server in the suite) -------------

class SqlServerCatalog : public Catalog {
public:
    using Catalog::Catalog;

    // USER_NAME is the user inside the database, which is what a GRANT names there; QUOTENAME puts
    // it in brackets.
    QString login() override {
        if (login_.isEmpty()) {
            CatalogQuery q(db_, QStringLiteral("SELECT QUOTENAME(USER_NAME())"));
            if (q.next()) login_ = q.value(0).toString();
        }
        return login_;
    }

    ObjectFacts describe(const ObjectNeed& need) override {
        ObjectFacts f;
        const QString name = QString::fromLatin1(need.name);
        {
            // OBJECT_ID gives NULL for an unknown name, hence no row. The type is a fixed
            // two-character field, so without RTRIM a view would read as "V " and fail the
            // comparison below.
            CatalogQuery q(db_, QStringLiteral("SELECT RTRIM(o.type) FROM sys.objects o WHERE o.object_id = OBJECT_ID(?)"),
                           {name});
            if (!q.next()) return f;
            f.found = true;
            f.isView = q.value(0).toString() == u"V";
        }
        // The query names each column's system type, so a user-defined alias type is judged by the
        // type beneath it. Types on neither list, dates for example, become Other.
        static const QStringList numbers = {"tinyint", "smallint", "int", "bigint", "decimal", "numeric",
                                            "float", "real", "money", "smallmoney", "bit"};
        static const QStringList texts = {"char", "varchar", "nchar", "nvarchar", "text", "ntext"};
        // A synonym's columns are those of the object it stands for.
        CatalogQuery q(db_,
                       QStringLiteral("SELECT c.name, TYPE_NAME(c.system_type_id), c.is_identity FROM sys.columns c "
                                      "WHERE c.object_id = COALESCE((SELECT OBJECT_ID(s.base_object_name) "
                                      "FROM sys.synonyms s WHERE s.object_id = OBJECT_ID(?)), OBJECT_ID(?))"),
                       {name, name});
        while (q.next()) {
            ColumnFact c;
            c.name = q.value(0).toString();
            c.type = q.value(1).toString();
            c.cls = numbers.contains(c.type, Qt::CaseInsensitive) ? TypeClass::Number
                    : texts.contains(c.type, Qt::CaseInsensitive) ? TypeClass::Text
                                                                  : TypeClass::Other;
            c.generated = q.value(2).toInt() == 1;
            f.columns.push_back(std::move(c));
        }
        // Asks about the object as a whole, without the query per column that PgCatalog makes. A
        // NULL answer reads as 0 and counts as not granted.
        CatalogQuery r(db_,
                       QStringLiteral("SELECT HAS_PERMS_BY_NAME(?, 'OBJECT', 'SELECT'), "
                                      "HAS_PERMS_BY_NAME(?, 'OBJECT', 'INSERT'), "
                                      "HAS_PERMS_BY_NAME(?, 'OBJECT', 'UPDATE'), "
                                      "HAS_PERMS_BY_NAME(?, 'OBJECT', 'DELETE')"),
                       {name, name, name, name});
        if (r.next())
            for (int i = 0; i < 4; ++i)
                if (r.value(i).toInt() == 1) f.granted |= kRights[i];
        f.granted &= need.rights;
        return f;
    }

    // Relies on the identity flag read by describe. The repair rebuilds the table because SQL
    // Server cannot turn an existing column into an identity column.
    QStringList recordIdProblems(const ColumnFact& column) override {
        if (column.generated) return {};
        return {QStringLiteral("%1.%2 ist keine IDENTITY-Spalte, aus der SQL Server neue RecordIDs vergibt. ")
                        .arg(QLatin1String(kPositionTable), QLatin1String(kRecordIdColumn)) +
                recreateHint(QStringLiteral("PosRecordId INT IDENTITY(1,1)"), QStringLiteral("sqlserver"))};
    }

    QString addColumn(const QString& table, const QString& column, const QString& type) const override {
        return QStringLiteral("ALTER TABLE %1 ADD %2 %3;").arg(table, column, type);
    }
    // SQL Server wants the new type straight after the column name, without the word TYPE, and
    // converts the stored values itself.
    QString changeType(const QString& table, const QString& column, const QString& type) const override {
        return QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 %3;").arg(table, column, type);
    }

private:
    QString login_;
};

}  // namespace

// Returns a null pointer for Dbms::Other, so the caller must test the result before using it. The
// switch has no default, which lets the compiler warn when a new Dbms value is not handled.
std::unique_ptr<Catalog> CatalogFor(QSqlDatabase db, Dbms dbms) {
    switch (dbms) {
    case Dbms::PostgreSQL: return std::make_unique<PgCatalog>(std::move(db));
    case Dbms::SQLite: return std::make_unique<SqliteCatalog>(std::move(db));
    case Dbms::SqlServer: return std::make_unique<SqlServerCatalog>(std::move(db));
    case Dbms::Other: break;
    }
    return nullptr;
}

}  // namespace app::check
