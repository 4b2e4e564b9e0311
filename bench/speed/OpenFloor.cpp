// The floor of the editor's open as the clerk meets it: a window with the order in a list; a
// double-click on it runs the editor's SQL through sqlite3 (reference lists, order check, version,
// positions) into a minimal model and shows it in a QTreeView of a window of its own, sized as the
// editor's list. No App7316 code runs here.
//   bench_open_floor FILE COMPANY ORDER CLASS-SQL TYPE-SQL   (the editor's two reference queries)
#include "Floor.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void SetUpTree(QTreeView& tree) {
    tree.setRootIsDecorated(false);
    tree.setItemsExpandable(false);
    tree.setUniformRowHeights(true);
    tree.setSelectionMode(QAbstractItemView::SingleSelection);
    tree.setSelectionBehavior(QAbstractItemView::SelectRows);
    tree.setAllColumnsShowFocus(true);
    tree.header()->setStretchLastSection(false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_open_floor FILE COMPANY ORDER CLASS-SQL TYPE-SQL\n");
        return 2;
    }
    QApplication application(argc, argv);
    auto db = floorapi::OpenSqlite(argv[1]);
    floorapi::OrderState st;
    st.company = std::atoi(argv[2]);
    st.order = std::atoi(argv[3]);
    const std::string classSql = argv[4], typeSql = argv[5];

    // The order window: one row where the driver double-clicks (as on the program's order list).
    QWidget orders;
    orders.setWindowTitle(QStringLiteral("Auswahl - Auftragsliste"));
    orders.resize(400, 300);
    floorapi::TextModel orderModel(1);
    orderModel.Reset({floorapi::TextRow{QString::number(st.order), {}, {}}});
    QTreeView orderList(&orders);
    SetUpTree(orderList);
    orderList.setModel(&orderModel);
    orderList.setGeometry(0, 0, 400, 300);

    std::unique_ptr<QWidget> editor;
    floorapi::PositionModel model;
    std::vector<std::pair<QString, int32_t>> classes, types;
    QObject::connect(&orderList, &QTreeView::doubleClicked, [&] {
        if (editor) return;
        orders.hide();
        editor = std::make_unique<QWidget>();
        editor->setWindowTitle(QStringLiteral("Zusätzliche Positionen für Auftrag: %1").arg(st.order));
        editor->setFixedSize(750, 399);
        auto* tree = new QTreeView(editor.get());
        SetUpTree(*tree);
        tree->setGeometry(4, 4, 741, 205);
        floorapi::LoadReferenceLists(*db, classSql, typeSql, classes, types);
        model.Reset(floorapi::LoadPositions(*db, st));
        tree->setModel(&model);
        int column = 0;
        for (int width : {67, 187, 96, 96, 96, 96}) tree->setColumnWidth(column++, width);
        editor->show();
    });
    orders.show();
    return QApplication::exec();
}
