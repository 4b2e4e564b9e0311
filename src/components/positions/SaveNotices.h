#pragma once
// Another clerk's save of the order an editor holds. On PostgreSQL each save's transaction sends a
// notice (channel possql::kOrderChannel, "company:order:version"); the editor's own connection listens
// through Qt SQL's driver, so no thread and no timer: the notice is read in the event loop. Where
// no notice can come (SQLite, a PgBouncer in transaction pooling, which keeps no session for
// LISTEN) the stored version is compared when asked.
#include "components/positions/PositionStore.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// The notice's text for a save that moved the order to version.
QString SaveNoticePayload(const OrderRef& o, qint64 version);
// The statement that sends it within a write transaction of Qt SQL: only our own numbers in its
// text, and not prepared (no named statement for a pooler to hand to another client).
QString SaveNoticeStatement(const OrderRef& o, qint64 version);
// The order and version of a notice; none for any other text.
std::optional<std::pair<OrderRef, qint64>> ParseSaveNotice(const QString& payload);

// libpq keeps a notice that arrives while our own code reads the PGconn (the native reads, a
// pipeline) in its queue, where Qt's driver never looks again: after such reads (and after every
// read and write of the store) this hands each queued notice of the connection to its watches
// (queued into the event loop, so a save's own notice is seen after the save took its new
// version), and renews a LISTEN that a connection opened again has lost.
// renewListen false: only what is here already, nothing sent (before a command: no round trip).
void DeliverQueuedSaveNotices(const QString& connectionName, bool renewListen = true);

class SaveNotices {
public:
    // What the set holds, read at each notice: whether it is loaded, its order and version (a notice
    // of that version or an older one is this set's own or past). The set outlives this.
    struct Held {
        const bool& loaded;
        const OrderRef& order;
        const std::optional<qint64>& version;
    };
    // listen false: never LISTEN (a pooler that keeps no session), compare the version instead.
    SaveNotices(const PositionStore& store, bool listen, Held held);
    ~SaveNotices();
    SaveNotices(const SaveNotices&) = delete;
    SaveNotices& operator=(const SaveNotices&) = delete;

    void watch(std::function<void()> seen);
    // Whether the stored version of the loaded order is not the one held. Listening, it answers from
    // the notices, without a round trip. A failed read answers false: the clerk's next command
    // meets the same failure and reports it.
    bool otherSaveStored();
    bool listening() const { return listening_; }

    // From the driver's signal or the queue above.
    void noticed(const QString& payload, bool ownSession);
    // The connection was opened again since it listened: LISTEN on the new session.
    void listenAgainIfLost();

private:
    bool subscribe();
    std::optional<qint64> storedVersion(const OrderRef& o) const;
    bool sessionLost() const;   // the server ended the listening session
    void unsubscribe();   // the connection's LISTEN ends with the last watch on it

    const PositionStore& store_;
    bool wantListen_;
    // SQLite, and PostgreSQL behind a pooler: no notice comes, the stored version is compared.
    // (On ODBC neither: the version check of the save itself tells.)
    bool compare_;
    bool listening_ = false;
    bool recheck_ = false;   // listening again after a reconnect: notices of the gap are gone
    std::unique_ptr<QObject> context_;   // receiver of the driver's signal; ends the connection with it
    Held held_;
    std::function<void()> seen_;
    // The highest version another clerk's notice named for the order held then.
    std::optional<std::pair<OrderRef, qint64>> noticed_;
};

}  // namespace app
