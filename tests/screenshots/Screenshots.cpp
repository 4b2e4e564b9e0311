// Takes the README's pictures of the three windows: the real program (same wiring as app7316)
// on the database that the settings name, driven as a clerk would: double-click company 12,
// double-click order 815, click the first position. Meant for QT_QPA_PLATFORM=offscreen.
//   app7316_screenshots OUTDIR
#include "app/Composition.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <functional>

namespace {

QString outDir;
int failures = 0;

QWidget* visibleWindow(const std::function<bool(const QString&)>& titleMatches) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && titleMatches(w->windowTitle())) return w;
    return nullptr;
}

QWidget* windowTitled(const QString& title) {
    return visibleWindow([&](const QString& t) { return t == title; });
}

// The row of the window's list whose first column reads text, or -1.
int rowOf(QTreeView* list, const QString& text) {
    const QAbstractItemModel* m = list->model();
    for (int r = 0; m && r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString() == text) return r;
    return -1;
}

QPoint centreOfRow(QTreeView* list, int row) {
    list->scrollTo(list->model()->index(row, 0));
    return list->visualRect(list->model()->index(row, 0)).center();
}

void save(QWidget* window, const QString& file) {
    const QString path = QDir(outDir).filePath(file);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s (%s)\n", qPrintable(path), qPrintable(window->windowTitle()));
    }
}

// Runs step once find() gives a window; tries for about 20 s, then gives up and ends the program.
void when(const std::function<QWidget*()>& find, const std::function<void(QWidget*)>& step, const char* what,
          int triesLeft = 200) {
    QTimer::singleShot(100, qApp, [=] {
        if (QWidget* w = find()) {
            // One more turn of the event loop, so the window is laid out and painted.
            QTimer::singleShot(200, qApp, [=] { step(w); });
            return;
        }
        if (triesLeft > 0) return when(find, step, what, triesLeft - 1);
        std::fprintf(stderr, "no window: %s\n", what);
        ++failures;
        QApplication::exit(1);
    });
}

void doubleClickRow(QWidget* window, const QString& text) {
    auto* list = window->findChild<QTreeView*>();
    const int row = list ? rowOf(list, text) : -1;
    if (row < 0) {
        std::fprintf(stderr, "%s: no row %s\n", qPrintable(window->windowTitle()), qPrintable(text));
        ++failures;
        return;
    }
    // Queued: the double-click opens the next window modally, and this step must return first.
    QTimer::singleShot(0, qApp, [list, row] { QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centreOfRow(list, row)); });
}

void selectRow(QWidget* window, const QString& text) {
    if (auto* list = window->findChild<QTreeView*>(); list && rowOf(list, text) >= 0)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOfRow(list, rowOf(list, text)));
}

const QString kForm1 = QStringLiteral("Auswahl - Mandant");
const QString kForm2 = QStringLiteral("Auswahl - Auftragsliste");

void script() {
    when([] { return windowTitled(kForm1); },
         [](QWidget* form1) {
             selectRow(form1, QStringLiteral("12"));
             save(form1, QStringLiteral("form1-mandant.png"));
             when([] { return windowTitled(kForm2); },
                  [](QWidget* form2) {
                      selectRow(form2, QStringLiteral("815"));
                      save(form2, QStringLiteral("form2-auftragsliste.png"));
                      when([] { return visibleWindow([](const QString& t) {
                               return t.startsWith(QStringLiteral("Zusätzliche Positionen für Auftrag:")); }); },
                           [](QWidget* form3) {
                               if (auto* list = form3->findChild<QTreeView*>(); list && list->model()->rowCount() > 0)
                                   QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOfRow(list, 0));
                               save(form3, QStringLiteral("form3-positionen.png"));
                               form3->close();
                               when([] { return windowTitled(kForm1); },
                                    [](QWidget* again) { again->close(); }, "Auswahl - Mandant, again");
                           },
                           "Zusätzliche Positionen");
                      doubleClickRow(form2, QStringLiteral("815"));
                  },
                  "Auswahl - Auftragsliste");
             doubleClickRow(form1, QStringLiteral("12"));
         },
         "Auswahl - Mandant");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: app7316_screenshots OUTDIR\n", stderr);
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    static char name[] = "app7316";
    static int qtArgc = 1;
    static char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    QLocale::setDefault(QLocale::system());
    script();
    const int code = app::RunApplication();
    return failures ? 1 : code;
}
