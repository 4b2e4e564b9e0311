#include "SaveNotices.h"

#include "components/positions/PositionSql.h"

#include "common/Error.h"

#include "components/db/NativeHandle.h"
#include "components/db/Reconnect.h"
#include <QMetaObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#if APP7316_NATIVE_DB
#include <libpq-fe.h>
#include <poll.h>
#endif
#include <map>
#include <vector>

namespace app {
namespace {

const QString kChannel = QString::fromLatin1(possql::kOrderChannel);

// The watches of each connection, for the queue that libpq kept; the connection's one LISTEN ends
// with the last watch that listens there.
std::map<QString, std::vector<SaveNotices*>>& registry() {
    static std::map<QString, std::vector<SaveNotices*>> r;
    return r;
}

bool sameOrder(const OrderRef& a, const OrderRef& b) { return a.company == b.company && a.order == b.order; }

}  // namespace

QString SaveNoticePayload(const OrderRef& o, qint64 version) {
    return QStringLiteral("%1:%2:%3").arg(o.company).arg(o.order).arg(version);
}

QString SaveNoticeStatement(const OrderRef& o, qint64 version) {
    return QStringLiteral("SELECT pg_notify('%1', '%2')").arg(kChannel, SaveNoticePayload(o, version));
}

std::optional<std::pair<OrderRef, qint64>> ParseSaveNotice(const QString& payload) {
    const QStringList parts = payload.split(QLatin1Char(':'));
    if (parts.size() != 3) return std::nullopt;
    bool ok[3] = {false, false, false};
    const qint64 company = parts[0].toLongLong(&ok[0]);
    const qint64 order = parts[1].toLongLong(&ok[1]);
    const qint64 version = parts[2].toLongLong(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || !FitsInt32(company) || !FitsInt32(order) || version < 1) return std::nullopt;
    return std::pair{OrderRef{static_cast<int32_t>(company), static_cast<int32_t>(order)}, version};
}

void DeliverQueuedSaveNotices(const QString& connectionName, bool renewListen) {
    const auto at = registry().find(connectionName);
    if (at == registry().end()) return;
    const std::vector<SaveNotices*> watches = at->second;   // a copy: a watch may end meanwhile
    // A connection opened again has lost the old session's LISTEN: listened to anew here, after a
    // read or write that found the server answering and under its bound.
    if (renewListen)
        for (SaveNotices* w : watches) w->listenAgainIfLost();
#if APP7316_NATIVE_DB
    PGconn* pg = PgConnOf(QSqlDatabase::database(connectionName, false));
    if (!pg) return;
    const int ownPid = PQbackendPID(pg);
    while (PGnotify* n = PQnotifies(pg)) {
        const bool own = n->be_pid == ownPid;
        const QString channel = QString::fromUtf8(n->relname);
        const QString payload = QString::fromUtf8(n->extra);
        PQfreemem(n);
        if (channel != kChannel) continue;
        for (SaveNotices* w : watches)
            if (w->listening()) w->noticed(payload, own);
    }
#endif
}

SaveNotices::SaveNotices(const PositionStore& store, bool listen, Held held)
    : store_(store),
      wantListen_(listen && store.dbms() == Dbms::PostgreSQL),
      compare_(store.dbms() == Dbms::SQLite || (!listen && store.dbms() == Dbms::PostgreSQL)),
      context_(std::make_unique<QObject>()),
      held_(held) {
    registry()[store_.connectionName()].push_back(this);
}

SaveNotices::~SaveNotices() {
    unsubscribe();
    auto& r = registry();
    const auto at = r.find(store_.connectionName());
    if (at == r.end()) return;
    std::erase(at->second, this);
    if (at->second.empty()) r.erase(at);
}

void SaveNotices::watch(std::function<void()> seen) {
    seen_ = std::move(seen);
    listening_ = wantListen_ && subscribe();
}

bool SaveNotices::subscribe() {
    QSqlDatabase db = QSqlDatabase::database(store_.connectionName(), false);
    QSqlDriver* driver = db.isValid() && db.isOpen() ? db.driver() : nullptr;
    if (!driver || !driver->hasFeature(QSqlDriver::EventNotifications)) return false;
    // A connection opened again has lost the LISTEN of the old session.
    if (!driver->subscribedToNotifications().contains(kChannel) && !driver->subscribeToNotification(kChannel))
        return false;
    // Connected anew every time: the driver of a connection opened again may be another object.
    context_ = std::make_unique<QObject>();
    QObject::connect(driver, &QSqlDriver::notification, context_.get(),
                     [this](const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload) {
                         if (name == kChannel) noticed(payload.toString(), source == QSqlDriver::SelfSource);
                     });
    return true;
}

void SaveNotices::unsubscribe() {
    if (!listening_) return;
    listening_ = false;
    const auto at = registry().find(store_.connectionName());
    if (at != registry().end())
        for (const SaveNotices* w : at->second)
            if (w->listening()) return;   // another editor on this connection still listens
    QSqlDatabase db = QSqlDatabase::database(store_.connectionName(), false);
    if (db.isValid() && db.isOpen() && db.driver()->subscribedToNotifications().contains(kChannel))
        db.driver()->unsubscribeFromNotification(kChannel);
}

void SaveNotices::noticed(const QString& payload, bool ownSession) {
    if (ownSession || !seen_) return;
    const auto notice = ParseSaveNotice(payload);
    if (!notice) return;
    // Judged in the event loop, after the command that read or wrote has taken its version.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, notice] {
            if (!held_.loaded || !sameOrder(held_.order, notice->first)) return;
            if (held_.version && notice->second <= *held_.version) return;   // this set's own or past
            if (noticed_ && sameOrder(noticed_->first, notice->first) && noticed_->second >= notice->second) return;
            noticed_ = notice;
            if (seen_) seen_();
        },
        Qt::QueuedConnection);
}

void SaveNotices::listenAgainIfLost() {
    if (!listening_ || !seen_) return;
    QSqlDatabase db = QSqlDatabase::database(store_.connectionName(), false);
    if (db.isValid() && db.isOpen() && db.driver()->subscribedToNotifications().contains(kChannel)) return;
    listening_ = subscribe();
    recheck_ = true;   // what was saved while no session listened: the next check reads the version
}

std::optional<qint64> SaveNotices::storedVersion(const OrderRef& o) const {
    QSqlDatabase db = QSqlDatabase::database(store_.connectionName(), false);
    if (db.driverName() != QLatin1String("QPSQL"))
        return store_.readVersion(o, QStringLiteral("Der Stand des Auftrags konnte nicht gelesen werden."));
    // Behind a transaction-pooling PgBouncer: not prepared (QPSQL's statement names would reach
    // other clients' server connections); the text holds only our own 32-bit ids.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT PvVersion FROM App7316PositionVersion WHERE PvCompanyId = %1 AND PvOrderId = %2")
                    .arg(o.company)
                    .arg(o.order))) {
        NoteStatementFailure(store_.connectionName(), q);   // a broken connection is opened again
        throw Error(ErrorNo::QueryFailed, QStringLiteral("Der Stand des Auftrags konnte nicht gelesen werden."));
    }
    std::optional<qint64> v;
    if (q.next()) v = q.value(0).toLongLong();
    q.finish();
    return v;
}

bool SaveNotices::sessionLost() const {
    // Asked of the socket alone (the server closed its end), so libpq's state and what the next
    // command meets stay as they are; no round trip.
#if APP7316_NATIVE_DB
    PGconn* pg = PgConnOf(QSqlDatabase::database(store_.connectionName(), false));
    if (!pg) return false;
    if (PQstatus(pg) != CONNECTION_OK) return true;
    pollfd p{PQsocket(pg), POLLIN | POLLRDHUP, 0};
    if (p.fd < 0) return true;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    // Without libpq nothing tells it before the command (Qt SQL's driver reports it there).
    return false;
#endif
}

bool SaveNotices::otherSaveStored() {
    if (!held_.loaded) return false;
    const OrderRef o = held_.order;
    if (listening_ && sessionLost()) {
        // Its LISTEN went with it. Nothing is opened again here: the clerk's command meets the
        // broken connection itself (and says so); after that the version is read once.
        recheck_ = true;
        return false;
    }
    if (listening_ && !recheck_) {
        // No round trip before a command: what libpq holds already, and what the driver told. A
        // LISTEN lost with a broken connection is renewed by the next read (see above).
        DeliverQueuedSaveNotices(store_.connectionName(), false);
        return noticed_ && sameOrder(noticed_->first, o) && (!held_.version || noticed_->second > *held_.version);
    }
    if (!compare_ && !recheck_) return false;
    std::optional<qint64> stored;
    try {
        store_.reading([&] { stored = storedVersion(o); });
    } catch (...) {
        return false;
    }
    recheck_ = false;
    // Remembered as if told: listening again, the answer stays until the set takes that version.
    if (stored && (!held_.version || *stored > *held_.version) &&
        !(noticed_ && sameOrder(noticed_->first, o) && noticed_->second >= *stored))
        noticed_ = std::pair{o, *stored};
    return stored != held_.version;
}

}  // namespace app
