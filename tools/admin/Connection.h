#pragma once
// Where app7316-admin finds and stores the connect string: the user's file, or the system-wide file
// for all clerks (set-connection --system).
#include <QString>
#include <QStringList>

namespace app {

// The options of set-connection: --system, --group NAME (or --group=NAME).
struct ConnectionTarget {
    bool system = false;
    QString group;   // empty: the group app7316
};

// Takes set-connection's options out of args (the command line after the program's name, starting
// with set-connection); what is wrong with them, or an empty text.
QString TakeConnectionOptions(QStringList& args, ConnectionTarget& target);

struct ConnectionInForce {
    QString text;
    QString path;
    bool systemWide = false;
};
// The connect string the program uses, with its file; Error(SettingsFailed) naming both places when
// neither holds one.
ConnectionInForce StoredConnection();
// "Es gilt die Benutzerdatei …" / "Es gilt die systemweite Datei …".
QString SourceLine(const ConnectionInForce& c);

// Stores an already checked connect string in the system-wide file: refused unless root; the file then
// belongs to root and the group (mode 0640). Prints where it went.
void StoreSystemConnection(const QString& text, const ConnectionTarget& target);

}  // namespace app
