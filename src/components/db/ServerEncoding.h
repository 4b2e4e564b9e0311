#pragma once
// Which characters a PostgreSQL database can hold, by its encoding, and how its text columns count.
// Every route of this program talks UTF-8 to the server (QPSQL and psqlODBC's Unicode driver); the
// server converts into the database's encoding and refuses, in its own words, what it cannot.
#include "components/db/DbInterfaces.h"
#include <QString>
#include <optional>

namespace app {

class ServerCharset {
public:
    // PostgreSQL's name of the encoding (server_encoding), e.g. "WIN1252"; case does not matter.
    explicit ServerCharset(const QString& encoding);
    const QString& name() const { return name_; }
    // Whether what it holds is known here. For any other encoding (EUC_JP, WIN1251, ...) nothing is
    // refused here and the server decides.
    bool known() const { return kind_ != Kind::Unknown; }
    // SQL_ASCII keeps the bytes it is sent without interpreting them, so each character comes back
    // as it was sent; a text column there counts bytes.
    bool countsBytes() const { return kind_ == Kind::Bytes; }
    // The first character of s the database cannot hold, or *found = false.
    char32_t firstUnholdable(const QString& s, bool* found) const;
    // What a text column of the database counts of s: UTF-8 bytes on SQL_ASCII, characters elsewhere.
    int columnLength(const QString& s) const;

private:
    enum class Kind { Unicode, Bytes, SingleByte, Unknown };
    QString name_;
    Kind kind_ = Kind::Unknown;
    const char16_t* upper_ = nullptr;   // SingleByte: the characters of the bytes 0x80..0xFF, 0 for none
};

// The charset of the database behind an open PostgreSQL connection (QPSQL or ODBC), learnt once for
// each time the connection was opened: on QPSQL from libpq's own report of server_encoding (no round
// trip), else by one query whose answer is kept until the connection is opened again. Nothing for
// another DBMS or a connection that is not open. Error(QueryFailed) when the query fails.
std::optional<ServerCharset> ServerCharsetOf(const QString& connectionName, Dbms dbms);

// The encoding already learnt for the connection (empty when none), for the server's own refusal.
QString KnownServerEncoding(const QString& connectionName);

// The server refused a character: SQLSTATE 22P05 (no equivalent in the database's encoding) or
// 22021 (not a character of the encoding).
bool IsCharacterRefusal(const QString& sqlState);

}  // namespace app
