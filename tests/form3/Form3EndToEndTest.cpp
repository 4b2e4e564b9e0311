// The editor window with its widgets and the real component, on SQLite and on PostgreSQL:
// what one editor stores, the next one for the same order lists.
#include "support/Form3Support.h"

#include "forms/Form3/Form3View.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>

namespace app::test {
namespace {

// The cells as displayed, in the order of the first six columns; Edit fills them by position, so
// the order of the fields must match.
struct Row { QString recordId, description, partNumber, unit, quantity, price; };

class Form3EndToEnd : public ::testing::TestWithParam<Dbms> {
protected:
    // The form works on a connection of its own to the test database, while db stays available to
    // look at the stored rows directly.
    void SetUp() override {
        db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
        SeedReferenceRows(*db);
        connection = QtConnectionFactory().Open(db->connectString());
        state.Connection = connection;
        services.createAdditionalPositions = [this] {
            return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
        };
    }
    // The shared state lets go of the connection before it is closed. The check covers a SetUp
    // that ended before there was one.
    void TearDown() override {
        state.Connection.reset();
        if (connection) connection->Close();
    }

    // One opening of the editor as the window chain does it; `drive` acts on the shown dialog,
    // then the close box is pressed. Returns the rows the dialog listed when it opened.
    std::vector<Row> Edit(const std::function<void(QDialog&)>& drive) {
        // Set anew for each opening, because unloading the window resets the order id to 0, as
        // checked at the end.
        state.SelectedCompanyId = kCompany;
        state.SelectedOrderId = kOrder;
        std::vector<Row> listed;
        std::unique_ptr<ModalWindow> w = MakeForm3Window(state, services, nullptr);
        w->Load();
        // Has to be queued before ShowModal, which blocks until the dialog ends. The timer fires
        // inside its event loop, while the locals captured by reference are still alive.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg) { ADD_FAILURE() << "no modal editor"; return; }
            QAbstractItemModel* m = dlg->findChild<QTreeView*>("ListView1")->model();
            for (int r = 0; r < m->rowCount(); ++r) {
                auto cell = [&](int c) { return m->index(r, c).data().toString(); };
                listed.push_back({cell(0), cell(1), cell(2), cell(3), cell(4), cell(5)});
            }
            // Runs after the rows were read, so the returned list shows the state at opening even
            // if rows are added or deleted here.
            drive(*dlg);
            dlg->close();
            // If the dialog refuses to close, reject ends it anyway; otherwise ShowModal would not
            // return and the test would hang.
            if (dlg->isVisible()) { ADD_FAILURE() << "editor did not close"; dlg->reject(); }
        });
        w->ShowModal();
        w->Unload();
        EXPECT_EQ(state.SelectedOrderId, 0);
        return listed;
    }

    // Sends real key events, so the handlers of the box run as for a clerk. The old text is
    // selected and deleted first, or the new one would be added to it.
    static void Type(QDialog& d, const char* box, const QString& text) {
        auto* e = d.findChild<QLineEdit*>(box);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    static void Click(QDialog& d, const char* button) { QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton); }
    static void ClickRow(QDialog& d, int row) {
        auto* tree = d.findChild<QTreeView*>("ListView1");
        // visualRect gives coordinates of the viewport, so the click has to go there and not to
        // the tree itself.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->model()->index(row, 1)).center());
    }
    static QStringList Descriptions(const std::vector<Row>& rows) {
        QStringList out;
        for (const Row& r : rows) out << r.description;
        return out;
    }

    std::unique_ptr<TestDb> db;
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor wait;
    // Built from boxes and wait, so it must be declared after them.
    FormServices services{boxes, wait};
    std::shared_ptr<QtDbConnection> connection;
};

TEST_P(Form3EndToEnd, StoredPositionsComeBackDeletedOnesStayGone) {
    // The numbers are typed and expected with a decimal point.
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    // First opening: add two positions from the fields and save.
    const auto first = Edit([&](QDialog& d) {
        Type(d, "Text3", "S-100");
        d.findChild<QComboBox*>("Combo2")->setCurrentIndex(2);   // Schraube, 7
        Type(d, "Text2", "Schraube M8");
        Type(d, "Text4", "Stk");
        Type(d, "Text5", "12.5");
        Type(d, "Text6", "0.35");
        d.findChild<QComboBox*>("Combo1")->setCurrentIndex(1);   // Beton, 100
        Click(d, "Command2");
        Type(d, "Text2", "Montage");
        Type(d, "Text4", "h");
        Type(d, "Text5", "3");
        Type(d, "Text6", "55");
        Click(d, "Command2");
        Click(d, "Command3");
    });
    // The list was read before anything was added, so the first opening shows an empty order.
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();

    // Second opening lists both with their values; delete the first answering Ja.
    const auto second = Edit([&](QDialog& d) {
        ClickRow(d, 0);
        EXPECT_EQ(d.findChild<QComboBox*>("Combo2")->currentText(), "Schraube");
        EXPECT_EQ(d.findChild<QComboBox*>("Combo1")->currentText(), "Beton");
        // Queued before the click, because the question is asked while the click is still being
        // handled.
        boxes.Answer(MsgResult::Yes);
        Click(d, "Command1");
    });
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].description, "Schraube M8");
    EXPECT_EQ(second[0].partNumber, "S-100");
    EXPECT_EQ(second[0].unit, "Stk");
    EXPECT_EQ(second[0].quantity, "12.5");
    EXPECT_EQ(second[0].price, "0.35");
    EXPECT_EQ(second[1].description, "Montage");
    EXPECT_EQ(second[1].quantity, "3");
    EXPECT_EQ(second[1].price, "55");
    // An id above 0 shows that the row came from the database.
    EXPECT_GT(second[0].recordId.toInt(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);   // the delete question; the delete is stored by itself
    EXPECT_EQ(boxes.boxes[0].title, "Position löschen?");
    // Emptied so that the count after the third opening covers only its own question.
    boxes.boxes.clear();

    // Third opening: the deleted one is gone; "Alles löschen" answered Nein keeps everything.
    const auto third = Edit([&](QDialog& d) {
        boxes.Answer(MsgResult::No);
        Click(d, "Command4");
        EXPECT_EQ(d.findChild<QTreeView*>("ListView1")->model()->rowCount(), 1);
    });
    EXPECT_EQ(Descriptions(third), QStringList({"Montage"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Alles löschen");

    // Opens and closes without doing anything, to see in the database's own rows that the refused
    // question deleted nothing.
    const auto fourth = Edit([](QDialog&) {});
    EXPECT_EQ(Descriptions(fourth), QStringList({"Montage"}));
    // Asks the table directly, past the form, so a row that is merely hidden from the list would
    // be noticed.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 815").toInt(), 1);
}

// Runs the whole sequence once for each database, with the database's name in the test name.
INSTANTIATE_TEST_SUITE_P(Databases, Form3EndToEnd, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& p) { return DbmsName(p.param).toStdString(); });

}  // namespace
}  // namespace app::test
