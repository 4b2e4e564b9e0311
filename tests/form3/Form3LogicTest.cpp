// The position editor's logic without widgets: scripted boxes, a real SQLite file.
#include "support/Form3Support.h"

#include "common/Numbers.h"

#include <gtest/gtest.h>
#include <optional>

namespace app::test {
namespace {

using Component = Form3Harness::Component;

// Both delete questions append this sentence after a line break, and the tests compare the whole
// box text with it. A change in spelling, capitals or exclamation marks therefore has to be made
// here and in the window logic together.
const QString kIrreversible = QStringLiteral("ACHTUNG: Dieser Vorgang kann nicht Rückgängig gemacht werden!!");

// The list against one built from scratch from the collection's positions through their getters.
void ExpectListOfPositions(const ListViewModel& list, const PositionCollection& positions, const std::string& what) {
    // Building the comparison list through the same AddWithNumberText and AddSubItem calls formats
    // both lists under the current locale. The helper therefore needs no expected strings of its
    // own and works under whatever locale a test sets.
    ListViewModel fresh;
    std::vector<PositionPtr> items = positions.Items();
    for (const PositionPtr& p : items) {
        // The returned row index is what the five AddSubItem calls append to, so their order fixes
        // the column numbers: description is sub item 1, part number 2, unit 3, quantity 4 and
        // unit price 5.
        const int row = fresh.AddWithNumberText(p->Key(), p->RecordId());
        fresh.AddSubItem(row, p->Description());
        fresh.AddSubItem(row, p->PartNumber());
        fresh.AddSubItem(row, p->Unit());
        fresh.AddSubItem(row, p->Quantity());
        fresh.AddSubItem(row, p->UnitPrice());
    }
    // ASSERT leaves only this helper, not the calling test. It has to come before the loop,
    // because a shorter list would otherwise be read past its last row.
    ASSERT_EQ(list.Count(), fresh.Count()) << what;
    // Count() and the model's rowCount() are checked separately, since a view reads the second
    // one. They have to agree after a rebuild as well.
    ASSERT_EQ(list.rowCount(), fresh.Count()) << what;
    for (int row = 0; row < fresh.Count(); ++row) {
        EXPECT_EQ(list.Key(row), fresh.Key(row)) << what << " row " << row;
        EXPECT_EQ(list.Text(row), fresh.Text(row)) << what << " row " << row;
        // The loop runs one past the five cells filled above, so sub item 6 compares what both
        // lists return for a cell that nothing has filled.
        for (int n = 1; n <= 6; ++n) EXPECT_EQ(list.SubItem(row, n), fresh.SubItem(row, n)) << what << " row " << row << " " << n;
        // Equal cells are not enough: the tag has to be the collection's own entry for that row.
        // After a reload has replaced the position objects, a row still tagged with an old one
        // would look right here but receive later edits in the wrong object. A tag of another type
        // makes any_cast throw.
        EXPECT_EQ(std::any_cast<PositionPtr>(list.Tag(row)), items[size_t(row)]) << what << " row " << row;
    }
}

// GoogleTest builds a new fixture object for each test, so each test starts with its own seeded
// database and nothing carries over. Harnesses are locals of the test bodies and are gone before
// the fixture and its db are destroyed.
class Form3LogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = MakeSqliteDb();
        SeedReferenceRows(*db);
    }
    // A harness on the in-memory set holding three positions, loaded.
    std::unique_ptr<Form3Harness> LoadedWithThree() {
        auto h = std::make_unique<Form3Harness>(*db, Component::Fake);
        // Put takes the key and the record id; the list later shows them as the row's key "K1" and
        // its first column "27". Row order is the order of the Put calls, so K1, K2 and K3 are
        // rows 0, 1 and 2 in the tests.
        auto a = h->fake->Put("K1", 27);
        a->SetDescription("Dübel");
        a->SetPartNumber("D-8");
        a->SetUnit("Stk");
        a->SetQuantity(2.5);
        a->SetUnitPrice(0.25);
        // Class 102 is entry 2 of the product class list and type 3 is entry 1 of the type list.
        // The row click test relies on these positions; K3 below uses class 101 at entry 0 and
        // type 7 at entry 2.
        a->SetProductClass(102);
        a->SetTypeId(3);
        auto b = h->fake->Put("K2", 28);
        b->SetDescription("Kleber");
        b->SetProductClass(999);   // in no list
        b->SetTypeId(999);
        auto c = h->fake->Put("K3", 29);
        c->SetDescription("Band");
        c->SetProductClass(101);
        c->SetTypeId(7);
        // Building the positions must not count as a user's change. With the flag cleared here, a
        // test that later finds it set knows that its own steps caused it.
        h->fake->unsaved = false;
        (*h)->Form_Load();
        // The load has logged its settings and LoadPositions by now. Tests compare the call log as
        // a whole, so it has to start empty for the command under test.
        h->fake->calls.clear();
        // This is EXPECT because ASSERT expands to a plain return, which does not compile in a
        // function that returns a value.
        EXPECT_TRUE(h->boxes.boxes.empty());
        return h;
    }
    std::unique_ptr<TestDb> db;
};

// ---------------------------------------------------------------------------------------------
// Load and unload

TEST_F(Form3LogicTest, CaptionCarriesTheUntrimmedOrderId) {
    struct Case { int32_t order; const char* caption; };
    // The number keeps a place for its sign: 815 and 0 get a blank after the colon, while -7 puts
    // its minus there. Trimming the number would lose the blank in the first and third captions.
    const Case cases[] = {
        {815, "Zusätzliche Positionen für Auftrag: 815"},
        {-7, "Zusätzliche Positionen für Auftrag:-7"},
        {0, "Zusätzliche Positionen für Auftrag: 0"},
    };
    for (const Case& c : cases) {
        // The order id goes in through the constructor, so each case needs a harness of its own.
        Form3Harness h(*db, Component::Fake, kCompany, c.order);
        h->Form_Load();
        EXPECT_EQ(h.window.caption, QString::fromUtf8(c.caption)) << c.order;
    }
}

// A delete command's question box, then its "Nicht möglich" information box when the component refused.
void ExpectQuestionThenInfo(const ScriptedMessageBoxes& boxes, const QString& title, const QString& text,
                            const char* info) {
    // The size is asserted before index 0 is read. The failure ends only this helper, so the
    // calling test goes on to its next case.
    ASSERT_GE(boxes.boxes.size(), 1u);
    const RecordedBox& q = boxes.boxes[0];
    EXPECT_EQ(q.icon, MsgIcon::Question);
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_EQ(q.title, title);
    EXPECT_EQ(q.text, text);
    // A null info says that the component accepted the command or was never asked. The question
    // must then be the one and only box, so an unexpected error box fails the check too.
    if (info) {
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.boxes[1].title, "Nicht möglich");
        EXPECT_EQ(boxes.boxes[1].text, QString::fromUtf8(info));
    } else {
        EXPECT_EQ(boxes.boxes.size(), 1u);
    }
}

TEST_F(Form3LogicTest, LoadRunsTheTwoReferenceQueriesWithTheirExactTexts) {
    Form3Harness h(*db, Component::Fake);
    QStringList queries;
    // The hook has to be in place before Form_Load, since the queries run inside it. It captures
    // the local list by reference and appends the texts in the order they are run.
    h.connection->onQuery = [&](const QString& sql) { queries << sql; };
    h->Form_Load();
    // At least two are required and the first two are pinned by position. Further queries after
    // them do not fail this test.
    ASSERT_GE(queries.size(), 2);
    // The comparison is character by character, so the double blank before 12, the one after the
    // last AND of the first part and the blank inside "- 31" all belong to the expected text. SQL
    // ignores such blanks and reads that value as -31. The pieces are joined by the compiler,
    // which is why each carries its own trailing blank.
    EXPECT_EQ(queries[0],
              "SELECT PrKlProduktClass,PrKlDescription FROM ProduktKlassen WHERE PrKlCompId =  12 AND  "
              "(PrKlCalculationKey=-1 or PrKlCalculationKey=-21 or PrKlCalculationKey=-22 or PrKlCalculationKey=-23 "
              "or PrKlCalculationKey=- 31 or PrKlCalculationKey=-32 or PrKlCalculationKey=-33 or "
              "PrKlCalculationKey=-4 or PrKlCalculationKey=-5 or PrKlCalculationKey=-6) AND (PrKlDisable = 0) "
              "ORDER BY PrKlDescription");
    // The texts come from one table and the item ids from another, joined by text id. The selected
    // order, text first and id second, matches how a list entry is made up: its text and its item
    // data.
    EXPECT_EQ(queries[1],
              "SELECT CB_Texte.CBTxText, CB_Items.CBItItemId FROM CB_Texte INNER JOIN CB_Items ON "
              "CB_Texte.CBTxTextID = CB_Items.CBItTextID WHERE (CB_Items.CBItTabellenName = 'SpareParts') AND "
              "(CB_Items.CBItFeldName = 'SpPaTypeNumber') AND (CB_Texte.CBTxLanguageID = 1) ORDER BY "
              "CB_Texte.CBTxText");
}

TEST_F(Form3LogicTest, LoadFillsBothListsInQueryOrderConfiguresAndLoadsTheSet) {
    Form3Harness h(*db, Component::Fake);
    h->Form_Load();
    EXPECT_EQ(Entries(h->Combo1), kClassTexts);
    EXPECT_EQ(ItemDatas(h->Combo1), kClassIds);
    EXPECT_EQ(Entries(h->Combo2), kTypeTexts);
    EXPECT_EQ(ItemDatas(h->Combo2), kTypeIds);
    // After a complete fill the first entry is selected. That matters to the add command, which
    // reads the item data of the selected entries and fails when there is none.
    EXPECT_EQ(h->Combo1.ListIndex(), 0);
    EXPECT_EQ(h->Combo2.ListIndex(), 0);
    EXPECT_EQ(h->PositionSet, h.fake);
    // The order matters as well as the values: application, company, order and the three settings
    // reach the component before LoadPositions. A setting that arrived after the load would change
    // this log and fail the test.
    const std::vector<QString> expected{"ApplicationNumber=7316", "CompanyId=12", "OrderId=815", "Setting1=1",
                                        "Setting2=0", "Setting3=2", "LoadPositions"};
    EXPECT_EQ(h.fake->calls, expected);
    EXPECT_TRUE(h.boxes.boxes.empty());
    // The depth has to return to 0, so whatever raises it during the load is matched by a step
    // that lowers it. The refusal and error tests check the same on their paths.
    EXPECT_EQ(h.wait.depth, 0);

    // A second load of the same window starts from empty lists.
    h->Form_Load();
    EXPECT_EQ(Entries(h->Combo1), kClassTexts);
}

// An empty class list is not an error. The load goes on to the types and the positions, and the
// one visible sign is that no class is selected: index -1 instead of 0.
TEST_F(Form3LogicTest, CompanyWithoutClassesLeavesProductClassesEmptyAndLoadsTheRest) {
    Form3Harness h(*db, Component::Fake, 99);
    h.fake->Put("K1", 1);
    h->Form_Load();
    EXPECT_EQ(h->Combo1.ListCount(), 0);
    EXPECT_EQ(h->Combo1.ListIndex(), -1);
    EXPECT_EQ(Entries(h->Combo2), kTypeTexts);
    EXPECT_EQ(h->ListView1.Count(), 1);
    EXPECT_TRUE(h.boxes.boxes.empty());
}

TEST_F(Form3LogicTest, BadClassRowEndsTheLoadKeepingWhatWasFilled) {
    struct Case {
        const char* name;
        const char* row;            // a class of company 12 that breaks the read
        QStringList combo1;         // what the product class list keeps
        const char* errorText;
    };
    // SQLite sorts a null description first; a class number that is no number fails after its text went in.
    const Case cases[] = {
        {"null description", "(12, 150, NULL, -1, 0)", {}, "Unzulässige Verwendung von Null"},
        {"class number no number", "(12, 'x', 'Bohrer', -1, 0)", {"Arbeit", "Beton", "Bohrer"}, "Typen unverträglich"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, because the broken row of one case would otherwise also
        // break the load of the next.
        auto fresh = MakeSqliteDb();
        SeedReferenceRows(*fresh);
        fresh->exec(QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, "
                                   "PrKlCalculationKey, PrKlDisable) VALUES ") + c.row);
        Form3Harness h(*fresh, Component::Fake);
        h->Form_Load();
        EXPECT_EQ(h.window.caption, QStringLiteral("Zusätzliche Positionen für Auftrag: 815"));
        EXPECT_EQ(Entries(h->Combo1), c.combo1);
        // Even with three entries filled nothing is selected. The first entry is picked only once
        // the read has come to its end, which the error prevents.
        EXPECT_EQ(h->Combo1.ListIndex(), -1);
        EXPECT_EQ(h->Combo2.ListCount(), 0);
        // The load stops before the component is handed to the window, and the untouched call log
        // confirms that it was not configured either. Commands used after such a load find no
        // position set.
        EXPECT_EQ(h->PositionSet, nullptr);
        EXPECT_TRUE(h.fake->calls.empty());
        EXPECT_EQ(h->ListView1.Count(), 0);
        ASSERT_EQ(h.boxes.boxes.size(), 1u);
        const RecordedBox& box = h.boxes.boxes[0];
        EXPECT_EQ(box.icon, MsgIcon::Critical);
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        EXPECT_EQ(box.title, "Fehler");
        // The expected number is derived from the kept entries instead of being listed: an empty
        // list marks the null case, number 94, and the other case is the type mismatch, number 13.
        // A third case would need its own column for this.
        EXPECT_EQ(box.text, DetailedHead("Form_Load") + QString::fromUtf8(c.errorText) + "\r\nFehlernummer:\t" +
                                (c.combo1.isEmpty() ? "94" : "13"));
        EXPECT_EQ(h.wait.depth, 0);
    }
}

TEST_F(Form3LogicTest, RefusedLoadShowsTheComponentTextAndListsNothing) {
    Form3Harness h(*db, Component::Fake);
    h.fake->Put("K1", 1);
    // A refusal is a return code, not an error: the box is an information box with the component's
    // text for the code, not the critical one of the failed class read. The hint after the blank
    // line belongs to the load; the same refusal during a reapply is reported without it.
    h.fake->loadCode = 1002;
    h->Form_Load();
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_EQ(h.boxes.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(h.boxes.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(h.boxes.boxes[0].title, "Info");
    EXPECT_EQ(h.boxes.boxes[0].text,
              "Positionen nicht geladen! Fehlertext: Text zu Code 1002\r\n\r\n" + Form3Logic::kNotLoadedHint);
    EXPECT_EQ(h->ListView1.Count(), 0);
    EXPECT_EQ(Entries(h->Combo1), kClassTexts);
    // In contrast to a load that broke off earlier, the set stays assigned. The lists were filled
    // and the component was configured before LoadPositions refused.
    EXPECT_EQ(h->PositionSet, h.fake);
    EXPECT_EQ(h.wait.depth, 0);
}

TEST_F(Form3LogicTest, UnloadClearsTheOrderAndReleasesTheSet) {
    Form3Harness h(*db, Component::Fake);
    h->Form_Load();
    // The weak pointer watches the set without keeping it alive. The harness's own reference is
    // dropped next, so the set can expire only if the window's reference is released as well and
    // nobody else holds one.
    std::weak_ptr<FakePositionSet> set = h.fake;
    h.fake.reset();
    h->Form_Unload();
    EXPECT_EQ(h.state.SelectedOrderId, 0);
    EXPECT_EQ(h->PositionSet, nullptr);
    EXPECT_TRUE(set.expired());
    EXPECT_TRUE(h.boxes.boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// The list and the fields

TEST_F(Form3LogicTest, RebuildListsEveryPositionWithTagAndCells) {
    // The scope has to open before the positions are loaded, because the cells are formatted while
    // the list is built. Quantity 2.5 becomes "2,5" and price 0.25 becomes "0,25"; the text boxes
    // use another form, with a point.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    ASSERT_EQ(f.ListView1.Count(), 3);
    EXPECT_EQ(f.ListView1.Key(0), "K1");
    EXPECT_EQ(f.ListView1.Text(0), "27");
    EXPECT_EQ(f.ListView1.SubItem(0, 1), "Dübel");
    EXPECT_EQ(f.ListView1.SubItem(0, 2), "D-8");
    EXPECT_EQ(f.ListView1.SubItem(0, 3), "Stk");
    EXPECT_EQ(f.ListView1.SubItem(0, 4), "2,5");
    EXPECT_EQ(f.ListView1.SubItem(0, 5), "0,25");
    EXPECT_EQ(std::any_cast<PositionPtr>(f.ListView1.Tag(2)), h->fake->items[2]);
    EXPECT_EQ(f.ListView1.SelectedRow(), -1);
    // "Menge" and "Einzelpreis" read like numbers: right-aligned; the texts left.
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(f.ListView1.Columns()[size_t(column)].alignment & Qt::AlignHorizontal_Mask,
                  column >= 4 ? Qt::AlignRight : Qt::AlignLeft) << column;
}

// A collection without change stamps: every row is built from its position again.
TEST_F(Form3LogicTest, RebuildOfACollectionWithoutStampsShowsEveryChange) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    // Round 0 sets "Kleber 0" and quantity 4, round 1 sets "Kleber 1" and quantity 5. The second
    // round catches a rebuild that shows the first change and then keeps those rows as they are.
    for (int round = 0; round < 2; ++round) {
        h->fake->items[1]->SetDescription(QStringLiteral("Kleber %1").arg(round));
        h->fake->items[2]->SetQuantity(round + 4);
        f.RefreshListView();
        ExpectListOfPositions(f.ListView1, *h->fake, "round " + std::to_string(round));
        EXPECT_EQ(f.ListView1.SubItem(1, 1), QStringLiteral("Kleber %1").arg(round));
    }
    EXPECT_TRUE(h->boxes.boxes.empty());
}

TEST_F(Form3LogicTest, RebuildMakesOneModelResetAndStopsAtADuplicateKey) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    h->fake->Put("K2", 40);   // the list refuses a second row keyed K2
    h->fake->Put("K5", 41);
    int resets = 0, inserts = 0;
    // The counters are connected after the load, so they see just the one rebuild below. Both
    // lambdas count into locals of this test.
    QObject::connect(&f.ListView1, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&f.ListView1, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    f.RefreshListView();
    // One reset and no row insertions mean that a view hears of the rebuild once, not row by row.
    // This has to hold even though the rebuild ends with an error in the middle.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(inserts, 0);
    // K1, K2 and K3 go in, the second K2 is refused, and K5 behind it is never reached. The set
    // itself holds five positions at this point.
    EXPECT_EQ(f.ListView1.Count(), 3);   // the rows before the duplicate stay
    ASSERT_EQ(h->boxes.boxes.size(), 1u);
    EXPECT_EQ(h->boxes.boxes[0].text,
              DetailedHead("RefreshListView") + "Schlüssel ist nicht eindeutig in Auflistung\r\nFehlernummer:\t35602");
}

TEST_F(Form3LogicTest, RowClickFillsFieldsAndPicksMatchingEntries) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    // The number boxes use the point form without a leading zero, so 2.5 gives "2.5" and 0.25
    // gives ".25". Each step builds on the one before, because an entry that is not found leaves
    // the list where the previous row put it; the steps cannot be reordered.
    struct Step { int row; QStringList texts; int combo1; int combo2; };
    // Row 1's class and type are in no list: both lists keep the entry of the row before.
    const Step steps[] = {
        {0, {"Dübel", "D-8", "Stk", "2.5", ".25"}, 2, 1},
        {1, {"Kleber", "", "", "0", "0"}, 2, 1},
        {2, {"Band", "", "", "0", "0"}, 0, 2},
    };
    for (const Step& s : steps) {
        f.ListView1.SetSelected(s.row);
        f.ListView1_ItemClick();
        const QStringList texts{f.Text2.Text(), f.Text3.Text(), f.Text4.Text(), f.Text5.Text(), f.Text6.Text()};
        EXPECT_EQ(texts, s.texts) << s.row;
        EXPECT_EQ(f.Combo1.ListIndex(), s.combo1) << s.row;
        EXPECT_EQ(f.Combo2.ListIndex(), s.combo2) << s.row;
    }
    EXPECT_FALSE(h->fake->unsaved);   // filling the fields writes nothing back
    EXPECT_TRUE(h->boxes.boxes.empty());

    // Without a selected row the click does nothing.
    f.ListView1.SetSelected(-1);
    f.ListView1_ItemClick();
    EXPECT_EQ(f.Text2.Text(), "Band");
}

TEST_F(Form3LogicTest, LostFocusWritesTheSelectedPositionAndItsCell) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    // The handle is taken before the edits, so the checks read the object that was in the set when
    // the row was selected, not one that might have replaced it.
    const auto pos = h->fake->items[1];
    f.ListView1.SetSelected(1);
    f.Text2.SetText("Neu", true);
    f.Text3.SetText("T-1", true);
    f.Text4.SetText("m", true);
    f.Text5.SetText("12,5", true);   // the comma ends the number; the cell keeps the text
    f.Text6.SetText("3.75", true);
    f.Combo1.SetListIndex(1, true);
    f.Combo2.SetListIndex(2, true);
    // Each handler writes its own field to the position behind the selected row and the text
    // fields also update their cell. The handlers are called by hand because there are no widgets
    // to send focus events.
    f.Text2_LostFocus();
    f.Text3_LostFocus();
    f.Text4_LostFocus();
    f.Text5_LostFocus();
    f.Text6_LostFocus();
    f.Combo1_LostFocus();
    f.Combo2_LostFocus();
    EXPECT_EQ(pos->Description(), "Neu");
    EXPECT_EQ(pos->PartNumber(), "T-1");
    EXPECT_EQ(pos->Unit(), "m");
    EXPECT_EQ(pos->Quantity(), 12.0);
    EXPECT_EQ(pos->UnitPrice(), 3.75);
    // Entry 1 of the class list carries class 100 and entry 2 of the type list carries type 7. The
    // position stores the item data, not the index.
    EXPECT_EQ(pos->ProductClass(), 100);
    EXPECT_EQ(pos->TypeId(), 7);
    const QStringList cells{f.ListView1.SubItem(1, 1), f.ListView1.SubItem(1, 2), f.ListView1.SubItem(1, 3),
                            f.ListView1.SubItem(1, 4), f.ListView1.SubItem(1, 5)};
    // The cells take over the text of the box as it stands, even where the stored number differs:
    // "12,5" is shown while the position holds 12. The next rebuild formats the stored number
    // again.
    EXPECT_EQ(cells, QStringList({"Neu", "T-1", "m", "12,5", "3.75"}));
    EXPECT_EQ(f.Text5.Text(), "12,5");
    EXPECT_EQ(f.ListView1.SubItem(0, 1), "Dübel");
    EXPECT_TRUE(h->boxes.boxes.empty());
}

// Text typed with no row selected is meant for a new position, so leaving a box must neither touch
// a position nor clear the box. The add command reads the fields later.
TEST_F(Form3LogicTest, LostFocusWithoutSelectedRowWritesNothing) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    f.Text2.SetText("Neu", true);
    f.Text5.SetText("9", true);
    f.Text2_LostFocus();
    f.Text5_LostFocus();
    f.Combo1_LostFocus();
    EXPECT_FALSE(h->fake->unsaved);
    EXPECT_EQ(f.ListView1.SubItem(0, 1), "Dübel");
    EXPECT_EQ(f.Text2.Text(), "Neu");
    EXPECT_TRUE(h->boxes.boxes.empty());
}

TEST_F(Form3LogicTest, LeavingAnEmptyDropDownReportsAndChangesNothing) {
    Form3Harness h(*db, Component::Fake, 99);   // company 99 has no product classes
    h.fake->Put("K1", 1)->SetProductClass(5);
    h->Form_Load();
    h->ListView1.SetSelected(0);
    h->ListView1_ItemClick();
    EXPECT_EQ(h->Combo1.ListIndex(), -1);
    // Leaving the list reads the item data of the selected entry, and index -1 has none, which
    // raises error 381. The read comes before the write, so the position keeps class 5. The box
    // text is checked at its start and end only; what stands between is not pinned.
    h->Combo1_LostFocus();
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_TRUE(h.boxes.boxes[0].text.startsWith(DetailedHead("Combo1_LostFocus"))) << h.boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(h.boxes.boxes[0].text.endsWith("\tUngültiger Eigenschaftenarray-Index\r\nFehlernummer:\t381"));
    EXPECT_EQ(h.fake->items[0]->ProductClass(), 5);
}

// What a typed character becomes: itself, the point (the locale's decimal separator), or 0.
TEST_F(Form3LogicTest, KeyFilterUnderGermanAndEnglishLocales) {
    struct Case { const char* locale; const char* text; char key; int result; };
    // The result is the character that reaches the box, with 0 meaning discarded. "12" and a
    // German comma give a point, so the box would read "12."; with an empty box there is no digit
    // before it and the comma is dropped. In "1E3" a point could not follow the exponent, so the
    // comma is dropped there too. Of the control codes only 8 passes.
    const Case cases[] = {
        // ".5" as a row click writes it can be continued; a second point never passes
        {"de_DE", ".5", '5', '5'},  {"de_DE", "12.5", '.', 0},  {"de_DE", "1.2", '.', 0},
        // digits, backspace and the point only
        {"de_DE", "", '1', '1'},    {"de_DE", "12", '5', '5'},  {"de_DE", "", '.', 0},
        {"de_DE", "12", '.', '.'},  {"de_DE", "12", 'a', 0},    {"de_DE", "12", ' ', 0},
        {"de_DE", "12", '-', 0},    {"de_DE", "", 8, 8},        {"de_DE", "x", 8, 8},
        {"de_DE", "12", 13, 0},     {"de_DE", "12", 3, 0},      {"de_DE", "12", 22, 0},
        // the German decimal comma is the point where a point could stand, and only there
        {"de_DE", "12", ',', '.'},  {"de_DE", "", ',', 0},      {"de_DE", "12.5", ',', 0},
        {"de_DE", ".5", ',', 0},    {"de_DE", "1E3", ',', 0},   {"fr_FR", "3", ',', '.'},
        // where the point is the decimal separator, the comma (a grouping mark) stays discarded
        {"en_US", "", '7', '7'},    {"en_US", "1", '.', '.'},   {"en_US", "1.", '5', '5'},
        {"en_US", "1.5", '.', 0},   {"en_US", "", '.', 0},      {"en_US", "1", ',', 0},
        {"en_US", "12.5", 8, 8},    {"de_CH", "1", ',', 0},     {"de_CH", "1", '.', '.'},
    };
    for (const Case& c : cases) {
        // The locale is set before the window is built and stays until the end of the case, so
        // load and key handling see the same one. The scope is declared before the harness and
        // therefore outlives it.
        LocaleScope scope{QLocale(QString::fromLatin1(c.locale))};
        auto h = LoadedWithThree();
        for (TextBoxState* box : {&(*h)->Text5, &(*h)->Text6}) {
            box->SetText(QString::fromLatin1(c.text), true);
            // The handler takes the code by reference and changes it in place. Both boxes start
            // from the case's own value, otherwise the second would receive the first one's
            // result.
            int key = c.key;
            if (box == &(*h)->Text5) (*h)->Text5_KeyPress(key);
            else (*h)->Text6_KeyPress(key);
            EXPECT_EQ(key, c.result) << c.locale << " '" << c.text << "' + " << int(c.key);
        }
        EXPECT_TRUE(h->boxes.boxes.empty());
    }
}

// A pasted or dropped number is read in the user's locale and goes into the box in point form;
// text that reads two ways or not at all is refused, and the hint says why.
TEST_F(Form3LogicTest, PastedNumbersAreReadInTheUsersLocale) {
    struct Case { const char* locale; const char* pasted; const char* inserted; const char* hint; };
    // Under German rules "1.250" can be 1250 with a grouping point or 1.25 with a decimal point,
    // so it is refused. "2.5" has one reading, because one digit cannot be a group, and "1.234,5"
    // is settled by its comma. In en_US the comma only groups: "1,250" is 1250, while "12,5" has
    // no valid grouping and is no number. The overlong case shows tabs turned to blanks and the
    // quote cut with an ellipsis.
    const Case cases[] = {
        {"de_DE", "12,5", "12.5", nullptr},
        {"de_DE", "1.234,5", "1234.5", nullptr},
        {"de_DE", "2.5", "2.5", nullptr},
        {"de_DE", "-3", "-3", nullptr},
        {"de_DE", "12,5\n", "12.5", nullptr},   // a cell copied from a spreadsheet
        {"de_DE", "  ", "", nullptr},
        {"de_DE", "1.250", nullptr, "Nicht übernommen: „1.250“ ist mehrdeutig: 1250 oder 1,250.\n"
                                    "Nur eine Zahl wird übernommen, z. B. 12,5, 1.234,5 oder -3."},
        {"de_DE", "3 Stk", nullptr, "Nicht übernommen: „3 Stk“ ist keine Zahl.\n"
                                    "Nur eine Zahl wird übernommen, z. B. 12,5, 1.234,5 oder -3."},
        {"de_DE", "Teil\tBezeichnung\tEinheit\tMenge mit sehr viel Text danach", nullptr,
         "Nicht übernommen: „Teil Bezeichnung Einheit Menge mit sehr…“ ist keine Zahl.\n"
         "Nur eine Zahl wird übernommen, z. B. 12,5, 1.234,5 oder -3."},
        {"en_US", "1,250", "1250", nullptr},
        {"en_US", "12,5", nullptr, "Nicht übernommen: „12,5“ ist keine Zahl.\n"
                                   "Nur eine Zahl wird übernommen, z. B. 12.5, 1,234.5 oder -3."},
    };
    for (const Case& c : cases) {
        LocaleScope scope{QLocale(QString::fromLatin1(c.locale))};
        auto h = LoadedWithThree();
        for (TextBoxState* box : {&(*h)->Text5, &(*h)->Text6}) {
            // The converter must be set before it is called below, so a missing one ends the test
            // here.
            ASSERT_TRUE(box->convertsInsertedText);
            EXPECT_TRUE(box->keypadDecimalTypesPoint);
            QString text = QString::fromUtf8(c.pasted);
            QString hint;
            // The call rewrites text on success and fills hint on refusal, both by reference. That
            // is why just one of the two is compared per case; the other has no agreed content.
            const bool taken = box->convertsInsertedText(text, hint);
            EXPECT_EQ(taken, c.inserted != nullptr) << c.locale << " " << c.pasted;
            if (c.inserted) EXPECT_EQ(text, QString::fromUtf8(c.inserted)) << c.pasted;
            else EXPECT_EQ(hint, QString::fromUtf8(c.hint)) << c.pasted;
        }
        EXPECT_TRUE(h->boxes.boxes.empty());
    }
}

TEST_F(Form3LogicTest, TextArrivingUntypedInNumberBoxesMustPassTheKeyFilter) {
    // The predicate receives the whole new text while the box still holds the old one, so each
    // case first sets the box. "12" to "1.52" has to pass although ".5" lands between two existing
    // digits, and "12" to "1..2" has to fail because of its second point.
    struct Case { const char* old; const char* now; bool taken; };
    const Case cases[] = {
        {"", "12.5", true},    // pasted into an empty box
        {"", "12,5", false},   // a comma would be stored as 12
        {"7", "712", true},    // appended
        {"12", "1.52", true},  // inserted in the middle
        {"2.3", "1.5", true},  // the whole text replaced
        {"12", "12a", false},
        {"12", "1..2", false},
        {"", "-3", true},      // a credit or discount: ValOfText reads all of it
        {"", "-5", true},      {"", "1E3", true},   {"", "-.5", true},
        {"", "3 Stk", false},  {"", "&H10", false}, {"", "1e", false}, {"", ".", false},
        {"12.5", "12", true},  // cut: nothing inserted
        {"", "", true},
        {"5", "5 ", false},
    };
    // The locale is fixed so that the outcome does not depend on the machine. Here the comma is a
    // grouping mark and is not accepted in this path, unlike in the paste conversion.
    LocaleScope english{QLocale(QLocale::English, QLocale::UnitedStates)};
    auto h = LoadedWithThree();
    for (const Case& c : cases) {
        for (TextBoxState* box : {&(*h)->Text5, &(*h)->Text6}) {
            box->SetText(QString::fromLatin1(c.old));
            ASSERT_TRUE(box->acceptsUntypedText);
            EXPECT_EQ(box->acceptsUntypedText(QString::fromLatin1(c.now)), c.taken) << c.old << " -> " << c.now;
        }
    }
    // The text boxes for texts take anything.
    EXPECT_FALSE((*h)->Text2.acceptsUntypedText);
    // A refused text is not refused silently: the number boxes carry a German hint for the view.
    for (TextBoxState* box : {&(*h)->Text5, &(*h)->Text6})
        EXPECT_TRUE(box->untypedRefusalHint.startsWith("Nur eine Zahl")) << box->untypedRefusalHint.toStdString();
}

// Whatever a row click puts into a number box (StrOfNumber's form) can be continued with digits,
// and a second point never passes, under every locale.
TEST_F(Form3LogicTest, KeyFilterContinuesTheRowClickTextUnderEveryLocale) {
    // The values cover the shapes a stored number can bring into the box: fractions below one,
    // negatives, whole numbers, and very large and very small magnitudes. A filter that refused
    // one of these texts would leave the user unable to extend a number the window itself had
    // written.
    const double values[] = {0.5, -0.5, 12.5, 3, -3, 0.001, 1e16, 1.5e-5, 123456.789};
    const char* locales[] = {"de_DE", "en_US", "fr_FR", "de_CH", "ru_RU", "C"};
    for (const char* name : locales) {
        LocaleScope scope{QLocale(QString::fromLatin1(name))};
        auto h = LoadedWithThree();
        Form3Logic& f = **h;
        for (double v : values) {
            const QString shown = StrOfNumberTrimmed(v);
            f.Text5.SetText(shown);
            int digit = '5';
            f.Text5_KeyPress(digit);
            EXPECT_EQ(digit, '5') << name << " " << shown.toStdString() << " + 5";
            // The first digit is appended by hand, since the filter only judges the key and does
            // not change the box. The second key then tests the longer text.
            f.Text5.SetText(shown + QLatin1Char('5'));
            digit = '7';
            f.Text5_KeyPress(digit);
            EXPECT_EQ(digit, '7') << name << " " << shown.toStdString() << "5 + 7";
        }
        for (const char* withPoint : {"1.2", "12.", ".5", "-.25", "1.5E-05"}) {
            f.Text5.SetText(QString::fromLatin1(withPoint));
            int point = '.';
            f.Text5_KeyPress(point);
            EXPECT_EQ(point, 0) << name << " " << withPoint << " + .";
        }
        EXPECT_TRUE(h->boxes.boxes.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(Form3LogicTest, AddBuildsThePositionFromTheFieldsAndAppendsItsRow) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    f.Text2.SetText("Schlauch", true);
    f.Text3.SetText("S-1", true);
    f.Text4.SetText("m", true);
    f.Text5.SetText("12.5", true);
    f.Text6.SetText("", true);
    // Entry 2 stands for class 102 and entry 1 for type 3, which is what the new position must
    // hold below.
    f.Combo1.SetListIndex(2);
    f.Combo2.SetListIndex(1);
    f.Command2_Click();
    EXPECT_TRUE(h->boxes.boxes.empty());
    ASSERT_EQ(h->fake->items.size(), 4u);
    // The key is built from the count: three positions are held, so the new one asks for "Pos4". A
    // single Add in the log also shows that the command neither reloads nor saves.
    EXPECT_EQ(h->fake->calls, std::vector<QString>{"Add=Pos4"});
    const PositionPtr p = h->fake->items[3];
    EXPECT_EQ(p->Description(), "Schlauch");
    EXPECT_EQ(p->PartNumber(), "S-1");
    EXPECT_EQ(p->Unit(), "m");
    EXPECT_EQ(p->Quantity(), 12.5);
    // An empty price box counts as 0, so the add is not refused for it, and the cell shows "0".
    EXPECT_EQ(p->UnitPrice(), 0.0);
    EXPECT_EQ(p->ProductClass(), 102);
    EXPECT_EQ(p->TypeId(), 3);
    EXPECT_EQ(p->KeyKind(), "EigenerKey");
    ASSERT_EQ(f.ListView1.Count(), 4);
    EXPECT_EQ(f.ListView1.Key(3), "Pos4");
    // A position that has not been stored carries a negative number in the first column until a
    // save gives it a real record id.
    EXPECT_EQ(f.ListView1.Text(3), "-1");
    EXPECT_EQ(f.ListView1.SubItem(3, 4), "12,5");
    EXPECT_EQ(f.ListView1.SubItem(3, 5), "0");
    EXPECT_EQ(std::any_cast<PositionPtr>(f.ListView1.Tag(3)), p);
    const QStringList texts{f.Text2.Text(), f.Text3.Text(), f.Text4.Text(), f.Text5.Text(), f.Text6.Text()};
    EXPECT_EQ(texts, QStringList({"", "", "", "", ""}));
    // The five text boxes are emptied for the next entry, but the class and type choices stay, so
    // that several similar positions can be entered in a row. The new row is not selected.
    EXPECT_EQ(f.Combo1.ListIndex(), 2);
    EXPECT_EQ(f.ListView1.SelectedRow(), -1);
}

TEST_F(Form3LogicTest, AddWithAnEmptyListFailsAtItsItemDataAndLeavesTheCollectionAsItWas) {
    Form3Harness h(*db, Component::Fake, 99);   // no product classes
    h->Form_Load();
    h.fake->calls.clear();
    h->Text2.SetText("Teil", true);
    h->Command2_Click();
    EXPECT_TRUE(h.fake->items.empty());
    // The item data is read before the position is handed to the collection. Reading it afterwards
    // would leave a half-filled position behind and mark the set as changed.
    EXPECT_EQ(h.fake->calls, std::vector<QString>{});   // not even added and taken back
    EXPECT_FALSE(h.fake->unsaved);
    EXPECT_EQ(h->ListView1.Count(), 0);
    // The typed text stays, so the user loses nothing when the command fails; the boxes are
    // cleared only after a successful add.
    EXPECT_EQ(h->Text2.Text(), "Teil");
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_TRUE(h.boxes.boxes[0].text.startsWith(DetailedHead("Command2_Click")));
}

TEST_F(Form3LogicTest, SaveAsksValidateThenSaveAndReportsEachRefusal) {
    struct Case { int32_t validate; int32_t save; std::vector<QString> calls; QString text; };
    // A refused validation must stop the command before SavePositions is called, as the second
    // call list shows. The two refusals also have different texts, so the user can tell which step
    // said no.
    const Case cases[] = {
        {0, 0, {"ValidatePositions", "SavePositions"}, {}},
        {1102, 0, {"ValidatePositions"}, "Positionen können nicht gespeichert werden! Fehlertext: Text zu Code 1102"},
        {0, 1005, {"ValidatePositions", "SavePositions"},
         "Beim Speichern ist folgendes Problem aufgetreten: Text zu Code 1005"},
    };
    for (const Case& c : cases) {
        auto h = LoadedWithThree();
        h->fake->validateCode = c.validate;
        h->fake->saveCode = c.save;
        h->fake->Put("K9", 50);   // shows only when the list is rebuilt
        (*h)->Command3_Click();
        EXPECT_EQ(h->fake->calls, c.calls);
        // The set holds four positions once K9 is added, but the list still shows the three loaded
        // ones. Four rows prove the rebuild after a successful save, three prove that a refusal
        // left the list alone.
        EXPECT_EQ((*h)->ListView1.Count(), c.text.isEmpty() ? 4 : 3);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(h->boxes.boxes.empty());
        } else {
            ASSERT_EQ(h->boxes.boxes.size(), 1u);
            EXPECT_EQ(h->boxes.boxes[0].icon, MsgIcon::Information);
            EXPECT_EQ(h->boxes.boxes[0].title, "Info");
            EXPECT_EQ(h->boxes.boxes[0].text, c.text);
        }
        EXPECT_EQ(h->wait.depth, 0);
    }
}

TEST_F(Form3LogicTest, DeleteSelectedAsksAndActsOnlyOnYes) {
    struct Case { MsgResult answer; int32_t code; std::vector<QString> calls; int rows; const char* info; };
    const Case cases[] = {
        {MsgResult::Yes, 0, {"DeletePosition=28"}, 2, nullptr},
        {MsgResult::No, 0, {}, 3, nullptr},
        {MsgResult::Yes, 1004, {"DeletePosition=28"}, 3,
         "Die Position konnte nicht gelöscht werden!\r\n\r\nText zu Code 1004"},
    };
    for (const Case& c : cases) {
        auto h = LoadedWithThree();
        h->fake->deleteCode = c.code;
        (*h)->ListView1.SetSelected(1);
        // The answer has to be scripted before the click, because the command asks and reads the
        // reply within the same call. Row 1 is K2 with record id 28, which is the id expected in
        // the call log.
        h->boxes.Answer(c.answer);
        (*h)->Command1_Click();
        EXPECT_EQ(h->fake->calls, c.calls);
        EXPECT_EQ((*h)->ListView1.Count(), c.rows);
        ExpectQuestionThenInfo(h->boxes, "Position löschen?",
                               "Soll die ausgewählte Position wirklich gelöscht werden?\r\n" + kIrreversible, c.info);
    }

    // Without a selected row nothing is asked or called.
    auto h = LoadedWithThree();
    (*h)->Command1_Click();
    EXPECT_TRUE(h->boxes.boxes.empty());
    EXPECT_TRUE(h->fake->calls.empty());
}

TEST_F(Form3LogicTest, DeleteAllAsksAlwaysAndActsOnlyOnYes) {
    struct Case { MsgResult answer; int32_t code; std::vector<QString> calls; int rows; const char* info; };
    const Case cases[] = {
        {MsgResult::Yes, 0, {"DeleteAllPositions"}, 0, nullptr},
        {MsgResult::No, 0, {}, 3, nullptr},
        {MsgResult::Yes, 1006, {"DeleteAllPositions"}, 3,
         "Die Positionen konnten nicht gelöscht werden!!\r\n\r\nText zu Code 1006"},
    };
    for (const Case& c : cases) {
        auto h = LoadedWithThree();
        h->fake->deleteAllCode = c.code;
        // No row is selected in this test: unlike the single delete, this command does not depend
        // on a selection and asks in any case.
        h->boxes.Answer(c.answer);
        (*h)->Command4_Click();
        EXPECT_EQ(h->fake->calls, c.calls);
        EXPECT_EQ((*h)->ListView1.Count(), c.rows);
        ExpectQuestionThenInfo(h->boxes, "Alles löschen",
                               "Sollen wirklich alle Positionen gelöscht werden?\r\n" + kIrreversible, c.info);
    }
}

// After a refusal that means "another user saved first", the refusal box stays as it was and a
// question follows; only Yes reloads and re-applies, and only a 0 from that rebuilds the list.
TEST_F(Form3LogicTest, ConflictRefusalOffersToReloadAndReapply) {
    enum class Command { Save, Delete, DeleteAll };
    struct Case {
        Command command;
        int32_t code;         // the command's refusal
        MsgResult answer;     // to the question after it
        int32_t reapplyCode;  // what the reload answers
        std::vector<QString> titles;
        std::vector<QString> calls;
        int rows;             // 4 when the list was rebuilt (a position only the set holds shows up)
    };
    const QString reapply = Form3Logic::kReapplyTitle;
    // Code 1005 is the one the fake treats as a conflict. The 1006 case scripts a Yes that is
    // never used, showing that an ordinary refusal brings no question. Four rows are the three
    // loaded plus K9; K2 is still among them because the delete itself was refused. When the
    // reload answers 1002, a further "Info" box follows and the list stays at three.
    const Case cases[] = {
        {Command::Save, 1005, MsgResult::Yes, 0, {"Info", reapply}, {"ValidatePositions", "SavePositions", "ReloadAndReapply"}, 4},
        {Command::Save, 1005, MsgResult::No, 0, {"Info", reapply}, {"ValidatePositions", "SavePositions"}, 3},
        {Command::Save, 1005, MsgResult::Yes, 1002, {"Info", reapply, "Info"},
         {"ValidatePositions", "SavePositions", "ReloadAndReapply"}, 3},
        {Command::Save, 1006, MsgResult::Yes, 0, {"Info"}, {"ValidatePositions", "SavePositions"}, 3},
        {Command::Delete, 1005, MsgResult::Yes, 0, {"Position löschen?", "Nicht möglich", reapply},
         {"DeletePosition=28", "ReloadAndReapply"}, 4},
        {Command::Delete, 1005, MsgResult::No, 0, {"Position löschen?", "Nicht möglich", reapply}, {"DeletePosition=28"}, 3},
        {Command::DeleteAll, 1005, MsgResult::Yes, 0, {"Alles löschen", "Nicht möglich", reapply},
         {"DeleteAllPositions", "ReloadAndReapply"}, 4},
        {Command::DeleteAll, 1005, MsgResult::No, 0, {"Alles löschen", "Nicht möglich", reapply}, {"DeleteAllPositions"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.command) << " code " << c.code << " reapply " << c.reapplyCode);
        auto h = LoadedWithThree();
        h->fake->conflictCode = 1005;
        h->fake->reapplyCode = c.reapplyCode;
        h->fake->saveCode = h->fake->deleteCode = h->fake->deleteAllCode = c.code;
        h->fake->Put("K9", 50);   // shows only when the list is rebuilt
        // Answers are used up in the order they are scripted. The delete commands ask their own
        // question first and need a Yes ahead of the answer under test; saving asks nothing
        // beforehand.
        if (c.command != Command::Save) h->boxes.Answer(MsgResult::Yes);
        h->boxes.Answer(c.answer);
        (*h)->ListView1.SetSelected(1);
        switch (c.command) {
        case Command::Save: (*h)->Command3_Click(); break;
        case Command::Delete: (*h)->Command1_Click(); break;
        case Command::DeleteAll: (*h)->Command4_Click(); break;
        }
        EXPECT_EQ(h->fake->calls, c.calls);
        EXPECT_EQ((*h)->ListView1.Count(), c.rows);
        std::vector<QString> titles;
        for (const RecordedBox& b : h->boxes.boxes) titles.push_back(b.title);
        EXPECT_EQ(titles, c.titles);
        for (const RecordedBox& b : h->boxes.boxes) {
            if (b.title != reapply) continue;
            EXPECT_EQ(b.icon, MsgIcon::Question);
            EXPECT_EQ(b.buttons, MsgButtons::YesNo);
            EXPECT_EQ(b.text, Form3Logic::kReapplyQuestion);
        }
        if (c.reapplyCode) {
            EXPECT_EQ(h->boxes.boxes.back().text, "Positionen nicht geladen! Fehlertext: Text zu Code 1002");
        }
        EXPECT_EQ(h->wait.depth, 0);
    }
}

TEST_F(Form3LogicTest, CommandsWithoutAPositionSetReportUnderTheirNames) {
    auto fresh = MakeSqliteDb();
    SeedReferenceRows(*fresh);
    // The null description makes Form_Load break off before it assigns the position set, which is
    // how this test reaches a window without one.
    fresh->exec("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, PrKlCalculationKey, "
                "PrKlDisable) VALUES (12, 150, NULL, -1, 0)");
    Form3Harness h(*fresh, Component::Fake);
    h->Form_Load();
    ASSERT_EQ(h->PositionSet, nullptr);
    h.boxes.boxes.clear();

    h->Command1_Click();   // no selected row: nothing at all
    EXPECT_TRUE(h.boxes.boxes.empty());
    h->Command2_Click();
    h->Command3_Click();
    h.boxes.Answer(MsgResult::Yes);
    h->Command4_Click();
    h->RefreshListView();
    const auto boxes = h.TakeBoxes();
    // The five boxes are one error each from adding and saving, the question and the error from
    // deleting all, and the error from the rebuild. The question comes before the set is used, so
    // the user is asked even though the deletion cannot happen.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_TRUE(boxes[0].second.startsWith(DetailedHead("Command2_Click")));
    EXPECT_TRUE(boxes[1].second.startsWith(DetailedHead("Command3_Click")));
    EXPECT_EQ(boxes[2].first, "Alles löschen");   // asks first
    EXPECT_TRUE(boxes[3].second.startsWith(DetailedHead("Command4_Click")));
    EXPECT_TRUE(boxes[4].second.startsWith(DetailedHead("RefreshListView")));
    EXPECT_TRUE(boxes[4].second.endsWith("Objektvariable oder With-Blockvariable nicht festgelegt\r\nFehlernummer:\t91"));
    // Nothing unsaved without a set: the window closes at once.
    EXPECT_FALSE(h->Form_QueryUnload());
    EXPECT_TRUE(h.boxes.boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// With the real component on the database

class Form3ComponentTest : public Form3LogicTest {
protected:
    int StoredCount() const {
        return db->scalar("SELECT COUNT(*) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 815").toInt();
    }
    // Opens a fresh window logic, adds the given descriptions and saves.
    void Store(const QStringList& descriptions) {
        // The harness is local and goes away at the end, so a test that calls Store afterwards
        // works against stored rows and not against shared objects. Called while another window is
        // open, it plays the user who saved first.
        Form3Harness h(*db, Component::Real);
        h->Form_Load();
        for (const QString& d : descriptions) {
            h->Text2.SetText(d, true);
            // Adding clears the text boxes but keeps the class and type selected by the load, so
            // setting the description alone is enough for each position.
            h->Command2_Click();
        }
        h->Command3_Click();
        // The message after << is evaluated only when the assertion fails, that is, when there is
        // a box. Calling front() there is therefore not reached on an empty list.
        ASSERT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    }
    static QStringList Descriptions(const Form3Logic& f) {
        QStringList out;
        for (int r = 0; r < f.ListView1.Count(); ++r) out << f.ListView1.SubItem(r, 1);
        return out;
    }
};

TEST_F(Form3ComponentTest, AddAfterDeleteGetsAFreeKeyAndListsEveryPosition) {
    Store({"A", "B", "C"});
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    ASSERT_EQ(Descriptions(*h), QStringList({"A", "B", "C"}));
    h->ListView1.SetSelected(0);
    h.boxes.Answer(MsgResult::Yes);
    h->Command1_Click();
    ASSERT_EQ(Descriptions(*h), QStringList({"B", "C"}));
    h.boxes.boxes.clear();

    // Two positions left: the new key "Pos3" may already be held; the component gives a free one.
    h->Text2.SetText("D", true);
    h->Command2_Click();
    h->Text2.SetText("E", true);
    h->Command2_Click();
    EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    EXPECT_EQ(Descriptions(*h), QStringList({"B", "C", "D", "E"}));
    EXPECT_EQ(h->PositionSet->Positions().Count(), 4);
    // The rebuild walks the whole collection and stops at a duplicate key, so four rows again
    // prove that both new positions got keys of their own.
    h->RefreshListView();
    EXPECT_EQ(Descriptions(*h), QStringList({"B", "C", "D", "E"}));
    EXPECT_LT(h->ListView1.Text(2).toInt(), 0);   // not stored yet
    h->Command3_Click();
    EXPECT_TRUE(h.boxes.boxes.empty());
    // Three stored, one deleted, two added: four rows must remain, and the new ones reach the
    // table only through this save.
    EXPECT_EQ(StoredCount(), 4);
}

TEST_F(Form3ComponentTest, ClosingWithUnsavedPositionsAsks) {
    struct Case { const char* name; std::optional<MsgResult> answer; bool cancelled; int stored; };
    const Case cases[] = {
        {"Ja stores and closes", MsgResult::Yes, false, 2},
        {"Nein closes without storing", MsgResult::No, false, 1},
        {"Abbrechen keeps the window", MsgResult::Cancel, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's one database, so rows and version entries of the previous
        // case are removed. Each case then starts with exactly one stored position.
        db->exec("DELETE FROM App7316Position");
        db->exec("DELETE FROM App7316PositionVersion");
        Store({"A"});
        Form3Harness h(*db, Component::Real);
        h->Form_Load();
        EXPECT_FALSE(h->Form_QueryUnload());   // nothing changed: no question
        EXPECT_TRUE(h.boxes.boxes.empty());

        h->Text2.SetText("B", true);
        h->Command2_Click();
        h.boxes.Answer(*c.answer);
        // A true result means that closing is cancelled. Of the three answers only Cancel gives
        // true here; No closes as well, but B is lost and the count stays at 1.
        EXPECT_EQ(h->Form_QueryUnload(), c.cancelled);
        ASSERT_EQ(h.boxes.boxes.size(), 1u);
        const RecordedBox& q = h.boxes.boxes[0];
        EXPECT_EQ(q.icon, MsgIcon::Question);
        EXPECT_EQ(q.buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(q.title, "Positionen speichern?");
        EXPECT_EQ(q.text, "Die Positionen wurden geändert und noch nicht gespeichert.\r\n"
                          "Sollen die Änderungen jetzt gespeichert werden?");
        EXPECT_EQ(StoredCount(), c.stored);
        if (c.answer == MsgResult::Yes) {
            EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());
        }
    }
}

TEST_F(Form3LogicTest, CloseStaysOpenWhenTheSaveIsRefused) {
    auto h = LoadedWithThree();
    (*h)->Text2.SetText("Neu", true);
    (*h)->Command2_Click();
    // A Yes to the question is not enough to close: if validation refuses, the window has to stay
    // open or the unsaved position would be gone. Validation is also the last call in the log, so
    // nothing was saved.
    h->fake->validateCode = 1102;
    h->boxes.Answer(MsgResult::Yes);
    EXPECT_TRUE((*h)->Form_QueryUnload());
    const auto boxes = h->TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].second, "Positionen können nicht gespeichert werden! Fehlertext: Text zu Code 1102");
    EXPECT_EQ(h->fake->calls.back(), "ValidatePositions");
}

}  // namespace
}  // namespace app::test

namespace app::test {
namespace {

// The null description ends the read where the database sorts it: PostgreSQL puts nulls last,
// so the classes before it stay listed; SQLite puts them first.
class Form3NullClassLoad : public ::testing::TestWithParam<Dbms> {};

TEST_P(Form3NullClassLoad, EndsTheLoadKeepingTheEntriesBeforeIt) {
    // The database is created in the test because its kind depends on the parameter; the shared
    // fixture offers SQLite only.
    auto db = GetParam() == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
    SeedReferenceRows(*db);
    db->exec("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, PrKlCalculationKey, "
             "PrKlDisable) VALUES (12, 150, NULL, -1, 0)");
    Form3Harness h(*db, Form3Harness::Component::Real);
    h->Form_Load();
    EXPECT_EQ(Entries(h->Combo1), GetParam() == Dbms::PostgreSQL ? kClassTexts : QStringList());
    // On PostgreSQL the class list is complete, yet nothing is selected: the null row still ends
    // the read with an error, so the step that picks the first entry is not reached.
    EXPECT_EQ(h->Combo1.ListIndex(), -1);
    EXPECT_EQ(h->Combo2.ListCount(), 0);
    EXPECT_EQ(h->PositionSet, nullptr);
    EXPECT_EQ(h->ListView1.Count(), 0);
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_EQ(h.boxes.boxes[0].text,
              DetailedHead("Form_Load") + "Unzulässige Verwendung von Null\r\nFehlernummer:\t94");
}

// The database name becomes the suffix of the test name. GoogleTest requires such suffixes to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Databases, Form3NullClassLoad, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL),
                         [](const auto& p) { return DbmsName(p.param).toStdString(); });

// ---------------------------------------------------------------------------------------------
// The selection across the rebuilds of the commands

TEST_F(Form3LogicTest, SaveAndARefusedDeleteKeepTheSelectedPositionsRowSelected) {
    auto h = LoadedWithThree();
    Form3Logic& f = **h;
    f.ListView1.SetSelected(1);
    f.ListView1_ItemClick();
    // Saving rebuilds the list, which on its own would lose the selection. The row of the position
    // selected before has to be selected again, because the fields still show that position and
    // the next focus loss writes to the selected row.
    f.Command3_Click();
    ASSERT_EQ(f.ListView1.SelectedRow(), 1);
    EXPECT_EQ(std::any_cast<PositionPtr>(f.ListView1.Tag(1)), h->fake->items[1]);
    // What is typed next reaches the position the fields show.
    f.Text2.SetText("Kleber neu", true);
    f.Text2_LostFocus();
    EXPECT_EQ(h->fake->items[1]->Description(), "Kleber neu");

    f.ListView1.SetSelected(2);
    // A nonzero code refuses the deletion, so row 2 has to stay selected. The code is set back to
    // 0 below, and the same command then removes the position.
    h->fake->deleteCode = 1200;
    h->boxes.Answer(MsgResult::Yes);
    f.Command1_Click();
    EXPECT_EQ(f.ListView1.SelectedRow(), 2);
    h->fake->deleteCode = 0;
    h->boxes.Answer(MsgResult::Yes);
    f.Command1_Click();   // the selected position is gone: no row is selected
    EXPECT_EQ(f.ListView1.Count(), 2);
    EXPECT_EQ(f.ListView1.SelectedRow(), -1);
    // A rebuild after the load selects nothing by itself.
    f.RefreshListView();
    EXPECT_EQ(f.ListView1.SelectedRow(), -1);
}

// After every kind of change the rebuild lists what a list built from scratch lists: the rows it
// takes as they were (their positions' stamps unchanged) and the rows it builds again.
TEST_F(Form3ComponentTest, EveryRebuildListsThePositionsAsTheyAreNow) {
    Store({"A", "B", "C", "D", "E"});
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    // The position is fetched anew on each call. A handle kept across steps would go stale,
    // because some steps delete positions and the reload replaces the objects.
    auto position = [&](size_t i) { return h->PositionSet->Positions().Items()[i]; };
    auto refresh = [&] { h->RefreshListView(); };
    // The steps share one window and build on each other, so their order is part of the test. A to
    // E become B2 in second place, F is added, then C and A are deleted, leaving B2, D, E2 and F.
    // The reload turns E2 back into E, the other user adds G, and D becomes "mine". Moving a step
    // changes the indices the later ones use.
    const struct {
        const char* what;
        std::function<void()> step;
        std::vector<QString> titles;   // of the boxes shown
    } steps[] = {
        {"nothing changed", refresh, {}},
        {"Bezeichnung", [&] { position(1)->SetDescription("B2"); refresh(); }, {}},
        {"Teilenummer", [&] { position(1)->SetPartNumber("T-2"); refresh(); }, {}},
        {"Einheit", [&] { position(2)->SetUnit("m"); refresh(); }, {}},
        {"Menge", [&] { position(3)->SetQuantity(2.5); refresh(); }, {}},
        {"Einzelpreis", [&] { position(4)->SetUnitPrice(0.75); refresh(); }, {}},
        {"fields the list does not show", [&] {
             position(0)->SetProductClass(101);
             position(0)->SetTypeId(9);
             position(0)->SetKeyKind("Anders");
             refresh();
         }, {}},
        // The cell shows the box's text until the rebuild shows the stored number again.
        {"typed into a box", [&] {
             h->ListView1.SetSelected(2);
             h->ListView1_ItemClick();
             h->Text5.SetText("1.50", true);
             h->Text5_LostFocus();
             refresh();
         }, {}},
        {"Hinzufügen", [&] {
             h->Text2.SetText("F", true);
             h->Command2_Click();
             refresh();
         }, {}},
        {"Speichern: the new position gets its record id", [&] { h->Command3_Click(); }, {}},
        {"Position löschen in the middle", [&] {
             h->ListView1.SetSelected(2);
             h.boxes.Answer(MsgResult::Yes);
             h->Command1_Click();
         }, {"Position löschen?"}},
        {"Position löschen of the first and a change after it", [&] {
             position(3)->SetDescription("E2");
             h->ListView1.SetSelected(0);
             h.boxes.Answer(MsgResult::Yes);
             h->Command1_Click();
         }, {"Position löschen?"}},
        {"reloaded: new objects, the unsaved change dropped", [&] {
             // The assertion returns from the lambda only, so after a refused load the refresh is
             // skipped but the loop still compares and continues.
             ASSERT_EQ(h->PositionSet->LoadPositions(), 0);
             refresh();
         }, {}},
        {"another clerk saved first: reloaded and this clerk's change applied again", [&] {
             // A second window stores G while this one is open, so this window's version is out of
             // date and its save is refused. The scripted Yes answers the question that follows
             // the "Info" box.
             Store({"G"});
             position(1)->SetDescription("mine");
             h.boxes.Answer(MsgResult::Yes);
             h->Command3_Click();
         }, {"Info", Form3Logic::kReapplyTitle}},
        {"Speichern after the reload", [&] { h->Command3_Click(); }, {}},
    };
    ExpectListOfPositions(h->ListView1, h->PositionSet->Positions(), "loaded");
    for (const auto& s : steps) {
        s.step();
        std::vector<QString> titles;
        for (const RecordedBox& b : h.boxes.boxes) titles.push_back(b.title);
        // The boxes are cleared after their titles are copied, so each step is judged by its own
        // boxes alone.
        h.boxes.boxes.clear();
        EXPECT_EQ(titles, s.titles) << s.what;
        ExpectListOfPositions(h->ListView1, h->PositionSet->Positions(), s.what);
    }
    EXPECT_EQ(Descriptions(*h), QStringList({"B2", "mine", "E", "F", "G"}));
    EXPECT_GT(h->ListView1.Text(h->ListView1.Count() - 1).toInt(), 0);   // all stored
}

TEST_F(Form3ComponentTest, SaveSelectsTheStoredPositionsRowAgain) {
    Store({"A", "B"});
    Form3Harness h(*db, Component::Real);
    h->Form_Load();
    h->Text2.SetText("C", true);
    h->Command2_Click();
    // The new position is selected while it still has its negative number. Saving gives it a
    // record id, so finding its row again cannot depend on the number shown before the save.
    h->ListView1.SetSelected(2);
    h->ListView1_ItemClick();
    h->Command3_Click();
    ASSERT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    ASSERT_EQ(h->ListView1.SelectedRow(), 2);
    EXPECT_EQ(h->ListView1.SubItem(2, 1), "C");
    EXPECT_GT(h->ListView1.Text(2).toInt(), 0);   // stored now
}

TEST_F(Form3ComponentTest, AFailedAddLeavesNothingThatRefusesTheNextSave) {
    // A company with an order but without listed product classes.
    db->exec("INSERT INTO Company (CompCompId, CompDescription1) VALUES (14, 'Vierzehn KG')");
    db->exec("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (14, 900, 'Auftrag 900')");
    // Company 14 has an order but no product classes, so the class list stays empty and the load
    // itself reports nothing. Adding then fails when it reads the item data of the missing
    // selection.
    Form3Harness h(*db, Component::Real, 14, 900);
    h->Form_Load();
    ASSERT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    h->Text2.SetText("Teil", true);
    h->Command2_Click();
    ASSERT_EQ(h.boxes.boxes.size(), 1u);
    EXPECT_TRUE(h.boxes.boxes[0].text.startsWith(DetailedHead("Command2_Click")));
    // If the failed add left a position behind, or just the changed flag, the save below could be
    // refused for an incomplete position and closing would ask about changes the user never made.
    EXPECT_EQ(h->PositionSet->Positions().Count(), 0);
    EXPECT_FALSE(h->PositionSet->HasUnsavedChanges());
    h.boxes.boxes.clear();
    h->Command3_Click();
    EXPECT_TRUE(h.boxes.boxes.empty()) << h.boxes.boxes.front().text.toStdString();
    EXPECT_FALSE(h->Form_QueryUnload());
}

}  // namespace
}  // namespace app::test
