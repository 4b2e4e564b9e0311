// The start-up floors: a Qt program that only shows a bare window with the company window's
// title, and one that runs the company query through sqlite3 into a minimal model in a QTreeView.
//   bench_startup_floor bare
//   bench_startup_floor query FILE
#include "Floor.h"

#include <QApplication>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "query") == 0 && argc < 3)) {
        std::fprintf(stderr, "usage: bench_startup_floor bare | query FILE\n");
        return 2;
    }
    const bool query = std::strcmp(argv[1], "query") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Auswahl - Mandant"));
    window.resize(326, 271);
    floorapi::TextModel model(2);
    if (query) {
        auto* tree = new QTreeView(&window);
        tree->setRootIsDecorated(false);
        tree->setUniformRowHeights(true);
        tree->setModel(&model);
        tree->setGeometry(20, 28, 285, 189);
        auto db = floorapi::OpenSqlite(argv[2]);
        model.Reset(floorapi::QueryTextRows(*db, "SELECT CompCompId, CompDescription1 FROM Company ORDER BY CompCompId", 2));
    }
    window.show();
    return QApplication::exec();
}
