// The position set, its change tracking and the column rules as plain code, without a database.
#include "components/positions/PositionRules.h"
#include "components/positions/PositionSet.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

namespace app::test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

PositionData Row(const char* key, double quantity = 1) {
    PositionData d;
    d.key = QString::fromUtf8(key);
    d.keyKind = QStringLiteral("EigenerKey");
    d.typeId = 10;
    d.partNumber = QStringLiteral("S-8");
    d.unitPrice = 0.25;
    d.quantity = quantity;
    d.unit = QStringLiteral("Stk");
    d.productClass = 1;
    d.description = QStringLiteral("Schraube M8");
    return d;
}

class PositionSetTest : public ::testing::Test {
protected:
    void load(std::vector<std::pair<int32_t, PositionData>> rows) { set_.replaceWithStored(std::move(rows)); }
    DbPosition& at(size_t i) { return *set_.items()[i]; }
    std::vector<int32_t> changedIds() const {
        std::vector<int32_t> out;
        for (const DbPosition* p : set_.toWrite()) out.push_back(p->RecordId());
        return out;
    }
    DbPositionCollection set_;
};

// Each field the clerk edits: another value is a change, the stored value set again is none.
TEST_F(PositionSetTest, AChangeIsADifferenceToTheStoredRowNotASetterCall) {
    const struct {
        const char* field;
        std::function<void(Position&)> change, back;
    } cases[] = {
        {"KeyKind", [](Position& p) { p.SetKeyKind("Anders"); }, [](Position& p) { p.SetKeyKind("EigenerKey"); }},
        {"TypeId", [](Position& p) { p.SetTypeId(11); }, [](Position& p) { p.SetTypeId(10); }},
        {"PartNumber", [](Position& p) { p.SetPartNumber("M-8"); }, [](Position& p) { p.SetPartNumber("S-8"); }},
        {"UnitPrice", [](Position& p) { p.SetUnitPrice(0.26); }, [](Position& p) { p.SetUnitPrice(0.25); }},
        {"Quantity", [](Position& p) { p.SetQuantity(2); }, [](Position& p) { p.SetQuantity(1); }},
        {"Unit", [](Position& p) { p.SetUnit("m"); }, [](Position& p) { p.SetUnit("Stk"); }},
        {"ProductClass", [](Position& p) { p.SetProductClass(2); }, [](Position& p) { p.SetProductClass(1); }},
        {"Description", [](Position& p) { p.SetDescription("Mutter"); },
         [](Position& p) { p.SetDescription("Schraube M8"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        load({{7, Row("Pos1")}});
        ASSERT_FALSE(at(0).isChanged());
        c.change(at(0));
        EXPECT_TRUE(at(0).isChanged());
        c.back(at(0));
        EXPECT_FALSE(at(0).isChanged());
        c.change(at(0));
        at(0).markStored(7);
        EXPECT_FALSE(at(0).isChanged()) << "stored after the write";
    }

    load({{7, Row("Pos1", kNaN)}});
    at(0).SetQuantity(kNaN);
    EXPECT_FALSE(at(0).isChanged()) << "a NaN read back is the same NaN";
    at(0).setKey(QStringLiteral("Pos9"));
    EXPECT_FALSE(at(0).isChanged()) << "the key is ours, not the clerk's";
}

TEST_F(PositionSetTest, NewPositionsAreWrittenUntilStoredAndCountDownBelowStoredIds) {
    load({{-1, Row("Pos1")}, {5, Row("Pos2")}});
    const PositionPtr added = set_.Add(QStringLiteral("Pos3"));
    EXPECT_EQ(added->RecordId(), -2) << "below the stored -1";
    EXPECT_EQ(added->PartNumber(), QStringLiteral("")) << "texts start empty, not null";
    EXPECT_FALSE(added->PartNumber().isNull());
    EXPECT_EQ(changedIds(), (std::vector<int32_t>{-2}));
    EXPECT_EQ(set_.rowOf(&at(2)), 3);

    set_.removeAt(2);
    EXPECT_EQ(set_.Add(QStringLiteral("Pos3"))->RecordId(), -3) << "an id is never handed out twice";
    at(2).markStored(6);
    EXPECT_TRUE(changedIds().empty());
    EXPECT_EQ(set_.indexOf(6), std::optional<size_t>(2));
    EXPECT_EQ(set_.indexOf(-3), std::nullopt);
}

// The set lists a position at its first change; the list must follow stores, further changes,
// reloads, and positions that left the set or outlived it (a list row may still hold one).
TEST_F(PositionSetTest, ChangedPositionsAreFoundWithoutLookingAtTheOthers) {
    load({{1, Row("Pos1")}, {2, Row("Pos2")}, {3, Row("Pos3")}});
    EXPECT_FALSE(set_.anyToWrite());
    at(2).SetQuantity(4);
    at(0).SetQuantity(4);
    EXPECT_EQ(changedIds(), (std::vector<int32_t>{1, 3})) << "in enumeration order, not in order of change";
    at(0).markStored(1);   // as a save does: each written one stored, then the set settles
    at(2).markStored(3);
    set_.settle();
    EXPECT_TRUE(changedIds().empty());
    at(0).SetQuantity(5);
    EXPECT_EQ(changedIds(), (std::vector<int32_t>{1})) << "changed again after the store";

    const PositionPtr removed = set_.items()[0];
    set_.removeAt(0);
    removed->SetQuantity(6);
    EXPECT_TRUE(changedIds().empty()) << "a removed position is nobody's";
    EXPECT_FALSE(set_.anyToWrite());

    at(0).SetUnit("m");
    load({{1, Row("Pos1")}});
    EXPECT_TRUE(changedIds().empty()) << "a reload forgets the changes";

    PositionPtr orphan;
    {
        DbPositionCollection gone;
        gone.replaceWithStored({{9, Row("Pos9")}});
        orphan = gone.items()[0];
    }
    orphan->SetDescription("Mutter");   // its collection is gone: no crash
    EXPECT_TRUE(std::static_pointer_cast<DbPosition>(orphan)->isChanged());
}

TEST_F(PositionSetTest, KeysStayUniqueAndFreedKeysAreTakenAgain) {
    load({{1, Row("Pos2")}, {2, Row("Pos2")}, {3, Row("")}});
    EXPECT_EQ(at(0).Key(), "Pos2");
    EXPECT_EQ(at(1).Key(), "Pos4") << "from Count + 1 on";
    EXPECT_EQ(at(2).Key(), "Pos5");
    EXPECT_EQ(set_.Add(QStringLiteral("Pos2"))->Key(), "Pos6");
    EXPECT_EQ(set_.Add(QString())->Key(), "Pos7");
    set_.removeAt(0);
    EXPECT_EQ(set_.Add(QStringLiteral("Pos2"))->Key(), "Pos2");
}

// UTF-16 units on SQL Server (NVARCHAR), characters on the others; the first broken rule is named.
// The set hands out its positions' own texts in place; that gives exactly what the getters give,
// in the same order, for stored, edited and new positions alike.
TEST_F(PositionSetTest, FieldsInPlaceAreWhatTheGettersGive) {
    std::vector<std::pair<int32_t, PositionData>> rows{{4, Row("Pos1", 2)}, {9, Row("Pos2", kNaN)}, {12, Row("", 0.5)}};
    for (int i = 0; i < 20; ++i) rows.push_back({100 + i, Row("", i)});   // more than the set reads ahead
    load(std::move(rows));
    at(1).SetDescription(QStringLiteral("Mutter M6"));
    at(0).SetUnitPrice(-3.75);
    set_.Add(QStringLiteral("Neu"))->SetPartNumber(QStringLiteral("N-1"));
    struct Seen {
        const Position* position;
        PositionPtr shared;
        QString key, description, partNumber, unit;
        double quantity, unitPrice;
        int32_t recordId;
    };
    auto collect = [](auto enumerate) {
        std::vector<Seen> seen;
        enumerate([&](const PositionCollection::ItemFields& f) {
            seen.push_back({f.position, f.Shared(), f.key, f.description, f.partNumber, f.unit, f.quantity,
                            f.unitPrice, f.recordId});
        });
        return seen;
    };
    const auto inPlace = collect([&](const auto& f) { set_.ForEachItemFields(f); });
    const auto byGetters = collect([&](const auto& f) { set_.PositionCollection::ForEachItemFields(f); });
    ASSERT_EQ(inPlace.size(), 24u);
    ASSERT_EQ(byGetters.size(), inPlace.size());
    for (size_t i = 0; i < inPlace.size(); ++i) {
        const Seen& a = inPlace[i];
        const Seen& b = byGetters[i];
        EXPECT_EQ(a.position, set_.items()[i].get()) << i;
        EXPECT_EQ(a.position, b.position) << i;
        EXPECT_EQ(a.shared.get(), a.position) << i;
        EXPECT_EQ(b.shared.get(), b.position) << i;
        EXPECT_EQ(a.key, b.key) << i;
        EXPECT_EQ(a.description, b.description) << i;
        EXPECT_EQ(a.partNumber, b.partNumber) << i;
        EXPECT_EQ(a.unit, b.unit) << i;
        EXPECT_TRUE(a.quantity == b.quantity || (std::isnan(a.quantity) && std::isnan(b.quantity))) << i;
        EXPECT_EQ(a.unitPrice, b.unitPrice) << i;
        EXPECT_EQ(a.recordId, b.recordId) << i;
    }
    EXPECT_EQ(inPlace[1].description, "Mutter M6");
    EXPECT_EQ(inPlace[23].partNumber, "N-1");
    EXPECT_LT(inPlace[23].recordId, 0);
}

// The stamp a list row is kept by changes with every setter (whatever a row may show) and with a
// new key or record id, and only then; the enumeration hands it out, the collection's default
// enumeration gives 0 (unknown).
TEST_F(PositionSetTest, StampChangesWithEverySetter) {
    const struct {
        const char* what;
        std::function<void(DbPosition&)> change;
        bool shown;
    } cases[] = {
        {"Description", [](DbPosition& p) { p.SetDescription("Mutter"); }, true},
        {"PartNumber", [](DbPosition& p) { p.SetPartNumber("M-8"); }, true},
        {"Unit", [](DbPosition& p) { p.SetUnit("m"); }, true},
        {"Quantity", [](DbPosition& p) { p.SetQuantity(3); }, true},
        {"UnitPrice", [](DbPosition& p) { p.SetUnitPrice(0.5); }, true},
        {"the same value set again", [](DbPosition& p) { p.SetDescription(p.Description()); }, true},
        {"key", [](DbPosition& p) { p.setKey("Pos9"); }, true},
        {"stored under a new record id", [](DbPosition& p) { p.markStored(p.RecordId() + 100); }, true},
        {"stored under its record id", [](DbPosition& p) { p.markStored(p.RecordId()); }, false},
        {"KeyKind", [](DbPosition& p) { p.SetKeyKind("Anders"); }, true},
        {"TypeId", [](DbPosition& p) { p.SetTypeId(11); }, true},
        {"ProductClass", [](DbPosition& p) { p.SetProductClass(2); }, true},
    };
    uint32_t covered = 0;   // the columns the cases change, to find a setter the table lacks
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load({{7, Row("Pos1")}, {8, Row("Pos2")}});
        const uint32_t before = at(0).stamp(), other = at(1).stamp();
        EXPECT_NE(before, 0u);
        const PositionData was = at(0).data();
        c.change(at(0));
        covered |= ChangedColumns(at(0).data(), was);
        EXPECT_EQ(at(0).stamp() != before, c.shown);
        EXPECT_EQ(at(1).stamp(), other);
        std::vector<uint64_t> stamps, defaults;
        set_.ForEachItemFields([&](const PositionCollection::ItemFields& f) { stamps.push_back(f.stamp); });
        set_.PositionCollection::ForEachItemFields([&](const PositionCollection::ItemFields& f) { defaults.push_back(f.stamp); });
        EXPECT_EQ(stamps, (std::vector<uint64_t>{at(0).stamp(), other}));
        EXPECT_EQ(defaults, (std::vector<uint64_t>{0, 0}));
    }
    EXPECT_EQ(covered, PosColumn::All) << "a column no case of the table sets";
    // A save settles every touched position: what it shows stays, so its stamp too.
    load({{7, Row("Pos1")}});
    at(0).SetQuantity(5);
    const uint32_t edited = at(0).stamp();
    set_.settle();
    EXPECT_EQ(at(0).stamp(), edited);
    // A new position stored gets its record id, which the list shows.
    const uint32_t added = set_.Add("Neu") ? set_.items()[1]->stamp() : 0;
    set_.items()[1]->markStored(55);
    EXPECT_NE(set_.items()[1]->stamp(), added);
}

// The positions of a load share large blocks: one a list row still holds keeps its values and
// stays editable after the set and every other position of its block are gone and the memory
// was handed out again.
TEST(PositionSetBlocks, APositionHeldLongerThanItsSetKeepsItsValues) {
    const auto rows = [](int n, const char* prefix) {
        StoredRows out;
        for (int i = 1; i <= n; ++i)
            out.emplace_back(i, Row(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i).toUtf8().constData(), i));
        return out;
    };
    std::vector<PositionPtr> kept;
    {
        DbPositionCollection set;
        set.replaceWithStored(rows(5000, "Pos"));
        const std::vector<PositionPtr> items = set.Items();
        kept = {items.front(), items[2500], items.back()};
        set.replaceWithStored(rows(5000, "Neu"));   // the old positions go, but for the kept ones
        set.clear();
    }
    DbPositionCollection again;
    again.replaceWithStored(rows(20000, "X"));
    const QStringList keys = {kept[0]->Key(), kept[1]->Key(), kept[2]->Key()};
    EXPECT_EQ(keys, QStringList({"Pos1", "Pos2501", "Pos5000"}));
    EXPECT_EQ(kept[2]->Quantity(), 5000);
    EXPECT_EQ(kept[1]->Description(), "Schraube M8");
    kept[1]->SetQuantity(7);   // nobody's position now: no owner to tell
    EXPECT_EQ(kept[1]->Quantity(), 7);
    EXPECT_FALSE(again.anyToWrite());
    kept.clear();
    EXPECT_EQ(again.items()[19999]->Key(), "X20000");
}

TEST(PositionRulesTest, TextWidthsCountWhatTheColumnCounts) {
    const QString emoji = QString::fromUtf8("😀");
    EXPECT_EQ(ColumnLength(Dbms::SQLite, emoji + "a"), 2);
    EXPECT_EQ(ColumnLength(Dbms::PostgreSQL, emoji + "a"), 2);
    EXPECT_EQ(ColumnLength(Dbms::SqlServer, emoji + "a"), 3);

    DbPositionCollection set;
    set.replaceWithStored({{1, Row("Pos1")}});
    const PositionPtr p = set.Add(QStringLiteral("Pos2"));
    p->SetDescription(emoji.repeated(PosWidth::Description));
    for (Dbms dbms : {Dbms::SQLite, Dbms::PostgreSQL, Dbms::SqlServer}) {
        PositionFailure failure;
        const int32_t code = CheckPositions(set, set.toWrite(), dbms, 12, nullptr, failure);
        if (dbms != Dbms::SqlServer) {
            EXPECT_EQ(code, 0);
            continue;
        }
        EXPECT_EQ(code, PosCode::TooLong);
        EXPECT_EQ(failure.row, 2);
        EXPECT_EQ(failure.field, "Bezeichnung");
        EXPECT_EQ(failure.detail, "1000");
        EXPECT_EQ(failure.limit, PosWidth::Description);
    }
}

TEST(PositionRulesTest, TheCatalogRulesApplyOnlyWithACatalog) {
    DbPositionCollection set;
    const PositionPtr p = set.Add(QStringLiteral("Pos1"));   // no part number, no description
    p->SetProductClass(99);
    PositionFailure failure;
    EXPECT_EQ(CheckPositions(set, set.toWrite(), Dbms::SQLite, 12, nullptr, failure), 0);

    PositionCatalog catalog{{1}, {10}};
    EXPECT_EQ(CheckPositions(set, set.toWrite(), Dbms::SQLite, 12, &catalog, failure), PosCode::Empty);
    p->SetDescription(QStringLiteral("Scheibe"));
    EXPECT_EQ(CheckPositions(set, set.toWrite(), Dbms::SQLite, 12, &catalog, failure), PosCode::UnknownProductClass);
    EXPECT_EQ(failure.detail, "99");
    EXPECT_EQ(failure.limit, 12);
    p->SetProductClass(1);
    EXPECT_EQ(CheckPositions(set, set.toWrite(), Dbms::SQLite, 12, &catalog, failure), PosCode::UnknownTypeId);
    p->SetTypeId(10);
    EXPECT_EQ(CheckPositions(set, set.toWrite(), Dbms::SQLite, 12, &catalog, failure), 0);
}

}  // namespace
}  // namespace app::test
