#pragma once
// A SQLite file as a URI, so that the open itself says whether the file may be created: mode=rwc
// creates it, rw must find it, ro only reads. The path's bytes are percent-encoded but for the
// unreserved ones, so no character of the name reads as part of the URI.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace app {

inline QString SqliteUri(const QString& file, const char* mode) {
    const QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    QByteArray uri = "file://";   // an empty authority, then the absolute path
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        }
    }
    return QString::fromLatin1(uri + "?mode=" + mode);
}

}  // namespace app
