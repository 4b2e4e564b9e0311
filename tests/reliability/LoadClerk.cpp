// One clerk of the load test: for a bounded time opens the position editor's logic on an order,
// adds a position and saves, again and again, on a connection of its own. One line per save:
//   S <order> <description> <microseconds>   saved
//   X <order> <description> <microseconds>   refused: another clerk changed the order first
//   E <order> <description> <text>           any other box
// Arguments: clerk number, order, seconds. Env: APP7316_LOAD_CS (connect string),
// APP7316_LOAD_SAVE_NOTICES (Version: compare the stored version instead of LISTEN, as the
// administrator sets SaveNotices behind a transaction pooler).
#include "HeadlessEditor.h"

#include "common/Error.h"
#include "components/positions/PositionTexts.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    const int clerk = std::atoi(argv[1]);
    const int32_t order = std::atoi(argv[2]);
    const qint64 millis = std::atoll(argv[3]) * 1000;

    using namespace app;
    try {
        const bool listen = qEnvironmentVariable("APP7316_LOAD_SAVE_NOTICES").compare(u"Version", Qt::CaseInsensitive) != 0;
        test::HeadlessEditor editor(QtConnectionFactory().Open(qEnvironmentVariable("APP7316_LOAD_CS")), listen);
        auto& [connection, state, boxes, wait, window, services] = editor;
        const QString conflict = PositionErrorText(PosCode::ChangedByOther, PositionFailure{}, PositionSettingsGiven{});
        QElapsedTimer total;
        total.start();
        for (int n = 0; total.elapsed() < millis; ++n) {
            state.SelectedOrderId = order;
            const QString description = QStringLiteral("c%1-%2").arg(clerk).arg(n);
            Form3Logic logic(state, services, window);
            logic.Form_Load();
            logic.Text2.SetText(description, true);
            logic.Text5.SetText(QStringLiteral("1"), true);
            logic.Command2_Click();
            QElapsedTimer t;
            t.start();
            logic.Command3_Click();
            const qint64 micros = t.nsecsElapsed() / 1000;
            logic.Form_Unload();
            QString line;
            if (boxes.boxes.empty())
                line = QStringLiteral("S %1 %2 %3").arg(order).arg(description).arg(micros);
            else if (boxes.boxes.front().text.endsWith(conflict))
                line = QStringLiteral("X %1 %2 %3").arg(order).arg(description).arg(micros);
            else
                line = QStringLiteral("E %1 %2 %3").arg(order).arg(description, boxes.boxes.front().text.simplified());
            boxes.boxes.clear();
            std::puts(line.toUtf8().constData());
        }
        std::fflush(stdout);
        state.Connection.reset();
        connection->Close();
    } catch (const Error& e) {
        std::fprintf(stderr, "error %d: %s\n", e.Number(), e.Description().toUtf8().constData());
        return 4;
    }
    return 0;
}
