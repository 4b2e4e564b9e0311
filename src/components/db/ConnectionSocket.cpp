/*
 * Identifies the TCP socket that belongs to a database connection and tells later whether it is
 * still the same one and still alive. FindOdbcSocket asks the server for both ends of the session,
 * turns them into Endpoints and compares them with every socket among the process's descriptors.
 * SocketOf records device and inode along with the number; StillOpen compares these again, and
 * Connected builds on that before it peeks at the stream.
 */
#include "components/db/ConnectionSocket.h"

#include "components/db/OdbcProbe.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace app {

namespace {

// An address and port in one form for IPv4 and IPv6 (IPv4 as ::ffff:a.b.c.d), so that a server
// that names an IPv4 client on a dual-stack socket still matches.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    int port = 0;
    bool operator==(const Endpoint&) const = default;
};

// Takes the port from 1 to 65535 only, so a NULL column gives no endpoint. An IPv4 address becomes
// ten zero bytes, two of 0xff and its own four bytes, already in network order.
std::optional<Endpoint> FromText(const QString& address, const QVariant& port) {
    bool ok = false;
    Endpoint e;
    e.port = port.toInt(&ok);
    if (!ok || e.port <= 0 || e.port > 65535) return std::nullopt;
    const QByteArray text = address.trimmed().toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        e.address[10] = e.address[11] = 0xff;
        std::memcpy(e.address.data() + 12, &v4, 4);
        return e;
    }
    if (inet_pton(AF_INET6, text.constData(), e.address.data()) == 1) return e;
    return std::nullopt;
}

// Yields the same form as FromText, with the port in host order, so the two compare directly.
// Other families, Unix-domain sockets among them, give none.
std::optional<Endpoint> FromSocket(const sockaddr_storage& s) {
    Endpoint e;
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        e.address[10] = e.address[11] = 0xff;
        std::memcpy(e.address.data() + 12, &a.sin_addr, 4);
        e.port = ntohs(a.sin_port);
        return e;
    }
    if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        std::memcpy(e.address.data(), &a.sin6_addr, 16);
        e.port = ntohs(a.sin6_port);
        return e;
    }
    return std::nullopt;
}

// Local and peer endpoint of a connected TCP socket.
std::optional<std::pair<Endpoint, Endpoint>> EndpointsOf(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return std::nullopt;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    // A listening or unconnected socket has no peer and drops out here.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return std::nullopt;
    const auto l = FromSocket(local), p = FromSocket(peer);
    if (!l || !p) return std::nullopt;
    return std::pair{*l, *p};
}

}  // namespace

ConnectionSocket SocketOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return {fd, st.st_dev, st.st_ino};
}

bool StillOpen(const ConnectionSocket& s) {
    if (!s.valid()) return false;
    // Without a recorded inode there is nothing to compare, so the descriptor is taken as given.
    if (s.inode == 0) return true;
    // Once closed, a number such as 12 may be handed to another file or socket; only device and
    // inode tell them apart.
    const ConnectionSocket now = SocketOf(s.fd);
    return now.valid() && now.device == s.device && now.inode == s.inode;
}

bool Connected(const ConnectionSocket& s) {
    if (!StillOpen(s)) return false;
    char byte = 0;
    // MSG_PEEK leaves the byte in place for the driver, and MSG_DONTWAIT keeps an idle connection
    // from blocking the call.
    const ssize_t n = ::recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;   // the server ended it
    // Nothing to read just now means alive; another error, such as a reset, means it has ended.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

ConnectionSocket FindOdbcSocket(const QSqlDatabase& db) {
    if (!db.isOpen() || db.driverName() != QLatin1String("QODBC") || DetectDbms(db) != Dbms::PostgreSQL) return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // NULL over a Unix-domain socket.
    if (!q.exec(QStringLiteral("SELECT host(inet_client_addr()), inet_client_port(), host(inet_server_addr()), "
                               "inet_server_port()")) ||
        !q.next())
        return {};
    const auto client = FromText(q.value(0).toString(), q.value(1));
    const auto server = FromText(q.value(2).toString(), q.value(3));
    // Ends the result before the search, so that the statement no longer occupies the connection.
    q.finish();
    if (!client || !server) return {};

    ConnectionSocket found;
    int matches = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are no numbers, and the descriptor opendir itself uses for
        // this listing.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
        const ConnectionSocket s = SocketOf(static_cast<int>(fd));
        if (!s.valid()) continue;
        const auto endpoints = EndpointsOf(s.fd);
        // The server's client end is the local end here, and its own end is the peer.
        if (endpoints && endpoints->first == *client && endpoints->second == *server) {
            found = s;
            ++matches;
        }
    }
    ::closedir(dir);
    // A TCP connection is one pair of endpoints; two sockets that match are no connection we know.
    return matches == 1 ? found : ConnectionSocket{};
}

}  // namespace app
