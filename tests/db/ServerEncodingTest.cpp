// What each PostgreSQL encoding holds: a table of cases, and each table known here compared with the
// server's own conversion over the whole Basic Multilingual Plane and samples of the other planes.
#include "components/db/ServerEncoding.h"
#include "support/TestDb.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace app::test {
namespace {

struct HoldCase {
    const char* encoding;
    QString text;
    char32_t refused;   // 0: held
    int length;         // what a column counts
};

TEST(ServerCharsetTest, WhatEachEncodingHoldsAndCounts) {
    const QString win1252Only = QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    const std::vector<HoldCase> cases = {
        {"UTF8", QStringLiteral("Team 😀 Болт"), 0, 11},
        {"SQL_ASCII", QStringLiteral("Größe €😀"), 0, 15},   // bytes: G r ö(2) ß(2) e blank €(3) 😀(4)
        {"SQL_ASCII", QStringLiteral("abc"), 0, 3},
        {"WIN1252", QStringLiteral("Team 😀"), 0x1F600, 6},
        {"WIN1252", QStringLiteral("Болт"), 0x0411, 4},
        {"WIN1252", QStringLiteral("Größe € ÿ"), 0, 9},
        {"WIN1252", win1252Only, 0, 27},
        {"WIN1252", QStringLiteral("x\u0081"), 0x0081, 2},   // one of its five bytes without a character
        {"WIN1252", QStringLiteral("Ā"), 0x0100, 1},
        {"win1252", QStringLiteral("€"), 0, 1},
        {"LATIN1", QStringLiteral("Größe €"), 0x20AC, 7},
        {"LATIN1", QStringLiteral("\u0080\u009F ÿ"), 0, 4},
        {"LATIN1", QStringLiteral("Ā"), 0x0100, 1},
        {"LATIN9", QStringLiteral("€ Š ž Ÿ"), 0, 7},
        {"LATIN9", QStringLiteral("¤"), 0x00A4, 1},
        {"LATIN2", QStringLiteral("Łódź ä ß"), 0, 8},
        {"LATIN2", QStringLiteral("€"), 0x20AC, 1},
        {"WIN1250", QStringLiteral("Łódź € Ä ß"), 0, 10},
        {"WIN1250", QStringLiteral("è"), 0x00E8, 1},
        // Not known here: the server decides.
        {"EUC_JP", QStringLiteral("😀"), 0, 1},
        {"WIN1251", QStringLiteral("€😀"), 0, 2},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.text.toStdString());
        const ServerCharset charset(QString::fromLatin1(c.encoding));
        bool found = false;
        EXPECT_EQ(charset.firstUnholdable(c.text, &found), c.refused);
        EXPECT_EQ(found, c.refused != 0);
        EXPECT_EQ(charset.columnLength(c.text), c.length);
    }
    for (const char* e : {"UTF8", "SQL_ASCII", "LATIN1", "LATIN2", "LATIN9", "WIN1250", "WIN1252"})
        EXPECT_TRUE(ServerCharset(QString::fromLatin1(e)).known()) << e;
    for (const char* e : {"EUC_JP", "MULE_INTERNAL", "KOI8R", ""}) EXPECT_FALSE(ServerCharset(QString::fromLatin1(e)).known()) << e;
    EXPECT_TRUE(IsCharacterRefusal(QStringLiteral("22P05")));
    EXPECT_TRUE(IsCharacterRefusal(QStringLiteral("22021")));
    EXPECT_FALSE(IsCharacterRefusal(QStringLiteral("22001")));
}

// Not QString::fromUcs4: its UTF-32 decoder drops a leading U+FEFF.
QString U(char32_t c) {
    if (c <= 0xFFFF) return QString(QChar(static_cast<char16_t>(c)));
    const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
    return QString(pair, 2);
}

// The code points a charset holds, in [1, 0x10FFFF] without surrogates, of those the server is asked.
QString Candidates() {
    QStringList out;
    for (char32_t u = 1; u <= 0xFFFF; ++u)
        if (u < 0xD800 || u > 0xDFFF) out << QString::number(u);
    for (char32_t u = 0x10000; u <= 0x10FFFF; u += 0xFFF) out << QString::number(u);
    return out.join(u',');
}

TEST(ServerCharsetOnServerTest, EveryTableKnownHereIsTheServersOwnConversion) {
    std::unique_ptr<TestDb> db = MakePgDb(false);
    db->exec(QStringLiteral(
        "CREATE FUNCTION pg_temp.holds(cp int, e text) RETURNS bool LANGUAGE plpgsql AS $$ BEGIN "
        "RETURN convert_from(convert_to(chr(cp), e), e) = chr(cp); "
        "EXCEPTION WHEN untranslatable_character OR character_not_in_repertoire THEN RETURN false; END $$"));
    const QString candidates = Candidates();
    for (const char* e : {"LATIN1", "LATIN2", "LATIN9", "WIN1250", "WIN1252"}) {
        SCOPED_TRACE(e);
        QSqlQuery q(db->db());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT string_agg(cp::text, ',' ORDER BY cp) FROM unnest('{%1}'::int[]) cp "
                                          "WHERE pg_temp.holds(cp, '%2')")
                               .arg(candidates, QString::fromLatin1(e))))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        const QStringList byServer = q.value(0).toString().split(u',');
        QStringList byUs;
        const ServerCharset charset(QString::fromLatin1(e));
        for (const QString& cp : candidates.split(u',')) {
            const char32_t u = cp.toUInt();
            bool found = false;
            charset.firstUnholdable(U(u), &found);
            if (!found) byUs << cp;
        }
        const auto missing = [](const QStringList& from, const QStringList& in) {
            const QSet<QString> other(in.begin(), in.end());
            QStringList out;
            for (const QString& cp : from)
                if (!other.contains(cp)) out << QStringLiteral("U+%1").arg(cp.toUInt(), 4, 16, QChar(u'0')).toUpper();
            return out.join(u' ').toStdString();
        };
        EXPECT_EQ(missing(byUs, byServer), "") << "held here, not by the server";
        EXPECT_EQ(missing(byServer, byUs), "") << "held by the server, not here";
        // ASCII without NUL and the bytes 0x80..0xFF that have a character (five of them do not on Windows).
        EXPECT_EQ(byUs.size(), QByteArray(e).startsWith("WIN") ? 250 : 255);
    }
}

}  // namespace
}  // namespace app::test
