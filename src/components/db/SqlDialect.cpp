/*
 * Turns a leading SELECT TOP n into a trailing LIMIT n for SQLite and PostgreSQL; other statements
 * and other DBMSs get their text back unchanged.
 */
#include "components/db/QtDb.h"

#include <QRegularExpression>

namespace app {

QString RewriteForDbms(const QString& sql, Dbms dbms) {
    if (dbms != Dbms::SQLite && dbms != Dbms::PostgreSQL) return sql;
    static const QRegularExpression top(QStringLiteral(R"(^\s*SELECT\s+(TOP\s+(\d+)\s+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = top.match(sql);
    if (!m.hasMatch()) return sql;
    // "TOP 10 PERCENT" and "TOP 10 WITH TIES" have no LIMIT form: leave them to the DBMS.
    static const QRegularExpression unsupported(QStringLiteral(R"(^(PERCENT|WITH\s+TIES)\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (unsupported.match(QStringView(sql).mid(m.capturedEnd(1))).hasMatch()) return sql;

    QString out = sql;
    qsizetype end = out.size();
    while (end > 0 && out[end - 1].isSpace()) --end;
    if (end > 0 && out[end - 1] == u';') {
        --end;
        while (end > 0 && out[end - 1].isSpace()) --end;
    }
    // Inserting first keeps the match's offsets valid, because the end lies behind the TOP part.
    // "SELECT TOP 5 a FROM t;" becomes "SELECT a FROM t LIMIT 5;", with the semicolon still last.
    out.insert(end, QStringLiteral(" LIMIT ") + m.captured(2));
    out.remove(m.capturedStart(1), m.capturedLength(1));
    return out;
}

}  // namespace app
