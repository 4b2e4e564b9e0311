// Loading, keys, record ids, saving and deleting against real SQLite and PostgreSQL.
#include "PositionsFixture.h"

#include "common/Error.h"
#include <QSet>
#include <cmath>
#include <limits>

namespace app::test {
namespace {

// Counts code points, not UTF-16 units: 499 of a six-character piece takes 84 copies, 504
// characters, and then chops five. A surrogate pair is chopped whole. The piece must not be empty,
// or the first loop would never end.
QString Repeat(const QString& piece, int codePoints) {
    QString out;
    while (out.toUcs4().size() < codePoints) out += piece;
    while (out.toUcs4().size() > codePoints) out.chop(out.back().isLowSurrogate() ? 2 : 1);
    return out;
}

// Values a clerk (or an attacker) may type, and numbers that lose digits easily.
std::vector<PosValues> HostileValues() {
    // The long description is 499 code points plus one emoji: 500 code points but 501 UTF-16
    // units, so a width check that counted units would see one more. 1e-7, 1e300 and one third
    // come back equal only if the number is neither rounded nor cut to a fixed number of decimals.
    return {
        {"EigenerKey", 10, "Ä-Ö-Ü-ß-1", 2.5, 1e-7, "Stück", 1, "Größe: Äpfel & Öl, Übermaß"},
        {"EigenerKey", 11, "O'Brien \"X\"", -19.99, 123456789.125, "m²", 2, "Er sagte \"ja\"; it's 'fine' -- ok"},
        {"", 10, "'); DROP TABLE App7316Position; --", -0.5, 0, "; ;", 1,
         "x'); DELETE FROM App7316PositionVersion; --"},
        {Repeat("ß'", 20), 11, Repeat("Ü\";", 50), -1e300, 1e300, Repeat("ä", 20), 2,
         Repeat("Ä'\";ß ", 499) + QString::fromUtf8("😀")},
        {"EigenerKey", 10, "C:\\temp\\neu\\", 0.1, 1.0 / 3.0, "\t", 1, "Tab\tund\nZeile\\n %s %d ?"},
        {"", 10, "", 0, 0, "", 1, ""},
    };
}

// Takes the values from memory, edits not yet saved included; storedValues() is the counterpart
// that reads the table.
std::vector<PosValues> ValuesOfSet(AdditionalPositions& set) {
    std::vector<PosValues> out;
    for (const PositionPtr& p : set.Positions().Items()) out.push_back(ValuesOf(*p));
    return out;
}

// Follows the set's order. Positions added but not yet saved show up with negative ids.
std::vector<int32_t> IdsOf(AdditionalPositions& set) {
    std::vector<int32_t> out;
    for (const PositionPtr& p : set.Positions().Items()) out.push_back(p->RecordId());
    return out;
}

// Uses EXPECT, so one call reports every clash in the set instead of stopping at the first.
void ExpectUniqueKeys(AdditionalPositions& set) {
    QSet<QString> keys;
    for (const PositionPtr& p : set.Positions().Items()) {
        EXPECT_FALSE(p->Key().isEmpty());
        EXPECT_FALSE(keys.contains(p->Key())) << "key held twice: " << p->Key().toStdString();
        keys.insert(p->Key());
    }
}

// The editor's add: key "Pos" + (Count + 1), whatever keys are held.
PositionPtr EditorAdd(AdditionalPositions& set) {
    // The key is only a request: the returned position may carry another one if this is already
    // held, so callers read Key() from the result.
    return set.Positions().Add(QStringLiteral("Pos%1").arg(set.Positions().Count() + 1));
}

// The three samples differ in part number, price, quantity and description, so a mixed-up row
// shows in a comparison. The washer has an empty key kind, which must survive as well.
const PosValues kScrew{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};
const PosValues kNut{"EigenerKey", 11, "M-8", 0.1, 50, "Stk", 2, "Mutter M8"};
const PosValues kWasher{"", 10, "U-8", 0.05, 200, "Stk", 1, "Scheibe"};

TEST_P(PositionsTest, HostileValuesSaveAndLoadBackEqual) {
    const std::vector<PosValues> values = HostileValues();
    auto set = loaded();
    for (const PosValues& v : values) Assign(*EditorAdd(*set), v);
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_FALSE(set->HasUnsavedChanges());
    // Saving must not change what the set holds, for instance by trimming or rounding.
    EXPECT_EQ(ValuesOfSet(*set), values);
    const std::vector<int32_t> ids = IdsOf(*set);
    // Repeated ids would collapse in the QSet and make it smaller than the vector.
    EXPECT_EQ(QSet<int32_t>(ids.begin(), ids.end()).size(), static_cast<qsizetype>(ids.size()));
    for (int32_t id : ids) EXPECT_GT(id, 0);

    // A new component on a connection of its own holds nothing from the first set, so these values
    // come from committed rows.
    auto reread = loaded();
    EXPECT_EQ(ValuesOfSet(*reread), values);
    EXPECT_EQ(IdsOf(*reread), ids);

    // Updates carry the same values: each stored position takes its neighbour's.
    std::vector<PosValues> rotated(values.begin() + 1, values.end());
    // With the first value moved to the end, each of the six positions gets values different from
    // its own, so none is skipped as unchanged.
    rotated.push_back(values.front());
    const auto items = reread->Positions().Items();
    for (size_t i = 0; i < items.size(); ++i) Assign(*items[i], rotated[i]);
    ASSERT_EQ(reread->SavePositions(), 0);
    EXPECT_EQ(ValuesOfSet(*loaded()), rotated);
    // Reads the rows without the component, so an error that its save and load share could not
    // hide.
    EXPECT_EQ(storedValues(), rotated);
}

TEST_P(PositionsTest, LoadTakesOnlyTheConfiguredOrderInRecordIdOrder) {
    // Four rows go in, but only the first and the last match both company and order. The two in
    // between each differ in one of them, so a filter on one column alone would let a row through.
    const int32_t screw = insertRow(kOrder, "Pos1", kScrew);
    insertRow(816, "Pos1", kNut);
    insertRow(kOrder, "Pos1", kNut, 13);   // same order number, other company
    const int32_t washer = insertRow(kOrder, "Pos2", kWasher);

    auto set = loaded();
    EXPECT_EQ(set->Positions().Count(), 2);
    EXPECT_EQ(IdsOf(*set), (std::vector<int32_t>{screw, washer}));
    EXPECT_EQ(ValuesOfSet(*set), (std::vector<PosValues>{kScrew, kWasher}));
    EXPECT_EQ(set->Positions().Items()[0]->Key(), "Pos1");
    EXPECT_EQ(set->Positions().Items()[1]->Key(), "Pos2");
    EXPECT_FALSE(set->HasUnsavedChanges());
}

// The rows hold Pos2, Pos2, an empty key and Pos4. The second and third need substitutes, and
// these must also avoid Pos4, which comes later in the load order.
TEST_P(PositionsTest, StoredKeysThatClashGetStableFreeKeys) {
    insertRow(kOrder, "Pos2", kScrew);
    insertRow(kOrder, "Pos2", kNut);
    insertRow(kOrder, "", kWasher);
    insertRow(kOrder, "Pos4", kScrew);

    auto first = loaded();
    ExpectUniqueKeys(*first);
    EXPECT_EQ(first->Positions().Items()[0]->Key(), "Pos2");   // the first holder keeps it
    EXPECT_EQ(first->Positions().Items()[3]->Key(), "Pos4");
    QStringList keys, again;
    for (const auto& p : first->Positions().Items()) keys << p->Key();
    for (const auto& p : loaded()->Positions().Items()) again << p->Key();
    // Nothing is saved between the two loads, so the substitutes must follow from the stored rows
    // alone.
    EXPECT_EQ(keys, again);
}

TEST_P(PositionsTest, LoadRefusesAnOrderOfAnotherCompanyOrNone) {
    const struct {
        int32_t company, order, code;
    } cases[] = {
        {kCompany, 999, PosCode::OrderNotFound},
        {kCompany, 900, PosCode::OrderNotFound},   // 900 belongs to company 13
        {13, kOrder, PosCode::OrderNotFound},
        {13, 900, 0},
    };
    // This puts a row under company 13 with order number 815, which belongs to company 12. Loading
    // 13/815 must still be refused, so finding positions is no proof that the order exists.
    insertRow(kOrder, "Pos1", kScrew, 13);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.company << "/" << c.order);
        auto set = configured(c.company, c.order);
        EXPECT_EQ(set->LoadPositions(), c.code);
        // 13/900 is the counter-check: a matching pair loads, so the refusals above are due to the
        // pairing.
        if (c.code == 0) continue;
        const QString text = set->ErrorText(c.code);
        EXPECT_TRUE(text.contains(QString::number(c.order))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::number(c.company))) << text.toStdString();
        EXPECT_EQ(set->Positions().Count(), 0);
        // A refused load leaves the set unloaded, and that blocks the calls that would write.
        EXPECT_EQ(set->SavePositions(), PosCode::NotLoaded);
        EXPECT_EQ(set->DeleteAllPositions(), PosCode::NotLoaded);
    }
}

TEST_P(PositionsTest, UnconfiguredSetRefusesAndWritesNothing) {
    const int32_t stored = insertRow(kOrder, "Pos1", kScrew);
    const QStringList before = snapshot();
    const struct {
        const char* missing;
        bool app, company, order;
    } cases[] = {
        {"Anwendungsnummer", false, true, true},
        {"Mandant", true, false, true},
        {"Auftrag", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // Built without configured(), which would fill in all three settings; here one is left out
        // in each case.
        auto set = CreateDbAdditionalPositions(db_->db().connectionName(), db_->dbms());
        sets_.push_back(set);
        if (c.app) set->SetApplicationNumber(7316);
        if (c.company) set->SetCompanyId(kCompany);
        if (c.order) set->SetOrderId(kOrder);
        EXPECT_EQ(set->LoadPositions(), PosCode::NotConfigured);
        EXPECT_TRUE(set->ErrorText(PosCode::NotConfigured).contains(QString::fromUtf8(c.missing)));
        EXPECT_EQ(set->Positions().Count(), 0);
        // The editor's buttons still work on the object: refusals, never a write.
        EXPECT_EQ(set->ValidatePositions(), PosCode::NotLoaded);
        EXPECT_EQ(set->SavePositions(), PosCode::NotLoaded);
        EXPECT_EQ(set->DeleteAllPositions(), PosCode::NotLoaded);
        // The row exists in the table, but this set never loaded it, so its id counts as unknown
        // and the row stays.
        EXPECT_EQ(set->DeletePosition(stored), PosCode::UnknownRecord);
        const PositionPtr added = EditorAdd(*set);
        // An added position lives only in memory, so it can be removed without a load or a
        // database call.
        EXPECT_EQ(set->DeletePosition(added->RecordId()), 0);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(PositionsTest, KeysStayUniqueUnderTheEditorsRule) {
    for (const char* key : {"Pos1", "Pos2", "Pos3"}) insertRow(kOrder, key, kScrew);
    auto set = loaded();
    const auto items = set->Positions().Items();

    // Deleting Pos1 lowers the count, so the editor asks for Pos3 again.
    ASSERT_EQ(set->DeletePosition(items[0]->RecordId()), 0);
    const PositionPtr added = EditorAdd(*set);
    // Pos2 and Pos3 are left, so a count of 2 leads the editor to ask for Pos3, which is taken.
    EXPECT_NE(added->Key(), "Pos3");
    ExpectUniqueKeys(*set);

    // A key nobody holds is kept as asked.
    EXPECT_EQ(set->Positions().Add("Frei")->Key(), "Frei");
    EXPECT_NE(set->Positions().Add("Frei")->Key(), "Frei");
    ExpectUniqueKeys(*set);

    // Mixed adds and deletes of stored and unsaved positions, saving in between.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Assign(*EditorAdd(*set), kNut);
        Assign(*EditorAdd(*set), kWasher);
        const auto now = set->Positions().Items();
        // The set starts the loop with five positions and grows by one a round, so the deleted
        // index moves from 0 to 5 and meets stored and unsaved positions.
        ASSERT_EQ(set->DeletePosition(now[round % now.size()]->RecordId()), 0);
        ExpectUniqueKeys(*set);
        // Saves after rounds 1, 3 and 5. The last round is among them, so the final load sees the
        // finished state.
        if (round % 2) {
            ASSERT_EQ(set->SavePositions(), 0);
        }
        ExpectUniqueKeys(*set);
    }
    ExpectUniqueKeys(*loaded());
}

TEST_P(PositionsTest, UnsavedPositionsHaveTheirOwnNegativeIds) {
    const int32_t stored = insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    const QStringList before = snapshot();
    const PositionPtr a = EditorAdd(*set), b = EditorAdd(*set), c = EditorAdd(*set);
    EXPECT_EQ(a->RecordId(), -1);
    EXPECT_EQ(b->RecordId(), -2);
    EXPECT_EQ(c->RecordId(), -3);
    Assign(*a, kNut);
    Assign(*b, kWasher);
    Assign(*c, kScrew);

    // Removing the middle one leaves a gap: the others keep -1 and -3, since callers may still
    // hold those ids.
    ASSERT_EQ(set->DeletePosition(-2), 0);
    EXPECT_EQ(IdsOf(*set), (std::vector<int32_t>{stored, -1, -3}));
    EXPECT_EQ(snapshot(), before) << "an unsaved position is removed from the set only";
    EXPECT_EQ(set->DeletePosition(-2), PosCode::UnknownRecord);
    EXPECT_TRUE(set->ErrorText(PosCode::UnknownRecord).contains("-2"));
    EXPECT_EQ(set->DeletePosition(4711), PosCode::UnknownRecord);
    EXPECT_TRUE(set->ErrorText(PosCode::UnknownRecord).contains("4711"));
    EXPECT_EQ(EditorAdd(*set)->RecordId(), -4) << "ids of removed positions are not handed out again";
    ASSERT_EQ(set->DeletePosition(-4), 0);

    ASSERT_EQ(set->SavePositions(), 0);
    // The same objects receive their real ids on saving. Inserts follow the set's order, so a
    // comes before c.
    EXPECT_GT(a->RecordId(), stored);
    EXPECT_GT(c->RecordId(), a->RecordId());
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{kScrew, kNut, kScrew}));
}

TEST_P(PositionsTest, RowsStoredWithIdsBelowOneAreStoredRowsNotNewOnes) {
    // Other software may have written record ids 0 and -1; they must be updated, never inserted
    // again, and no unsaved position may share their ids.
    db_->exec(QStringLiteral("INSERT INTO App7316Position (PosRecordId, PosCompanyId, PosOrderId, PosKey, PosKeyKind, "
                             "PosTypeId, PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, "
                             "PosDescription) VALUES (0, 12, 815, 'A', '', 10, 'P0', 1, 1, 'Stk', 1, 'Null'), "
                             "(-1, 12, 815, 'B', '', 10, 'P1', 2, 2, 'Stk', 1, 'Minus eins')"));
    auto set = loaded();
    ASSERT_EQ(set->Positions().Count(), 2);
    EXPECT_FALSE(set->HasUnsavedChanges());
    // Record id order puts -1 before 0, hence index 1 for the row with id 0.
    const auto items = set->Positions().Items();
    items[1]->SetQuantity(5);   // the row with id 0
    EXPECT_TRUE(set->HasUnsavedChanges());
    const PositionPtr added = EditorAdd(*set);
    Assign(*added, kNut);
    // -1 belongs to a stored row here, so the first new id has to start lower.
    EXPECT_LT(added->RecordId(), -1);

    ASSERT_EQ(set->SavePositions(), 0);
    // Two stored rows and one new one. Telling new from stored by the sign of the id would have
    // inserted the old rows again.
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316Position")).toInt(), 3);
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT PosQuantity FROM App7316Position WHERE PosRecordId = 0")).toDouble(), 5);
    // A negative id must still reach the table when it belongs to a stored row.
    ASSERT_EQ(set->DeletePosition(-1), 0);
    EXPECT_EQ(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM App7316Position WHERE PosRecordId = -1")).toInt(), 0);
}

TEST_P(PositionsTest, SaveWritesOnlyChangedPositions) {
    const int32_t r1 = insertRow(kOrder, "Pos1", kScrew);
    const int32_t r2 = insertRow(kOrder, "Pos2", kNut);
    insertRow(kOrder, "Pos3", kWasher);
    auto set = loaded();
    const auto items = set->Positions().Items();

    // Changes are found by comparing with the stored values, so assigning equal ones does not mark
    // the position as changed.
    Assign(*items[2], kWasher);   // the same values again
    EXPECT_FALSE(set->HasUnsavedChanges());
    items[0]->SetQuantity(7);
    EXPECT_TRUE(set->HasUnsavedChanges());
    items[0]->SetQuantity(kScrew.quantity);
    EXPECT_FALSE(set->HasUnsavedChanges()) << "set back to the stored value";
    items[0]->SetQuantity(7);

    // Other software changes rows 2 and 3 behind our back; our save must not overwrite them.
    db_->exec(QStringLiteral("UPDATE App7316Position SET PosUnit = 'kg' WHERE PosRecordId <> %1").arg(r1));
    ASSERT_EQ(set->SavePositions(), 0);
    EXPECT_FALSE(set->HasUnsavedChanges());
    const std::vector<PosValues> stored = storedValues();
    // Had the save written all three positions, the old unit Stk from memory would have replaced
    // kg in rows 2 and 3.
    EXPECT_EQ(stored[0].quantity, 7);
    EXPECT_EQ(stored[1].unit, "kg");
    EXPECT_EQ(stored[2].unit, "kg");
    EXPECT_EQ(items[1]->RecordId(), r2);
}

TEST_P(PositionsTest, DeletesReachTheDatabaseAtOnce) {
    const int32_t r1 = insertRow(kOrder, "Pos1", kScrew);
    insertRow(kOrder, "Pos2", kNut);
    insertRow(kOrder, "Pos3", kWasher);
    insertRow(816, "Pos1", kScrew);
    auto set = loaded();
    set->Positions().Items()[1]->SetQuantity(3);   // unsaved change of another position survives

    ASSERT_EQ(set->DeletePosition(r1), 0);
    // The nut still has its stored quantity of 50: a delete does not save pending edits of other
    // positions along the way.
    EXPECT_EQ(storedValues(), (std::vector<PosValues>{kNut, kWasher}));
    EXPECT_EQ(set->Positions().Count(), 2);
    EXPECT_TRUE(set->HasUnsavedChanges());
    ASSERT_EQ(set->SavePositions(), 0) << "our own delete is no conflict";
    EXPECT_EQ(storedValues()[0].quantity, 3);

    // Adds an unsaved position, so that deleting all has to clear memory as well as stored rows.
    EditorAdd(*set);
    ASSERT_EQ(set->DeleteAllPositions(), 0);
    EXPECT_EQ(set->Positions().Count(), 0);
    EXPECT_FALSE(set->HasUnsavedChanges());
    EXPECT_TRUE(storedValues().empty());
    EXPECT_EQ(storedValues(816).size(), 1u) << "other orders stay";
    EXPECT_EQ(loaded()->Positions().Count(), 0);
    EXPECT_EQ(set->DeleteAllPositions(), 0) << "deleting an empty order again is fine";
}

// A failing statement in the middle of a save: nothing of it may stay, and the set keeps its state.
TEST_P(PositionsTest, FailedSaveLeavesDatabaseAndSetAsTheyWere) {
    // Each case has an order of its own, so rows left by one do not disturb the next. The last two
    // save once beforehand, because the version row may then already exist when the failing save
    // runs.
    const struct {
        const char* name;
        int32_t order;
        int spoilNew;          // which of five new positions the database refuses (0: none)
        bool spoilUpdate;      // the database refuses the changed stored position
        bool versionRowFirst;  // a successful save came before
    } cases[] = {
        {"third of five inserts", 815, 3, false, false},
        {"third insert after an earlier save", 816, 3, false, true},
        {"update of a stored position", 817, 0, true, true},
    };
    forbidDescription("BOOM");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t r1 = insertRow(c.order, "Pos1", kScrew);
        insertRow(c.order, "Pos2", kNut);
        auto set = loaded(kCompany, c.order);
        const auto items = set->Positions().Items();
        if (c.versionRowFirst) {
            items[1]->SetQuantity(42);
            ASSERT_EQ(set->SavePositions(), 0);
        }
        // Gives each failing save a pending update, so the rollback must undo more than inserts.
        items[0]->SetQuantity(9);
        if (c.spoilUpdate) items[0]->SetDescription("BOOM");
        std::vector<PositionPtr> news;
        for (int i = 1; i <= 5; ++i) {
            news.push_back(EditorAdd(*set));
            Assign(*news.back(), kWasher);
            if (i == c.spoilNew) news.back()->SetDescription("BOOM");
        }
        const std::vector<PosValues> valuesBefore = ValuesOfSet(*set);
        const QStringList before = snapshot();

        try {
            set->SavePositions();
            ADD_FAILURE() << "the save reported success";
        } catch (const Error& e) {
            EXPECT_NE(e.Number(), 0);
            EXPECT_TRUE(e.Description().contains("gespeichert")) << e.Description().toStdString();
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(ValuesOfSet(*set), valuesBefore);
        EXPECT_EQ(items[0]->RecordId(), r1);
        // Five new positions keep -1 to -5. The earlier save in some cases added nothing, so the
        // count still begins at -1.
        for (size_t i = 0; i < news.size(); ++i) EXPECT_EQ(news[i]->RecordId(), -1 - static_cast<int32_t>(i));
        EXPECT_TRUE(set->HasUnsavedChanges());

        // Mended, the same set saves everything: the rolled-back version is no conflict.
        for (const PositionPtr& p : set->Positions().Items())
            if (p->Description() == "BOOM") p->SetDescription("Scheibe");
        ASSERT_EQ(set->SavePositions(), 0);
        // Rows come back in record id order, so equality also shows that new positions were
        // inserted in the order of the set.
        EXPECT_EQ(storedValues(c.order), ValuesOfSet(*set));
        for (const PositionPtr& p : news) EXPECT_GT(p->RecordId(), 0);
    }
}

TEST_P(PositionsTest, SaveRefusesTextsLongerThanTheirColumnsEvenWithoutValidation) {
    auto set = loaded();
    const QStringList before = snapshot();
    Assign(*EditorAdd(*set), kScrew);
    // One character over the limit; the position before it is valid, so the unchanged snapshot
    // below shows that a single bad text stops the whole save.
    EditorAdd(*set)->SetDescription(QString(PosWidth::Description + 1, QChar(u'x')));
    EXPECT_EQ(set->SavePositions(), PosCode::TooLong);
    // The message counts positions from 1, so the second one is named as 2.
    EXPECT_TRUE(set->ErrorText(PosCode::TooLong).contains("Position 2"));
    EXPECT_EQ(snapshot(), before);
}

TEST_P(PositionsTest, DatabaseFailureRaisesAGermanErrorWithTheDriverText) {
    insertRow(kOrder, "Pos1", kScrew);
    auto set = loaded();
    set->Positions().Items()[0]->SetQuantity(2);
    // Only the version table goes, while the positions stay readable. Each of the four calls must
    // therefore use it and fail there.
    db_->exec(QStringLiteral("DROP TABLE App7316PositionVersion"));
    // The calls share one set, so a failed delete must leave its position in place for the calls
    // that follow.
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<int32_t()>>>{
             {"save", [&] { return set->SavePositions(); }},
             {"delete", [&] { return set->DeletePosition(set->Positions().Items()[0]->RecordId()); }},
             {"delete all", [&] { return set->DeleteAllPositions(); }},
             {"load", [&] { return set->LoadPositions(); }},
         }) {
        SCOPED_TRACE(name);
        try {
            const int32_t code = call();
            ADD_FAILURE() << "returned " << code << " instead of raising";
        } catch (const Error& e) {
            EXPECT_TRUE(e.Description().contains("Datenbankfehler")) << e.Description().toStdString();
            // PostgreSQL folds unquoted names to lower case while SQLite reports them as written,
            // so the check ignores case.
            EXPECT_TRUE(e.Description().contains("app7316positionversion", Qt::CaseInsensitive))
                << e.Description().toStdString();
        }
    }
}

// Each TEST_P above runs once per server, and SetUp opens the database for the parameter given
// here.
INSTANTIATE_TEST_SUITE_P(Db, PositionsTest, ::testing::Values(Dbms::SQLite, Dbms::PostgreSQL), DbmsParamName);

}  // namespace
}  // namespace app::test
