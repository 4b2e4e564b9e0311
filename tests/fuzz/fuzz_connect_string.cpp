// The connect string with a marker password in it. The input is a text A, a U+0001 and a text B
// (neither holding the marker's '§'); the first two bytes pick how the password pair is written:
//   A + ';' + <Password|PWD|pwd|...> + [blanks] '=' [blanks] + <plain|"..."|'...'|{...}> + B
// A may leave a quote or brace open, B may break the string: whatever A and B are,
// - MaskPassword and HidePasswordsIn never show the marker;
// - no error raised by parsing, KindOf or the ODBC form shows it;
// - when the text parses, its masked form parses to the same keys and values, the password
//   values turned into "***", lone surrogates into U+FFFD (unless a value itself holds a
//   "password=": that is masked inside, and how the masked text reads is not fixed).
#include "FuzzSupport.h"
#include "common/Error.h"
#include "components/db/ConnectString.h"

#include <QRegularExpression>

namespace {

const QString kCore = QStringLiteral("Geh31m");
const QString kMarker = QStringLiteral("§") + kCore + QStringLiteral("§x");

void CheckError(const app::Error& e, const QString& text, const char* where) {
    if (e.Description().contains(kCore)) fuzz::Broken(where, text, e.Description());
}

int PasswordPairs(const QString& text) {
    static const QRegularExpression pair(QStringLiteral(R"(\b(password|pwd)\s*=)"),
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const keys[] = {"Password", "PWD", "pwd", "PassWord", " Password", "Pwd "};
    const QString key = QString::fromLatin1(keys[data[0] % 6]);
    const QString eq = QStringList{"=", " =", "= ", " = "}[(data[0] / 6) % 4];
    QString value;
    switch (data[1] % 4) {
    case 0: value = kMarker; break;
    case 1: value = u'"' + kMarker + u'"'; break;
    case 2: value = u'\'' + kMarker + u'\''; break;
    default: value = u'{' + kMarker + u'}'; break;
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

    app::ConnectString cs;
    try {
        cs = app::ParseConnectString(text);
    } catch (const app::Error& e) {
        CheckError(e, text, "a parse error does not show the password");
        return 0;
    }
    try {
        app::KindOf(cs);
    } catch (const app::Error& e) {
        CheckError(e, text, "KindOf's error does not show the password");
    }
    try {
        app::OdbcConnectString(cs);
    } catch (const app::Error& e) {
        CheckError(e, text, "the ODBC form's error does not show the password");
    }

    // Only where the marker's pair is the one password pair of the text, read as a password: a value
    // that swallowed a pair is masked inside, which may change how it reads.
    if (PasswordPairs(Sanitized(text)) != 1 || (cs.Get(QStringLiteral("password")) != kMarker && cs.Get(QStringLiteral("pwd")) != kMarker))
        return 0;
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
        if (it.key() == u"password" || it.key() == u"pwd") {
            if (got != QStringLiteral("***")) fuzz::Broken("a password value becomes ***", text, masked);
        } else if (got != Sanitized(it.value())) {
            fuzz::Broken("masking keeps the other values", text, masked);
        }
    }
    return 0;
}
