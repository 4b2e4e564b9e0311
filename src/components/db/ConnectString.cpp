#include "components/db/ConnectString.h"

#include "common/Error.h"
#include "components/db/OpenFailed.h"
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace app {

namespace {

const QString kMalformed = QStringLiteral("Die Verbindungszeichenfolge ist fehlerhaft: ");

struct Segment {
    QString key;              // trimmed, '==' already turned into '='
    QString value;            // unquoted
    qsizetype valueStart = 0; // first character of the value as written (quote or brace included)
    qsizetype valueEnd = 0;   // the ';' that ends the segment, or the end of the text
};

struct Scan {
    std::vector<Segment> segments;
    bool ok = true;
    QString error;            // German description, without any text of the string
    qsizetype maskFrom = 0;   // where the part that could not be read begins (for masking)
};

// 1-based position as a person counts characters (a non-BMP character is one).
int PositionOf(const QString& text, qsizetype index) {
    return int(QStringView(text).left(index).toUcs4().size()) + 1;
}

bool IsBlank(QChar c) { return c.isSpace(); }

Scan ScanText(const QString& text) {
    Scan scan;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto fail = [&](const QString& why, qsizetype maskFrom) {
        scan.ok = false;
        scan.error = kMalformed + why;
        scan.maskFrom = maskFrom;
    };

    while (i < n) {
        const qsizetype segStart = i;
        QString key;
        while (i < n) {
            const QChar c = text[i];
            if (c == u'=') {
                if (i + 1 < n && text[i + 1] == u'=') {
                    key += u'=';
                    i += 2;
                    continue;
                }
                break;
            }
            if (c == u';') break;
            key += c;
            ++i;
        }
        key = key.trimmed();
        if (i >= n || text[i] == u';') {
            if (key.isEmpty()) {   // empty segment: ";;" or a trailing ';'
                ++i;
                continue;
            }
            qsizetype first = segStart;
            while (first < n && IsBlank(text[first])) ++first;
            fail(QStringLiteral("Der Abschnitt ab Position %1 enthält kein Gleichheitszeichen.")
                     .arg(PositionOf(text, first)),
                 segStart);
            return scan;
        }
        const qsizetype eq = i++;
        if (key.isEmpty()) {
            fail(QStringLiteral("Vor dem Gleichheitszeichen an Position %1 steht kein Schlüssel.")
                     .arg(PositionOf(text, eq)),
                 segStart);
            return scan;
        }
        while (i < n && IsBlank(text[i])) ++i;

        Segment seg;
        seg.key = key;
        seg.valueStart = i;
        if (i < n && (text[i] == u'"' || text[i] == u'\'' || text[i] == u'{')) {
            const bool brace = text[i] == u'{';
            const QChar close = brace ? QChar(u'}') : text[i];
            const qsizetype open = i++;
            bool closed = false;
            while (i < n) {
                if (text[i] == close) {
                    if (i + 1 < n && text[i + 1] == close) {
                        seg.value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                seg.value += text[i++];
            }
            if (!closed) {
                fail(brace ? QStringLiteral("Geschweifte Klammer an Position %1 nicht geschlossen.")
                                 .arg(PositionOf(text, open))
                           : QStringLiteral("Anführungszeichen an Position %1 nicht geschlossen.")
                                 .arg(PositionOf(text, open)),
                     open);
                return scan;
            }
            while (i < n && IsBlank(text[i])) ++i;
            if (i < n && text[i] != u';') {
                fail(QStringLiteral("Unerwartetes Zeichen an Position %1 nach dem Ende des Werts.")
                         .arg(PositionOf(text, i)),
                     open);
                return scan;
            }
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';') ++i;
            seg.value = text.mid(start, i - start).trimmed();
        }
        seg.valueEnd = i;
        scan.segments.push_back(std::move(seg));
        if (i < n) ++i;   // the ';'
    }
    return scan;
}

// Where the user-info of each URI in the text lies ("scheme://user:password@host"): from after
// "://" to the last '@' before the value ends, in a free text before a blank, a quote, '<', '>' or
// ';'. A '/' or '?' does not end it: a password typed into a URI unencoded stays hidden too.
struct Span {
    qsizetype start;
    qsizetype end;
};
std::vector<Span> UserInfosIn(QStringView text, bool freeText) {
    auto ends = [freeText](QChar c) {
        return freeText && (c.isSpace() || c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u';' ||
                            c == u'“' || c == u'”' || c == u'„');
    };
    std::vector<Span> found;
    for (qsizetype from = 0;;) {
        const qsizetype mark = text.indexOf(u"://", from);
        if (mark < 0) break;
        const qsizetype start = mark + 3;
        qsizetype i = start, at = -1;
        for (; i < text.size() && !ends(text[i]); ++i)
            if (text[i] == u'@') at = i;
        if (at > start) found.push_back({start, at});
        from = at > start ? at : start;
    }
    return found;
}

// The password of each URI in a value, as written and percent-decoded (what a driver may echo).
QStringList UriPasswordsIn(const QString& value) {
    QStringList passwords;
    for (const Span& s : UserInfosIn(value, false)) {
        const QString userInfo = value.mid(s.start, s.end - s.start);
        const qsizetype colon = userInfo.indexOf(u':');
        if (colon < 0 || colon + 1 == userInfo.size()) continue;
        const QString password = userInfo.mid(colon + 1);
        passwords << password;
        const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
        if (decoded != password) passwords << decoded;
    }
    return passwords;
}

// A data source name cannot hold ;{}= by the ODBC rules, only blanks, and psqlODBC looks up a
// braced name with its braces: a DSN is braced only when it could not be read otherwise.
bool NeedsBraces(const QString& lowerKey, const QString& value) {
    const bool blanksMatter = lowerKey != u"dsn";
    for (const QChar c : value) {
        if (c == u';' || c == u'{' || c == u'}' || c == u'=' || (blanksMatter && c.isSpace())) return true;
    }
    return false;
}

ConnectString Without(ConnectString cs, const QString& lowerKey) {
    cs.values.remove(lowerKey);
    cs.keys.removeIf([&](const QString& k) { return k.toLower() == lowerKey; });
    return cs;
}

// The value as OdbcConnectString writes it for that key.
QString OdbcValue(const QString& lowerKey, const QString& value) {
    ConnectString one;
    one.keys << lowerKey;
    one.values.insert(lowerKey, value);
    const QString joined = OdbcConnectString(one);   // "<key>=<value>;"
    return joined.mid(lowerKey.size() + 1, joined.size() - lowerKey.size() - 2);
}

}  // namespace

ConnectString ParseConnectString(const QString& text) {
    const Scan scan = ScanText(text);
    if (!scan.ok) throw Error(ErrorNo::ConnectStringMalformed, scan.error);
    ConnectString cs;
    for (const Segment& seg : scan.segments) {
        const QString lower = seg.key.toLower();
        const bool known = cs.values.contains(lower);
        if (!known) cs.keys << seg.key;
        // ADO takes the first Provider and the last of every other key.
        if (known && lower == u"provider") continue;
        cs.values.insert(lower, seg.value);
    }
    return cs;
}

QString OdbcConnectString(const ConnectString& cs) {
    QString out;
    for (const QString& key : cs.keys) {
        const QString lower = key.toLower();
        if (lower == u"provider") continue;
        // ODBC has no way to write '=' or ';' in a key; re-joining it would change the meaning.
        if (key.contains(u'=') || key.contains(u';'))
            throw Error(ErrorNo::ConnectStringMalformed,
                        kMalformed + QStringLiteral("Ein Schlüssel mit „=“ lässt sich an ODBC nicht weitergeben."));
        const QString value = cs.values.value(lower);
        out += key;
        out += u'=';
        if (NeedsBraces(lower, value)) {
            QString braced = value;
            braced.replace(u'}', QStringLiteral("}}"));
            out += u'{' + braced + u'}';
        } else {
            out += value;
        }
        out += u';';
    }
    return out;
}

// QODBC looks at the text it is given: with ".dsn" anywhere it puts "FILEDSN=" in front, without
// "DRIVER=" or "SERVER=" it puts "DSN=" in front. Hand it what turns into our string after that.
// File data sources cannot work at all: unixODBC's wide-character connect (which QODBC uses)
// does not read them.
QString QodbcDatabaseName(const ConnectString& cs) {
    const QString full = OdbcConnectString(cs);
    if (full.contains(u".dsn", Qt::CaseInsensitive))
        throw OpenFailed(QStringLiteral("Mit dem Qt-ODBC-Treiber darf „.dsn“ in der Verbindungszeichenfolge "
                                        "nicht vorkommen (Datei-Datenquellen werden nicht unterstützt)."));
    if (full.contains(u"DRIVER=", Qt::CaseInsensitive) || full.contains(u"SERVER=", Qt::CaseInsensitive)) return full;
    if (cs.Has(QStringLiteral("dsn"))) {
        const QString rest = OdbcConnectString(Without(cs, QStringLiteral("dsn")));
        return OdbcValue(QStringLiteral("dsn"), cs.Get(QStringLiteral("dsn"))) + u';' + rest;
    }
    throw OpenFailed(QStringLiteral("Die ODBC-Verbindungszeichenfolge nennt weder Driver= noch DSN=."));
}

bool IsSecretKey(const QString& key) {
    static const QRegularExpression names(QStringLiteral(R"(passw|passphrase|pwd|kennwort|secret|(?<![a-z])(pass|pw)\s*$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    return names.match(key).hasMatch();
}

namespace {

// The regular expressions do not match at all in a text that is not valid UTF-16, so a lone
// surrogate would let every password through: such units become U+FFFD.
QString ValidUtf16(QString s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else if (s[i].isSurrogate()) s[i] = QChar::ReplacementCharacter;
    }
    return s;
}

// HidePasswordsIn; with hidden, also what it hid: the values, and of a URI's user-info its
// password (all of it without a ':'), each split at the "***" of an earlier round.
QString Hide(const QString& text, QStringList* hidden) {
    // IsSecretKey's names with the rest of the key up to '=', then the value as written: quoted,
    // braced, or up to a ';', a blank or a quote.
    static const QRegularExpression pair(
        QStringLiteral(R"(((?:(?:passw|passphrase|pwd|kennwort|secret)[\w.:-]*|(?<![a-z])(?:pass|pw))\s*=\s*))"
                       R"(("(?:[^"]|"")*"?|'(?:[^']|'')*'?|\{(?:[^}]|\}\})*\}?|[^;\s"'“”„]*))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString mask = QStringLiteral("***");
    auto keep = [&](const QString& part) {
        if (hidden) *hidden << part.split(mask, Qt::SkipEmptyParts);
    };
    QString out = ValidUtf16(text);
    // Again until nothing changes: an unclosed quote can end a match at the opening quote of the
    // next password, whose value then follows a "***" (found by fuzzing).
    for (QString before; before != out;) {
        before = out;
        for (auto it = pair.globalMatch(out); hidden && it.hasNext();) keep(it.next().captured(2));
        out.replace(pair, QStringLiteral("\\1***"));
        const std::vector<Span> infos = UserInfosIn(out, true);
        for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
            const QString userInfo = out.mid(it->start, it->end - it->start);
            keep(userInfo.mid(userInfo.indexOf(u':') + 1));
            out.replace(it->start, it->end - it->start, mask);
        }
    }
    return out;
}

}  // namespace

QString HidePasswordsIn(const QString& text) { return Hide(text, nullptr); }

QString MaskPassword(const QString& connectString) {
    const Scan scan = ScanText(connectString);
    const QString mask = QStringLiteral("***");
    QString out;
    qsizetype copied = 0;
    auto maskUpTo = [&](qsizetype from, qsizetype to) {
        out += QStringView(connectString).mid(copied, from - copied);
        out += mask;
        copied = to;
    };
    for (const Segment& seg : scan.segments) {
        if (IsSecretKey(seg.key)) {
            // Keep the blanks between the value and the ';'.
            qsizetype end = seg.valueEnd;
            while (end > seg.valueStart && IsBlank(connectString[end - 1])) --end;
            maskUpTo(seg.valueStart, end);
            continue;
        }
        // Quotes and braces leave "://" and '@' as they are, so the text as written shows the same
        // user-info as the value.
        const QStringView written = QStringView(connectString).mid(seg.valueStart, seg.valueEnd - seg.valueStart);
        for (const Span& s : UserInfosIn(written, false)) maskUpTo(seg.valueStart + s.start, seg.valueStart + s.end);
    }
    if (scan.ok) {
        out += QStringView(connectString).mid(copied);
    } else {
        // What follows a malformed spot may hold a password that no longer parses as one.
        maskUpTo(scan.maskFrom, connectString.size());
    }
    // A password pair swallowed by another value (a ';' missing before it).
    return HidePasswordsIn(out);
}

QStringList SecretsOf(const ConnectString& cs) {
    QStringList secrets;
    for (auto it = cs.values.cbegin(); it != cs.values.cend(); ++it) {
        const QString& v = it.value();
        secrets << UriPasswordsIn(v);
        if (v.isEmpty() || !IsSecretKey(it.key())) continue;
        QString braced = v;
        braced.replace(u'}', QStringLiteral("}}"));
        secrets << v << (u'{' + braced + u'}');
    }
    return secrets;
}

QStringList SecretsOf(const QString& connectString) {
    const Scan scan = ScanText(connectString);
    if (!scan.ok) return {};
    return SecretsOf(ParseConnectString(connectString));
}

QString ScrubSecrets(QString text, QStringList secrets) {
    text = ValidUtf16(text);
    for (qsizetype i = 0, n = secrets.size(); i < n; ++i) secrets << ValidUtf16(secrets[i]);
    // What HidePasswordsIn hides goes as a secret too: replacing another secret first could break up
    // the key or the URI that shows it ("Password=" with a password "word").
    Hide(text, &secrets);
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : secrets)
        if (!s.isEmpty()) text.replace(s, QStringLiteral("***"));
    return HidePasswordsIn(text);
}

}  // namespace app
