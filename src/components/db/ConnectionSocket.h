#pragma once
// The TCP socket under a database connection, for the answer watch: it shuts the socket of a
// server that keeps the connection open but never answers. Found only where that is certain.
#include <sys/types.h>

class QSqlDatabase;

namespace app {

struct ConnectionSocket {
    int fd = -1;
    // The socket itself (a descriptor number is reused once closed); 0: not recorded.
    dev_t device = 0;
    ino_t inode = 0;
    bool valid() const { return fd >= 0; }
};

// A descriptor as it is now (its identity recorded); none when it is no socket.
ConnectionSocket SocketOf(int fd);

// Whether the descriptor still is the socket recorded (always, when no identity was recorded).
bool StillOpen(const ConnectionSocket& s);

// Still open and not ended by the peer (no end of stream or error waiting): asked only while no
// driver call runs on it; nothing is read.
bool Connected(const ConnectionSocket& s);

// The socket of an open QODBC connection to PostgreSQL: the server names the session's client and
// server address and port, and the one TCP socket of this process with that local address and
// that peer is the connection's. None for another DBMS, a Unix-domain socket, or an address the
// server sees differently (a pooler or NAT in between): no socket is guessed.
ConnectionSocket FindOdbcSocket(const QSqlDatabase& db);

}  // namespace app
