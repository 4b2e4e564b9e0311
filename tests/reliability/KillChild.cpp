// The child of the kill-point test: saves, deletes one and deletes all on orders 815..817 through
// the position component, and says on stdout what each write will leave and when it is done:
//   READY                      connected
//   W <order> =<state>         a write begins; <state> is what the order holds after it
//   C <order>                  the write returned 0 (committed)
//   R <order> <code>           the write was refused (nothing changed)
// Arguments: seed, number of operations. Env: APP7316_KILL_CS (connect string, kept out of the
// command line), APP7316_KILL_AT_STEP=k (end the process with SIGKILL at write step k).
#include "ReliabilityDb.h"

#include "common/Error.h"
#include "components/db/QtDb.h"
#include "components/db/WriteTransaction.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <random>

namespace {

int killAt = 0;
int steps = 0;
void Step() {
    if (++steps == killAt) std::raise(SIGKILL);
}

void Say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const unsigned seed = static_cast<unsigned>(std::atoi(argv[1]));
    const int operations = std::atoi(argv[2]);
    killAt = qEnvironmentVariableIntValue("APP7316_KILL_AT_STEP");
    if (killAt > 0) app::SetWriteStepHookForTests(Step);

    using namespace app;
    using namespace app::test;
    try {
        QtConnectionFactory factory;
        auto conn = factory.Open(qEnvironmentVariable("APP7316_KILL_CS"));
        Say(QStringLiteral("READY"));
        std::mt19937 rng(seed);
        for (int i = 0; i < operations; ++i) {
            const int32_t order = 815 + static_cast<int32_t>(rng() % 3);
            int32_t code = 0;
            auto set = OpenSet(conn->ConnectionName(), conn->GetDbms(), order, &code);
            if (code != 0) return 3;
            const auto items = set->Positions().Items();
            const unsigned kind = rng() % 10;
            const QString tag = QStringLiteral("s%1-o%2").arg(seed).arg(i);
            QStringList after;
            if (kind < 6 || items.empty()) {   // save: one to three new, one changed
                const int news = 1 + static_cast<int>(rng() % 3);
                for (int n = 0; n < news; ++n)
                    FillNew(*set->Positions().Add(QStringLiteral("Pos%1").arg(set->Positions().Count() + 1)),
                            tag + QStringLiteral("-n%1").arg(n), n + 1);
                if (!items.empty()) {
                    const auto& p = items[rng() % items.size()];
                    p->SetDescription(tag + QStringLiteral("-c"));
                    p->SetQuantity(7);
                }
                after = SetState(*set);
                Say(QStringLiteral("W %1 =%2").arg(order).arg(after.join(u',')));
                code = set->ValidatePositions();
                if (code == 0) code = set->SavePositions();
            } else if (kind < 8) {             // delete one
                const auto& p = items[rng() % items.size()];
                for (const auto& q : items)
                    if (q != p) after << q->Description() + u':' + QString::number(q->Quantity(), 'g', 17);
                after.sort();
                Say(QStringLiteral("W %1 =%2").arg(order).arg(after.join(u',')));
                code = set->DeletePosition(p->RecordId());
            } else {                           // delete all
                Say(QStringLiteral("W %1 =").arg(order));
                code = set->DeleteAllPositions();
            }
            Say(code == 0 ? QStringLiteral("C %1").arg(order) : QStringLiteral("R %1 %2").arg(order).arg(code));
        }
        conn->Close();
    } catch (const Error& e) {
        std::fprintf(stderr, "error %d: %s\n", e.Number(), e.Description().toUtf8().constData());
        return 4;
    }
    return 0;
}
