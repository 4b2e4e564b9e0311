/*
 * Checks the path of a connection string from its text to the values a database driver gets.
 * ParseConnectString splits the text into keys and values, KindOf picks the route and refuses keys
 * that route does not read, and the route functions then produce a file name, a PostgreSQL login
 * or an ODBC string. A second group of functions works on raw text, malformed text included, and
 * hides passwords before it is shown. Errors are compared by number and by their full German
 * wording, and the sample password "geheim" must not turn up in them.
 */
#include "common/Error.h"
#include "components/db/ConnectString.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace app {
namespace {

using Pairs = std::vector<std::pair<QString, QString>>;

// One input with the pairs it must parse to. The whole list is compared, so a surplus, missing or
// differently ordered pair fails the case as well.
struct ParseCase {
    const char* name;
    QString text;
    Pairs expected;   // lower-cased keys, in map order
};

TEST(ConnectString, ParsesAdoSyntax) {
    // Quotes and braces count only at the start of a value: in ab"c the quote is an ordinary
    // character. Inside an enclosed value the closing character is written twice to stand for
    // itself, so {a}}b} gives a}b. Before the separator, == stands for a literal =, so a==b=c
    // splits into the key "a=b" and the value "c"; after it, = needs no doubling. A repeated key
    // takes the last value, except Provider, which keeps the first.
    const std::vector<ParseCase> cases = {
        {"plain", u"Provider=SQLite;Data Source=/tmp/a.db"_qs,
         {{u"data source"_qs, u"/tmp/a.db"_qs}, {u"provider"_qs, u"SQLite"_qs}}},
        {"keys case-insensitive, blanks trimmed", u"  PROVIDER = PostgreSQL ;  HoSt =  db.local  "_qs,
         {{u"host"_qs, u"db.local"_qs}, {u"provider"_qs, u"PostgreSQL"_qs}}},
        {"double quotes keep ; and blanks", u"Password=\" a;b \";User ID=x"_qs,
         {{u"password"_qs, u" a;b "_qs}, {u"user id"_qs, u"x"_qs}}},
        {"doubled enclosing quote", u"Password=\"a\"\"b\""_qs, {{u"password"_qs, u"a\"b"_qs}}},
        {"single quotes, doubled inside, other quote literal", u"Password='it''s \"x\"'"_qs,
         {{u"password"_qs, u"it's \"x\""_qs}}},
        {"blanks around a quoted value", u"Password =  'ab'  ;Host=h"_qs,
         {{u"host"_qs, u"h"_qs}, {u"password"_qs, u"ab"_qs}}},
        {"quote inside an unquoted value is literal", u"Pwd=ab\"c"_qs, {{u"pwd"_qs, u"ab\"c"_qs}}},
        {"braces literal, ; and = inside", u"Driver={PostgreSQL Unicode};Pwd={a;b=c}"_qs,
         {{u"driver"_qs, u"PostgreSQL Unicode"_qs}, {u"pwd"_qs, u"a;b=c"_qs}}},
        {"doubled closing brace", u"Pwd={a}}b}"_qs, {{u"pwd"_qs, u"a}b"_qs}}},
        {"== in a key is a literal =", u"a==b=c"_qs, {{u"a=b"_qs, u"c"_qs}}},
        {"= in a value needs no doubling", u"Data Source=x=y"_qs, {{u"data source"_qs, u"x=y"_qs}}},
        {"empty segments ignored", u";;Host=h;; ;Port=1;"_qs, {{u"host"_qs, u"h"_qs}, {u"port"_qs, u"1"_qs}}},
        {"duplicate: last wins", u"Host=a;host=b;HOST=c"_qs, {{u"host"_qs, u"c"_qs}}},
        {"duplicate Provider: first wins", u"Provider=SQLite;Provider=PostgreSQL"_qs,
         {{u"provider"_qs, u"SQLite"_qs}}},
        {"empty value", u"Password=;Host=h"_qs, {{u"host"_qs, u"h"_qs}, {u"password"_qs, u""_qs}}},
        {"umlauts", u"Data Source=/daten/Größe.db"_qs, {{u"data source"_qs, u"/daten/Größe.db"_qs}}},
        {"empty text", u""_qs, {}},
        {"only blanks", u"   "_qs, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectString cs;
        // The assertion matters for the rows that expect no pairs: if the parser threw there, cs
        // would still be empty and would match by accident. A throw ends the whole test, so the
        // later rows are not run.
        ASSERT_NO_THROW(cs = ParseConnectString(c.text));
        Pairs got;
        // Collects the pairs through the map's own iterators, which makes its sorted order and its
        // lower-cased keys part of the comparison.
        for (auto it = cs.values.cbegin(); it != cs.values.cend(); ++it) got.emplace_back(it.key(), it.value());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ConnectString, KeepsKeySpellingAndOrder) {
    const ConnectString cs = ParseConnectString(u"Driver={X};SERVER=a;Uid=u;server=b"_qs);
    // keys keeps the spelling and the place of the first appearance, while values is looked up
    // without regard to case. The later "server=b" therefore adds no fourth key but replaces the
    // value: the list still says SERVER in second place, and Get returns "b".
    EXPECT_EQ(cs.keys, (QStringList{u"Driver"_qs, u"SERVER"_qs, u"Uid"_qs}));
    EXPECT_EQ(cs.Get(u"Server"_qs), u"b"_qs);
    EXPECT_TRUE(cs.Has(u"UID"_qs));
    EXPECT_FALSE(cs.Has(u"pwd"_qs));
}

// A text that must not parse, and the complete message expected for it.
struct MalformedCase {
    QString text;
    QString description;
};

TEST(ConnectString, MalformedNamesThePositionButNotTheText) {
    const QString head = u"Die Verbindungszeichenfolge ist fehlerhaft: "_qs;
    // Positions count from 1 and name the character that matters. In Host=h;Password="geheim the
    // first pair takes 7 characters and Password= another 9, so the open quote is number 17. In
    // Pwd={geheim}} the two closing braces are one literal brace, which leaves the value open at
    // position 5. For a section without = the position is that of its first character that is not
    // a blank: 9 in "Host=h; geheim ;Port=1", since the blank is number 8.
    const std::vector<MalformedCase> cases = {
        {u"Host=h;Password=\"geheim"_qs, head + u"Anführungszeichen an Position 17 nicht geschlossen."_qs},
        {u"Password='geh''eim"_qs, head + u"Anführungszeichen an Position 10 nicht geschlossen."_qs},
        {u"Pwd={geheim;Host=h"_qs, head + u"Geschweifte Klammer an Position 5 nicht geschlossen."_qs},
        {u"Pwd={geheim}}"_qs, head + u"Geschweifte Klammer an Position 5 nicht geschlossen."_qs},
        {u"Password=\"geheim\"x;Host=h"_qs, head + u"Unerwartetes Zeichen an Position 18 nach dem Ende des Werts."_qs},
        {u"Pwd={geheim} x"_qs, head + u"Unerwartetes Zeichen an Position 14 nach dem Ende des Werts."_qs},
        {u"Host=h; geheim ;Port=1"_qs, head + u"Der Abschnitt ab Position 9 enthält kein Gleichheitszeichen."_qs},
        {u"geheim"_qs, head + u"Der Abschnitt ab Position 1 enthält kein Gleichheitszeichen."_qs},
        {u"Host=h;  =geheim"_qs, head + u"Vor dem Gleichheitszeichen an Position 10 steht kein Schlüssel."_qs},
        // characters outside the BMP count once
        {u"Data Source=😀;Pwd=\"x"_qs, head + u"Anführungszeichen an Position 19 nicht geschlossen."_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            ParseConnectString(c.text);
            // Reached only if nothing was thrown. ADD_FAILURE records the failure and goes on, so
            // the remaining rows are still checked.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::ConnectStringMalformed);
            EXPECT_EQ(e.Description(), c.description);
            EXPECT_FALSE(e.Description().contains(u"geheim"_qs));
        }
    }
}

TEST(ConnectString, KindOfPicksTheDriver) {
    struct Case {
        QString text;
        std::optional<ConnectKind> kind;   // nullopt: Error(ProviderUnknown)
    };
    // The provider name is compared without regard to case, and a numeric version suffix is
    // accepted: MSDASQL.1 and sqlncli11.1 are known, SQLOLEDB.x is not. Without a Provider, a
    // Driver or a DSN is enough to choose ODBC. A Data Source alone does not tell which database
    // is meant, so it is refused and not guessed to be an SQLite file.
    const std::vector<Case> cases = {
        {u"Provider=SQLite;Data Source=a.db"_qs, ConnectKind::SQLite},
        {u"provider=sqlite"_qs, ConnectKind::SQLite},
        {u"Provider=POSTGRESQL;Host=h"_qs, ConnectKind::PostgreSQL},
        {u"Provider=MSDASQL;DSN=x"_qs, ConnectKind::Odbc},
        {u"Provider=MSDASQL.1;Driver={X}"_qs, ConnectKind::Odbc},
        {u"Driver={PostgreSQL Unicode};Server=h"_qs, ConnectKind::Odbc},
        {u"DSN=Lager"_qs, ConnectKind::Odbc},
        {u"Provider=SQLOLEDB;Data Source=h"_qs, ConnectKind::SqlServer},
        {u"Provider=sqlncli11.1;Data Source=h"_qs, ConnectKind::SqlServer},
        {u"Provider=SQLOLEDB.x;Data Source=h"_qs, std::nullopt},
        {u"Provider=MSDAORA;Data Source=h"_qs, std::nullopt},
        {u"Data Source=a.db"_qs, std::nullopt},
        {u""_qs, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ConnectString cs = ParseConnectString(c.text);
        // Rows with a kind end here; the rest of the loop body is for those that must throw.
        if (c.kind) {
            EXPECT_EQ(KindOf(cs), *c.kind);
            continue;
        }
        try {
            KindOf(cs);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::ProviderUnknown);
            EXPECT_FALSE(e.Description().isEmpty());
        }
    }
    try {
        KindOf(ParseConnectString(u"Provider=Jet;Password=geheim"_qs));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The message repeats the provider as written. Because the full text is compared, this
        // also shows that the password from the same string is not in it.
        EXPECT_EQ(e.Description(), u"Der Datenbank-Provider „Jet“ wird nicht unterstützt "
                                   u"(möglich: SQLite, PostgreSQL, SQL Server, ODBC mit Driver= oder DSN=)."_qs);
    }
}

TEST(ConnectString, SqlServerAdoStringsMapKeyByKeyToOdbc) {
    struct Case {
        QString ado;
        QString odbc;   // OdbcConnectString of the mapping for the driver "FreeTDS"
    };
    // The translated keys come out in the order of the ADO string: Data Source becomes Server,
    // Initial Catalog Database, User ID UID, Password PWD, Workstation ID WSID and Application
    // Name APP. ODBC names such as UID pass through. Where two keys lead to the same ODBC key, the
    // later one counts: Server=a;Data Source=b gives a single Server=b. A Trusted_Connection or
    // Integrated Security that is switched off is dropped, because it asks for nothing.
    const std::vector<Case> cases = {
        {u"Provider=SQLOLEDB;Data Source=sql01;Initial Catalog=Auftraege;User ID=clerk;Password=geheim"_qs,
         u"Driver=FreeTDS;Server=sql01;Database=Auftraege;UID=clerk;PWD=geheim;"_qs},
        {u"Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=x;Initial Catalog=A;Data Source=sql01\\WAWI"_qs,
         u"Driver=FreeTDS;UID=sa;PWD=x;Database=A;Server=sql01\\WAWI;"_qs},
        {u"Provider=MSOLEDBSQL;Data Source=10.0.0.5,1533;Database=A;UID=u;PWD={a;b}"_qs,
         u"Driver=FreeTDS;Server=10.0.0.5,1533;Database=A;UID=u;PWD={a;b};"_qs},
        // what the UDL dialog writes besides: ADO's own options are left out, TCP/IP is ODBC's way anyway
        {u"Provider=SQLNCLI11;Integrated Security=False;Data Source=s;Initial Catalog=A;User ID=u;Password=p;"
         u"Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=KASSE2;"
         u"Use Encryption for Data=False;Tag with column collation when possible=False;Network Library=DBMSSOCN;"
         u"Application Name=Auftragsliste;Connect Timeout=15"_qs,
         u"Driver=FreeTDS;Server=s;Database=A;UID=u;PWD=p;WSID=KASSE2;APP=Auftragsliste;"_qs},
        {u"Provider=SQLNCLI;Server=a;Data Source=b;Trusted_Connection=no"_qs, u"Driver=FreeTDS;Server=b;"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ado.toStdString());
        const ConnectString ado = ParseConnectString(c.ado);
        // KindOf comes first because it also checks the keys and their values; a string it refuses
        // would throw here before any mapping is tried.
        EXPECT_EQ(KindOf(ado), ConnectKind::SqlServer);
        EXPECT_EQ(OdbcConnectString(SqlServerAsOdbc(ado, u"FreeTDS"_qs)), c.odbc);
    }
    // The driver name goes through the same quoting as any other value: one with blanks gets
    // braces, while FreeTDS above stays bare.
    EXPECT_EQ(OdbcConnectString(SqlServerAsOdbc(ParseConnectString(u"Provider=SQLOLEDB;Data Source=s"_qs),
                                                u"ODBC Driver 18 for SQL Server"_qs)),
              u"Driver={ODBC Driver 18 for SQL Server};Server=s;"_qs);
}

TEST(ConnectString, WhatCannotOpenHereIsNamedInGerman) {
    struct Case {
        QString text;
        int32_t number;
        QString description;
    };
    // The value decides for several of these keys. Integrated Security=SSPI, Use Encryption for
    // Data=True and a network library other than DBMSSOCN ask for something this route cannot do
    // and are refused, while False or DBMSSOCN are left out without an error, as the mapping test
    // above shows. A missing server has its own number, ProviderUnknown, and not NotSupported.
    const std::vector<Case> cases = {
        {u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=s;Password=geheim"_qs, ErrorNo::NotSupported,
         u"Die Windows-Anmeldung („Integrated Security“) wird hier nicht unterstützt: bitte User ID und Password "
         u"einer SQL-Server-Anmeldung angeben."_qs},
        {u"Provider=SQLNCLI11;Data Source=s;Trusted_Connection=yes"_qs, ErrorNo::NotSupported,
         u"Die Windows-Anmeldung („Trusted_Connection“) wird hier nicht unterstützt: bitte User ID und Password "
         u"einer SQL-Server-Anmeldung angeben."_qs},
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Daten\\auftrag.mdb;Jet OLEDB:Database Password=geheim"_qs,
         ErrorNo::NotSupported,
         u"Der Provider „Microsoft.Jet.OLEDB.4.0“ öffnet Access-Datenbankdateien (Jet/ACE); Datenbankdateien dieser "
         u"Art werden hier nicht unterstützt (möglich: SQLite, PostgreSQL, SQL Server, ODBC mit Driver= oder DSN=)."_qs},
        {u"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=auftrag.accdb"_qs, ErrorNo::NotSupported,
         u"Der Provider „Microsoft.ACE.OLEDB.12.0“ öffnet Access-Datenbankdateien (Jet/ACE); Datenbankdateien dieser "
         u"Art werden hier nicht unterstützt (möglich: SQLite, PostgreSQL, SQL Server, ODBC mit Driver= oder DSN=)."_qs},
        {u"Provider=SQLOLEDB;Data Source=s;Use Encryption for Data=True"_qs, ErrorNo::NotSupported,
         u"Die Verschlüsselung der Verbindung („Use Encryption for Data“) wird für SQL Server hier nicht unterstützt."_qs},
        {u"Provider=SQLOLEDB;Data Source=s;Network Library=DBNMPNTW"_qs, ErrorNo::NotSupported,
         u"Die Netzwerkbibliothek „DBNMPNTW“ wird hier nicht unterstützt (nur TCP/IP, DBMSSOCN)."_qs},
        // a misspelt key would otherwise be dropped without a word
        {u"Provider=SQLOLEDB;Data Source=s;Inital Catalog=A;Password=geheim"_qs, ErrorNo::NotSupported,
         u"Der Schlüssel „Inital Catalog“ einer SQL-Server-Verbindungszeichenfolge wird hier nicht unterstützt."_qs},
        {u"Provider=SQLOLEDB;Initial Catalog=A;Password=geheim"_qs, ErrorNo::ProviderUnknown,
         u"Die Verbindungszeichenfolge für SQL Server nennt keinen Server (Data Source=...)."_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            // KindOf alone raises all these errors, so a caller learns of them before a driver is
            // loaded or an ODBC string is built.
            KindOf(ParseConnectString(c.text));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), c.number);
            EXPECT_EQ(e.Description(), c.description);
        }
    }
}

// A key the route does not read would be dropped without a word; a misspelt or foreign password
// key then shows only as a failed login. The key is named, never its value.
TEST(ConnectString, OwnRoutesRefuseEveryKeyTheyDoNotRead) {
    // The ends of the messages for the two routes. Each expected text is the key as the user wrote
    // it followed by one of these, so a change to the keys a route reads has to be repeated here.
    const QString sqlite = u"einer SQLite-Verbindungszeichenfolge wird hier nicht unterstützt "
                           u"(möglich: Data Source, DataSource, Database)."_qs;
    const QString postgres = u"einer PostgreSQL-Verbindungszeichenfolge wird hier nicht unterstützt (möglich: Host, "
                             u"Server, Data Source, Port, Database, Initial Catalog, User ID, UID, User, Password, Pwd, "
                             u"target_session_attrs, Service, sslmode, sslrootcert)."_qs;
    struct Case {
        QString text;
        QString description;
    };
    // In Password==geheim=x the doubled = belongs to the key, which makes the key
    // "Password=geheim" and the value "x". Naming that key as it stands would show the password,
    // so the message has Password=*** in its place. An ordinary key such as "a=b" is named in
    // full.
    const std::vector<Case> cases = {
        // SQLite files have no password here
        {u"Provider=SQLite;Data Source=a.db;Password=geheim"_qs, u"Der Schlüssel „Password“ "_qs + sqlite},
        {u"Provider=SQLite;Data Source=a.db;Version=3"_qs, u"Der Schlüssel „Version“ "_qs + sqlite},
        // the provider decides: an ODBC key is foreign to SQLite
        {u"Provider=SQLite;Driver={X};Data Source=a.db"_qs, u"Der Schlüssel „Driver“ "_qs + sqlite},
        {u"Provider=PostgreSQL;Host=h;Passwort=geheim"_qs, u"Der Schlüssel „Passwort“ "_qs + postgres},
        {u"Provider=PostgreSQL;Host=h;Pasword=geheim;User ID=u"_qs, u"Der Schlüssel „Pasword“ "_qs + postgres},
        {u"provider=postgresql;HOST=h; kennwort = 'geh;eim' "_qs, u"Der Schlüssel „kennwort“ "_qs + postgres},
        {u"Provider=PostgreSQL;Host=h;target_session_attr=read-write"_qs,
         u"Der Schlüssel „target_session_attr“ "_qs + postgres},
        {u"Provider=PostgreSQL;Host=h;sslcert=/x"_qs, u"Der Schlüssel „sslcert“ "_qs + postgres},
        {u"Provider=PostgreSQL;Host=h;a==b=c"_qs, u"Der Schlüssel „a=b“ "_qs + postgres},
        // a key that holds "password=..." itself is named with the value hidden
        {u"Provider=PostgreSQL;Host=h;Password==geheim=x"_qs, u"Der Schlüssel „Password=***“ "_qs + postgres},
        {u"Provider=SQLOLEDB;Data Source=s;Kennwort=geheim"_qs,
         u"Der Schlüssel „Kennwort“ einer SQL-Server-Verbindungszeichenfolge wird hier nicht unterstützt."_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            KindOf(ParseConnectString(c.text));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::NotSupported);
            EXPECT_EQ(e.Description(), c.description);
            // Looks for "geh" and not for "geheim", because one row writes the password as
            // 'geh;eim'. That one would slip past a search for the whole word, even if it were
            // shown in full or cut at the semicolon.
            EXPECT_FALSE(e.Description().contains(u"geh"_qs));
        }
    }
}

TEST(ConnectString, EveryKeyReadTodayIsAcceptedAndOdbcKeysBelongToTheDriver) {
    // The counterpart to the refusals above: every alias the two own routes know, in mixed case
    // too. The first row ends with a second Provider, which must not change the route, since the
    // first one wins. For ODBC even a key like Frei passes, because only the driver knows which
    // keys it takes.
    const std::vector<std::pair<QString, ConnectKind>> cases = {
        {u"Provider=SQLite;Data Source=a;DataSource=b;Database=c;Provider=PostgreSQL"_qs, ConnectKind::SQLite},
        {u"Provider=PostgreSQL;Host=h;Server=s;Data Source=d;Port=1;Database=x;Initial Catalog=y;User ID=u;UID=u;"
         u"User=u;Password=p;Pwd=p"_qs,
         ConnectKind::PostgreSQL},
        {u"PROVIDER=POSTGRESQL;host=h;PORT=1;database=x;user id=u;PASSWORD=p;pwd=p"_qs, ConnectKind::PostgreSQL},
        // unixODBC and the driver judge these
        {u"Driver={PostgreSQL Unicode};Server=h;Passwort=geheim;target_session_attrs=any;Frei=1"_qs, ConnectKind::Odbc},
        {u"Provider=MSDASQL;DSN=Lager;Kennwort=geheim;Version=3"_qs, ConnectKind::Odbc},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text.toStdString());
        ConnectKind got{};
        // got starts as a valid but arbitrary kind, so a throw has to end the test here; otherwise
        // the comparison below could match by chance.
        ASSERT_NO_THROW(got = KindOf(ParseConnectString(text)));
        EXPECT_EQ(got, kind);
    }
}

TEST(ConnectString, OdbcStringBracesWhatOdbcWouldSplit) {
    struct Case {
        QString text;
        QString odbc;
    };
    // Blanks, tabs, semicolons, equals signs and braces put a value into braces, and a closing
    // brace inside is doubled: a}b{c becomes {a}}b{c}. An umlaut or a double quote needs none, and
    // an empty value stays empty. The DSN is an exception: "Lager Nord" stays bare, while the
    // database name "Alte Daten" gets braces.
    const std::vector<Case> cases = {
        {u"Provider=MSDASQL;DSN=Lager;UID=u"_qs, u"DSN=Lager;UID=u;"_qs},
        {u"DSN=Lager Nord;Database=Alte Daten"_qs, u"DSN=Lager Nord;Database={Alte Daten};"_qs},
        {u"Driver={PostgreSQL Unicode};Server=h;Pwd=\"a;b\""_qs,
         u"Driver={PostgreSQL Unicode};Server=h;Pwd={a;b};"_qs},
        {u"Driver=X;Pwd='a}b{c'"_qs, u"Driver=X;Pwd={a}}b{c};"_qs},
        {u"Driver=X;Pwd=a=b"_qs, u"Driver=X;Pwd={a=b};"_qs},
        {u"Driver=X;Pwd=\"a\tb\""_qs, u"Driver=X;Pwd={a\tb};"_qs},
        {u"Driver=X;Pwd="_qs, u"Driver=X;Pwd=;"_qs},
        {u"Driver=X;Pwd=\"ä\"\"ö\""_qs, u"Driver=X;Pwd=ä\"ö;"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(OdbcConnectString(ParseConnectString(c.text)), c.odbc);
    }
    // The braced form reads back to the same pairs.
    const ConnectString tricky = ParseConnectString(u"Driver=X;Pwd='}{;= x}}'"_qs);
    // The value is }{;= x}} and is written as {}}{;= x}}}}}: each of its three closing braces is
    // doubled and one more ends the value. If one were left single, the parser would stop there
    // and trip over the rest. Only values is compared, since this is about the contents and not
    // the spelling of the keys.
    EXPECT_EQ(ParseConnectString(OdbcConnectString(tricky)).values, tricky.values);
    // ODBC cannot carry '=' in a key.
    EXPECT_THROW(OdbcConnectString(ParseConnectString(u"Driver=X;a==b=c"_qs)), Error);
}

TEST(ConnectString, MaskPasswordHidesEveryPasswordValue) {
    struct Case {
        QString text;
        QString masked;
    };
    const std::vector<Case> cases = {
        {u"Provider=PostgreSQL;Host=h;Password=geheim;User ID=u"_qs,
         u"Provider=PostgreSQL;Host=h;Password=***;User ID=u"_qs},
        {u"Driver={X};PWD={ge;heim}"_qs, u"Driver={X};PWD=***"_qs},
        {u"pwd = 'ge''heim' ;Server=s"_qs, u"pwd = *** ;Server=s"_qs},
        {u"Password=geheim;password=\"geheim2\""_qs, u"Password=***;password=***"_qs},
        {u"Provider=SQLite;Data Source=a.db"_qs, u"Provider=SQLite;Data Source=a.db"_qs},
        {u"Password=;Host=h"_qs, u"Password=***;Host=h"_qs},
        // malformed: everything from the unreadable part on is hidden
        {u"Host=h;Password=\"geheim;Port=1"_qs, u"Host=h;Password=***"_qs},
        {u"Host=\"h;Password=geheim"_qs, u"Host=***"_qs},
        {u"Host=h;geheim;Password=x"_qs, u"Host=h;***"_qs},
        {u"Password=\"geheim\"x"_qs, u"Password=***"_qs},
        // a missing ';' lets another value swallow the password pair
        {u"Host=h;Port=5432 Password=geheim;User ID=u"_qs, u"Host=h;Port=5432 Password=***;User ID=u"_qs},
        {u"Provider=PostgreSQL pwd=geheim;Host=h"_qs, u"Provider=PostgreSQL pwd=***;Host=h"_qs},
        // every key whose name says password or secret, in any case, quoted and braced
        {u"Driver={X};Passwort=geheim;Server=s"_qs, u"Driver={X};Passwort=***;Server=s"_qs},
        {u"Driver={X};KENNWORT='ge;heim';Uid=u"_qs, u"Driver={X};KENNWORT=***;Uid=u"_qs},
        {u"DSN=x;Pass={ge}}heim};Uid=u"_qs, u"DSN=x;Pass=***;Uid=u"_qs},
        {u"DSN=x;Passwd=a;PGPASSWORD=b;sslpassword=c;db_pass=d;Benutzerkennwort=e;Client Secret=f;pw=g"_qs,
         u"DSN=x;Passwd=***;PGPASSWORD=***;sslpassword=***;db_pass=***;Benutzerkennwort=***;Client Secret=***;pw=***"_qs},
        {u"Driver={X};Jet OLEDB:Database Password=\"ge\"\"heim\""_qs, u"Driver={X};Jet OLEDB:Database Password=***"_qs},
        {u"DSN=x;Passage=1;Bypass=2;Compass=3;Pwdless=4"_qs, u"DSN=x;Passage=1;Bypass=2;Compass=3;Pwdless=***"_qs},
        // the user-info of a URI in any value
        {u"Provider=PostgreSQL;Host=postgresql://clerk:geheim@db/auftrag;Port=1"_qs,
         u"Provider=PostgreSQL;Host=postgresql://***@db/auftrag;Port=1"_qs},
        {u"Driver={X};Server=\"postgres://u:ge;heim@h\";Uid=u"_qs, u"Driver={X};Server=\"postgres://***@h\";Uid=u"_qs},
        {u"Driver={X};Url={jdbc:mysql://u:ge}}heim@h:3306/x}"_qs, u"Driver={X};Url={jdbc:mysql://***@h:3306/x}"_qs},
        {u"DSN=x;Url=https://u:p@ss/w@h/x?a=1"_qs, u"DSN=x;Url=https://***@h/x?a=1"_qs},
        {u"DSN=x;Url=https://h/x"_qs, u"DSN=x;Url=https://h/x"_qs},
        {u"DSN=x;Url=a://u:p@h b://v:q@k"_qs, u"DSN=x;Url=a://***@k"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // MaskPassword must return a result for the malformed rows as well; a parse error thrown
        // from it would fail the test here.
        EXPECT_EQ(MaskPassword(c.text), c.masked);
    }
}

TEST(ConnectString, HidePasswordsInAnyText) {
    const std::vector<std::pair<QString, QString>> cases = {
        {u"could not translate host name \"127.0.0.1 Password=Geheim3\" to address"_qs,
         u"could not translate host name \"127.0.0.1 Password=***\" to address"_qs},
        {u"Die Portnummer „5432 PASSWORD = Geheim1“ ist ungültig."_qs, u"Die Portnummer „5432 PASSWORD = ***“ ist ungültig."_qs},
        {u"x Pwd='a;b' y"_qs, u"x Pwd=*** y"_qs},
        {u"kein Kennwort hier; Passwort ist deutsch"_qs, u"kein Kennwort hier; Passwort ist deutsch"_qs},
        // A lone surrogate (found by fuzzing) made the whole text unmatchable: it becomes U+FFFD.
        {QChar(0xDFFF) + u"; Password ='geheim'"_qs, QChar(0xFFFD) + u"; Password =***"_qs},
        {u"x"_qs + QChar(0xD800) + u" Pwd=geheim"_qs, u"x"_qs + QChar(0xFFFD) + u" Pwd=***"_qs},
        // An unclosed quote made the first match end at the second password's opening quote.
        {u"id;Pwd=\"\"\"x;PWD= \"geheim\""_qs, u"id;Pwd=***\""_qs},
        {u"Kennwort = 'ge heim' abgelehnt, Passwort={a}}b} auch"_qs, u"Kennwort = *** abgelehnt, Passwort=*** auch"_qs},
        {u"PGPASSWORD=geheim psql; db.Pass=x"_qs, u"PGPASSWORD=*** psql; db.Pass=***"_qs},
        {u"bypass=1 compass=2"_qs, u"bypass=1 compass=2"_qs},
        {u"could not translate host name \"postgresql://clerk:geheim@db/x\" to address"_qs,
         u"could not translate host name \"postgresql://***@db/x\" to address"_qs},
        {u"connect postgres://u:p@ss@h;x@y failed"_qs, u"connect postgres://***@h;x@y failed"_qs},
        {u"x://@h und https://h/x"_qs, u"x://@h und https://h/x"_qs},
    };
    for (const auto& [text, hidden] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(HidePasswordsIn(text), hidden);
    }
}

TEST(ConnectString, ScrubSecretsHidesThePasswordInEveryFormADriverMayEcho) {
    struct Case {
        QString connectString;
        QString text;
        QString scrubbed;
    };
    // A driver may echo a password as its plain value or in the braced ODBC form, so ge}im has to
    // be found as {ge}}im} too. Order matters twice. With ab and abc as secrets, replacing ab
    // first would turn "abc" into "***c" and leave a letter behind. And with "word" as the secret,
    // replacing it first would make Pass***=geheim, in which no password key can be recognised any
    // more, so the text's own pairs have to be found while it is still intact.
    const std::vector<Case> cases = {
        {u"Pwd=geheim"_qs, u"login failed for geheim"_qs, u"login failed for ***"_qs},
        {u"Pwd='ge}im'"_qs, u"Pwd={ge}}im} refused"_qs, u"Pwd=*** refused"_qs},
        {u"Pwd='ge}im'"_qs, u"value {ge}}im} refused"_qs, u"value *** refused"_qs},
        // the longer secret first, so no part of it is left behind
        {u"Password=ab;Pwd=abc"_qs, u"user abc, abx"_qs, u"user ***, ***x"_qs},
        {u"Host=h"_qs, u"Password=frei in der Meldung"_qs, u"Password=*** in der Meldung"_qs},
        // malformed: no secrets, but a password pair is still hidden
        {u"Pwd=\"geheim"_qs, u"Pwd=\"geheim"_qs, u"Pwd=***"_qs},
        {u"Driver={X};Passwort=geheim"_qs, u"login failed for geheim"_qs, u"login failed for ***"_qs},
        {u"DSN=x;Kennwort='a}b'"_qs, u"value {a}}b} refused"_qs, u"value *** refused"_qs},
        // a URI's password as written and as the driver decodes it; the user name stays
        {u"Provider=PostgreSQL;Host=\"postgresql://clerk:ge%40heim@db\""_qs,
         u"clerk: ge@heim falsch, ge%40heim auch"_qs, u"clerk: *** falsch, *** auch"_qs},
        // another password inside "Password" must not break up the pair that shows this one
        {u"Pwd=word"_qs, u"Port=5432 Password=geheim"_qs, u"Port=5432 Pass***=***"_qs},
        {u"Pwd=//"_qs, u"Host=postgresql://u:geheim@h"_qs, u"Host=postgresql:***u:***@h"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // SecretsOf reads the connection string and ScrubSecrets applies the result to a different
        // text, usually a message. Unlike the masking above, a URI's user name survives here and
        // only its password goes.
        EXPECT_EQ(ScrubSecrets(c.text, SecretsOf(c.connectString)), c.scrubbed);
    }
    // An unreadable string gives an empty list and no error, so scrubbing a message about a
    // malformed string still works; only the password pairs within the text itself are then
    // hidden.
    EXPECT_EQ(SecretsOf(u"Pwd=\"geheim"_qs), QStringList());
}

TEST(ConnectString, RouteValuesComeFromTheirKeys) {
    EXPECT_EQ(SqliteFileOf(ParseConnectString(u"Provider=SQLite;DataSource=a.db"_qs)), u"a.db"_qs);
    // The name of the key decides, not its place: Data Source wins over Database although it comes
    // later in the text.
    EXPECT_EQ(SqliteFileOf(ParseConnectString(u"Provider=SQLite;Database=b.db;Data Source=a.db"_qs)), u"a.db"_qs);
    EXPECT_THROW(SqliteFileOf(ParseConnectString(u"Provider=SQLite"_qs)), Error);

    // Several aliases for the same setting appear together. Server wins over Data Source for the
    // host, so "d" is not used, and Initial Catalog, UID and Pwd fill the same fields as their
    // longer or shorter names.
    const ServerLogin login = PostgresLoginOf(
        ParseConnectString(u"Provider=PostgreSQL;Server=s;Data Source=d;Initial Catalog=c;UID=u;Pwd=p;Port=5433"_qs));
    EXPECT_EQ(login.host, u"s"_qs);
    EXPECT_EQ(login.port, 5433);
    EXPECT_EQ(login.database, u"c"_qs);
    EXPECT_EQ(login.user, u"u"_qs);
    EXPECT_EQ(login.password, u"p"_qs);
    // -1 means that no single port was given. It lies outside the valid range and so cannot be
    // mistaken for a real one.
    EXPECT_EQ(PostgresLoginOf(ParseConnectString(u"Provider=PostgreSQL;Host=h"_qs)).port, -1);
    // 0 and 65536 are the neighbours just outside the valid ports 1 to 65535, and x is no number
    // at all.
    for (const QString& port : {u"0"_qs, u"65536"_qs, u"x"_qs}) {
        SCOPED_TRACE(port.toStdString());
        EXPECT_THROW(PostgresLoginOf(ParseConnectString(u"Provider=PostgreSQL;Port="_qs + port)), Error);
    }
}

// A primary with standbys: libpq's keys reach it quoted as conninfo values, so that no value can
// add a key of its own.
TEST(ConnectString, HighAvailabilityKeysReachLibpqAsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The apostrophe and the blank in the name are deliberate hurdles: unescaped, the apostrophe
    // would end the quoted conninfo value in the middle of the path.
    const QString cert = dir.filePath(u"root's ca.crt"_qs);
    {
        // The file has to exist and be readable, because PostgresLoginOf refuses a certificate
        // path that is not; its contents may be empty. The inner block closes it before it is
        // used, and dir removes it at the end of the test.
        QFile f(cert);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString quotedCert = cert;
    // replace changes the string itself, hence the copy: cert is still needed unescaped for the
    // connection string. The expected option then reads root\'s ca.crt.
    quotedCert.replace(u"'"_qs, u"\\'"_qs);
    struct Case {
        QString text;
        QString host;
        int port;
        QStringList libpq;
    };
    // One port for all servers goes into login.port and needs no option. A list such as 5432,5433
    // does not fit into an int, so port stays -1 and the list travels as port='5432,5433', without
    // the blanks around its commas. With a Service the host may be missing altogether. The options
    // are compared as a list, so their order counts: port, target_session_attrs or service, then
    // the ssl keys.
    const std::vector<Case> cases = {
        {u"Provider=PostgreSQL;Host=a,b;Port=5432"_qs, u"a,b"_qs, 5432, {}},
        {u"Provider=PostgreSQL;Host=a, b;Port=5432,5433"_qs, u"a,b"_qs, -1, {u"port='5432,5433'"_qs}},
        {u"Provider=PostgreSQL;Server=a,b,c;Port=1, 2 ,3;TARGET_SESSION_ATTRS=read-write"_qs, u"a,b,c"_qs, -1,
         {u"port='1,2,3'"_qs, u"target_session_attrs='read-write'"_qs}},
        {u"Provider=PostgreSQL;Service=auftrag_ha;sslmode=verify-full;sslrootcert=\""_qs + cert + u"\""_qs, QString(), -1,
         {u"service='auftrag_ha'"_qs, u"sslmode='verify-full'"_qs, u"sslrootcert='"_qs + quotedCert + u"'"_qs}},
        {u"Provider=PostgreSQL;Host=h;target_session_attrs=prefer-standby;SslMode=disable"_qs, u"h"_qs, -1,
         {u"target_session_attrs='prefer-standby'"_qs, u"sslmode='disable'"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ConnectString cs = ParseConnectString(c.text);
        ASSERT_EQ(KindOf(cs), ConnectKind::PostgreSQL);
        const ServerLogin login = PostgresLoginOf(cs);
        EXPECT_EQ(login.host, c.host);
        EXPECT_EQ(login.port, c.port);
        EXPECT_EQ(login.libpqOptions, c.libpq);
    }
}

// Each refusal names the key as written, in German, and never shows a password.
TEST(ConnectString, HighAvailabilityKeysAreCheckedByName) {
    // The opening shared by all these messages; the table holds only what follows it.
    const QString lead = u"Die Verbindung zur Datenbank konnte nicht hergestellt werden: "_qs;
    // A single port serves any number of servers, otherwise there must be one for each, so 2 ports
    // for 3 servers are refused. A trailing comma counts as an empty entry, in the server list as
    // in the port list. The service name is limited to a few characters: x' host=evil would
    // otherwise read like the end of one value and the start of a host key. The semicolon in
    // sslrootcert is reported as such, before the file is looked for.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"Provider=PostgreSQL;Host=a,,b;Password=geheim"_qs, u"Die Serverliste in „Host“ enthält einen leeren Eintrag."_qs},
        {u"Provider=PostgreSQL;SERVER=a,"_qs, u"Die Serverliste in „SERVER“ enthält einen leeren Eintrag."_qs},
        {u"Provider=PostgreSQL;Host=a,b,c;Port=1,2"_qs,
         u"Es sind 2 Ports für 3 Server in „Host“ angegeben (möglich: ein Port für alle oder einer je Server)."_qs},
        {u"Provider=PostgreSQL;Host=a;Port=1,2"_qs,
         u"Es sind 2 Ports für 1 Server in „Host“ angegeben (möglich: ein Port für alle oder einer je Server)."_qs},
        {u"Provider=PostgreSQL;Host=a,b;Port=1,"_qs, u"Die Portnummer „“ ist ungültig."_qs},
        {u"Provider=PostgreSQL;Host=a;Target_Session_Attrs=readwrite"_qs,
         u"Der Wert „readwrite“ für „Target_Session_Attrs“ ist ungültig (möglich: any, read-write, read-only, primary, "
         u"standby, prefer-standby)."_qs},
        {u"Provider=PostgreSQL;Host=a;sslmode=on"_qs,
         u"Der Wert „on“ für „sslmode“ ist ungültig (möglich: disable, allow, prefer, require, verify-ca, verify-full)."_qs},
        {u"Provider=PostgreSQL;Service=a b"_qs,
         u"Der Dienstname „a b“ in „Service“ ist ungültig (erlaubt: Buchstaben, Ziffern, „_“, „.“ und „-“)."_qs},
        {u"Provider=PostgreSQL;Service=\"x' host=evil\""_qs,
         u"Der Dienstname „x' host=evil“ in „Service“ ist ungültig (erlaubt: Buchstaben, Ziffern, „_“, „.“ und „-“)."_qs},
        {u"Provider=PostgreSQL;Host=a;sslrootcert=/gibt/es/nicht.crt"_qs,
         u"Die Zertifikatsdatei „/gibt/es/nicht.crt“ aus „sslrootcert“ ist nicht lesbar oder existiert nicht."_qs},
        {u"Provider=PostgreSQL;Host=a;sslrootcert=\"/tmp;x\""_qs, u"Der Wert von „sslrootcert“ darf kein Semikolon enthalten."_qs},
    };
    for (const auto& [text, description] : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            // Called without KindOf, so these checks on the values belong to PostgresLoginOf
            // itself. They fail with DatabaseOpenFailed although no connection has been tried yet.
            PostgresLoginOf(ParseConnectString(text));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), ErrorNo::DatabaseOpenFailed);
            // Both sides are compared as std::string, which gtest prints as readable text when
            // they differ.
            EXPECT_EQ(e.Description().toStdString(), (lead + description).toStdString());
            EXPECT_FALSE(e.Description().contains(u"geheim"_qs));
        }
    }
}

}  // namespace
}  // namespace app
