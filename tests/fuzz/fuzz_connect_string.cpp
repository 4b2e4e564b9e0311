// The connect string with a marker password in it. The input is a text A, a U+0001 and a text B
// (neither holding the marker's '§'); the first two bytes pick how the password is written:
//   A + ';' + KEY + [blanks] '=' [blanks] + VALUE + B
// byte 1 / 4 picks the form: a spelling of Password or Pwd, another key whose name says password
// (Passwort, Kennwort, PGPASSWORD, db_pass, ...), each with the marker as VALUE, or a plain key
// (Host, Data Source, Url, ...) with a URI that holds the marker as its password; byte 1 % 4 how
// VALUE is written: plain, "...", '...' or {...}. A may leave a quote or brace open, B may break the
// string: whatever A and B are,
// - MaskPassword, HidePasswordsIn and ScrubSecrets with the string's own secrets never show the marker;
// - no error raised by parsing, KindOf, the route's keys or the ODBC form shows it;
// - when the marker's value is read whole, the scrubber hides the marker in a driver's message;
// - when the text parses, its masked form parses to the same keys and values, the values of secret
//   keys turned into "***", lone surrogates into U+FFFD (unless a value itself holds a "password=":
//   that is masked inside, and how the masked text reads is not fixed; the same for a URI).
#include "FuzzSupport.h"
#include "common/Error.h"
#include "components/db/ConnectString.h"

#include <QRegularExpression>
#include <iterator>

namespace {

const QString kCore = QStringLiteral("Geh31m");
const QString kMarker = QStringLiteral("§") + kCore + QStringLiteral("§x");

void CheckError(const app::Error& e, const QString& text, const char* where) {
    if (e.Description().contains(kCore)) fuzz::Broken(where, text, e.Description());
}

// Anything that may read as a secret pair in a text, counted generously: where there are more
// than the marker's own, the masked form need not parse the same.
int SecretPairs(const QString& text) {
    static const QRegularExpression pair(QStringLiteral(R"((passw|passphrase|pwd|kennwort|secret|pass|pw)[^=;]*=)"),
                                         QRegularExpression::CaseInsensitiveOption);
    int n = 0;
    for (auto it = pair.globalMatch(text); it.hasNext(); it.next()) ++n;
    return n;
}

// Lone surrogates become U+FFFD in a masked text.
QString Sanitized(QString s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else if (s[i].isSurrogate()) s[i] = QChar::ReplacementCharacter;
    }
    return s;
}

const char* const kPasswordKeys[] = {"Password", "PWD", "pwd", "PassWord", " Password", "Pwd "};
const char* const kOtherSecretKeys[] = {"Passwort", "Kennwort", "KENNWORT", "Pass", "Passwd", "PGPASSWORD",
                                        "sslpassword", "db_pass", "Benutzerkennwort", "Client Secret",
                                        "Jet OLEDB:Database Password", "pw"};
const char* const kPlainKeys[] = {"Host", "Data Source", "Server", "Url", "Database"};
const char* const kUris[] = {"postgresql://clerk:%1@db/auftrag", "postgres://clerk:%1@db", "mysql://u:%1@h:3306/x?a=1",
                             "https://u:%1@h/"};
const char* const kEq[] = {"=", " =", "= ", " = "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int form = (data[1] / 4) % 3;
    QString key, eq, bare;
    if (form == 0) {   // the first inputs' layout, kept for the seeds
        key = QString::fromLatin1(kPasswordKeys[data[0] % std::size(kPasswordKeys)]);
        eq = QString::fromLatin1(kEq[(data[0] / 6) % 4]);
        bare = kMarker;
    } else if (form == 1) {
        key = QString::fromLatin1(kOtherSecretKeys[data[0] % std::size(kOtherSecretKeys)]);
        eq = QString::fromLatin1(kEq[(data[1] / 12) % 4]);
        bare = kMarker;
    } else {
        key = QString::fromLatin1(kPlainKeys[data[0] % std::size(kPlainKeys)]);
        eq = QString::fromLatin1(kEq[(data[1] / 12) % 4]);
        bare = QString::fromLatin1(kUris[(data[0] / std::size(kPlainKeys)) % std::size(kUris)]).arg(kMarker);
    }
    QString value;
    switch (data[1] % 4) {
    case 0: value = bare; break;
    case 1: value = u'"' + bare + u'"'; break;
    case 2: value = u'\'' + bare + u'\''; break;
    default: value = u'{' + bare + u'}'; break;
    }
    const QString rest = fuzz::TextOf(data + 2, size - 2);
    if (rest.contains(u'§')) return 0;
    const qsizetype cut = rest.indexOf(QChar(1));
    QString a = cut < 0 ? rest : rest.left(cut);
    const QString b = cut < 0 ? QString() : rest.mid(cut + 1);
    if (!a.isEmpty() && !a.endsWith(u';')) a += u';';
    const QString text = a + key + eq + value + b;

    if (app::MaskPassword(text).contains(kCore)) fuzz::Broken("MaskPassword hides the password", text, app::MaskPassword(text));
    if (app::HidePasswordsIn(text).contains(kCore))
        fuzz::Broken("HidePasswordsIn hides the password", text, app::HidePasswordsIn(text));
    const QStringList secrets = app::SecretsOf(text);
    if (app::ScrubSecrets(text, secrets).contains(kCore))
        fuzz::Broken("ScrubSecrets hides the password", text, app::ScrubSecrets(text, secrets));

    app::ConnectString cs;
    try {
        cs = app::ParseConnectString(text);
    } catch (const app::Error& e) {
        CheckError(e, text, "a parse error does not show the password");
        return 0;
    }
    try {
        switch (app::KindOf(cs)) {
        case app::ConnectKind::SQLite: app::SqliteFileOf(cs); break;
        case app::ConnectKind::PostgreSQL: app::PostgresLoginOf(cs); break;
        case app::ConnectKind::Odbc:
        case app::ConnectKind::SqlServer: break;
        }
    } catch (const app::Error& e) {
        CheckError(e, text, "KindOf's and the route's errors do not show the password");
    }
    try {
        app::OdbcConnectString(cs);
    } catch (const app::Error& e) {
        CheckError(e, text, "the ODBC form's error does not show the password");
    }

    // The marker's value read whole: a driver may echo the password alone.
    const bool whole = cs.Get(key.trimmed()) == bare;
    const QString echo = QStringLiteral("FATAL: Anmeldung mit %1 abgelehnt").arg(kMarker);
    if (whole && app::ScrubSecrets(echo, secrets).contains(kCore))
        fuzz::Broken("the scrubber hides the password a driver echoes", text, app::ScrubSecrets(echo, secrets));

    // Only where the marker's pair is the one secret of the text, read whole: a value that
    // swallowed a pair is masked inside, which may change how it reads.
    const int uris = form == 2 ? 1 : 0;
    if (!whole || SecretPairs(Sanitized(text)) != 1 - uris || text.count(u"://") != uris) return 0;
    const QString masked = app::MaskPassword(text);
    app::ConnectString back;
    try {
        back = app::ParseConnectString(masked);
    } catch (const app::Error& e) {
        fuzz::Broken("the masked form of a valid string parses", text, masked);
    }
    if (back.keys.size() != cs.keys.size()) fuzz::Broken("masking keeps the keys", text, masked);
    for (auto it = cs.values.cbegin(); it != cs.values.cend(); ++it) {
        const QString k = Sanitized(it.key());
        if (!back.values.contains(k)) fuzz::Broken("masking keeps the keys", text, masked);
        const QString& got = back.values[k];
        if (app::IsSecretKey(it.key())) {
            if (got != QStringLiteral("***")) fuzz::Broken("a password value becomes ***", text, masked);
        } else if (it.value().contains(u"://")) {
            if (got.contains(kCore)) fuzz::Broken("a URI's password is hidden", text, masked);
        } else if (got != Sanitized(it.value())) {
            fuzz::Broken("masking keeps the other values", text, masked);
        }
    }
    return 0;
}
