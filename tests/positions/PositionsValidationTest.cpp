// ValidatePositions: one code per rule, and a text that names the position and the field.
#include "PositionsFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace app::test {
namespace {

// Baseline in which no rule is broken. Each case starts from these values and spoils them, so the
// code that comes back belongs to the spoiled field alone. The two numbers 0.25 and 100 are
// finite, and 100 differs from the quantity 1 set further down, which makes that a real change.
const PosValues kValid{"EigenerKey", 10, "S-8", 0.25, 100, "Stk", 1, "Schraube M8"};

struct ValidationCase {
    const char* name;
    bool onStored;   // spoil the stored position (row 1) instead of a new one (row 2)
    // Runs on a position that already holds kValid, so it sets only the fields its rule is about.
    std::function<void(Position&)> spoil;
    int32_t code;
    // Fragments that must all occur in the error text, in no particular order; not looked at when
    // code is 0.
    std::vector<QString> textHas;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The lambdas that use the two local strings capture by value, because they run after this
// function has returned; a reference capture would dangle.
std::vector<ValidationCase> Cases() {
    // One character over the limit of 500.
    const QString longDescription = QString(501, QChar(u'ä'));
    // One character to the clerk but two UTF-16 units in a QString. 499 letters plus this have
    // size() 501 and must pass; 500 letters plus this have size() 502 and must be reported as 501.
    // The limit therefore counts code points, not size().
    const QString emoji = QString::fromUtf8("😀");
    return {
        {"valid", false, [](Position&) {}, 0, {}},
        {"part number only", false, [](Position& p) { p.SetDescription(""); }, 0, {}},
        {"description only", false, [](Position& p) { p.SetPartNumber(""); }, 0, {}},
        {"disabled class is still the company's", false, [](Position& p) { p.SetProductClass(3); }, 0, {}},
        {"500 characters with an emoji", false,
         [=](Position& p) { p.SetDescription(QString(499, QChar(u'ß')) + emoji); }, 0, {}},
        {"quantity NaN", false, [](Position& p) { p.SetQuantity(kNaN); }, PosCode::NotFinite,
         {"Position 2", "Schraube M8", "Menge"}},
        {"quantity infinite", false, [](Position& p) { p.SetQuantity(kInf); }, PosCode::NotFinite, {"Menge"}},
        {"price minus infinite", false, [](Position& p) { p.SetUnitPrice(-kInf); }, PosCode::NotFinite,
         {"Position 2", "Einzelpreis"}},
        {"stored position's price NaN", true, [](Position& p) { p.SetUnitPrice(kNaN); }, PosCode::NotFinite,
         {"Position 1", "Einzelpreis"}},
        {"neither part number nor description", false,
         [](Position& p) {
             // Both have to go: the cases above show that either one alone is enough.
             p.SetPartNumber("");
             p.SetDescription("");
         },
         PosCode::Empty, {"Position 2", "Teile-Nr.", "Bezeichnung"}},
        {"blanks only", false,
         [](Position& p) {
             // Blanks and a tab count as empty, although neither string has length 0.
             p.SetPartNumber("  ");
             p.SetDescription("\t ");
         },
         PosCode::Empty, {"Position 2"}},
        {"class of another company", false, [](Position& p) { p.SetProductClass(7); }, PosCode::UnknownProductClass,
         {"Position 2", "Schraube M8", "Produktklasse", "7", "12"}},
        {"class 0", true, [](Position& p) { p.SetProductClass(0); }, PosCode::UnknownProductClass,
         {"Position 1", "Produktklasse"}},
        {"type of another list", false, [](Position& p) { p.SetTypeId(99); }, PosCode::UnknownTypeId,
         {"Position 2", "Typ", "99"}},
        {"type 0", false, [](Position& p) { p.SetTypeId(0); }, PosCode::UnknownTypeId, {"Typ"}},
        {"description 501", false, [=](Position& p) { p.SetDescription(longDescription); }, PosCode::TooLong,
         {"Position 2", "Bezeichnung", "501", "500", QString(40, QChar(u'ä')) + QChar(0x2026)}},
        {"description 500 and an emoji", false,
         [=](Position& p) { p.SetDescription(QString(500, QChar(u'ß')) + emoji); }, PosCode::TooLong,
         {"Bezeichnung", "501"}},
        {"part number 51", true, [](Position& p) { p.SetPartNumber(QString(51, QChar(u'9'))); }, PosCode::TooLong,
         {"Position 1", "Teile-Nr.", "51", "50"}},
        {"unit 21", false, [](Position& p) { p.SetUnit(QString(21, QChar(u'm'))); }, PosCode::TooLong,
         {"Einheit", "20"}},
        {"key kind 21", false, [](Position& p) { p.SetKeyKind(QString(21, QChar(u'K'))); }, PosCode::TooLong,
         {"Schlüsselart"}},
    };
}

TEST_P(PositionsTest, ValidationRules) {
    // Must come before loaded(), so that the set starts with this row as its position 1.
    insertRow(kOrder, "Pos1", kValid);
    auto set = loaded();
    const PositionPtr stored = set->Positions().Items()[0];
    for (const ValidationCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh second position in every round, which is why the texts for new ones say
        // "Position 2".
        const PositionPtr added = set->Positions().Add("Pos2");
        Assign(*added, kValid);
        c.spoil(c.onStored ? *stored : *added);

        EXPECT_EQ(set->ValidatePositions(), c.code);
        if (c.code != 0) {
            // Asked right after the failed validation, since the position and field in the text
            // come from the last failure.
            const QString text = set->ErrorText(c.code);
            for (const QString& part : c.textHas) EXPECT_TRUE(text.contains(part)) << text.toStdString();
        }
        // ASSERT, not EXPECT: a leftover position would make the next one the third and falsify
        // the later cases.
        ASSERT_EQ(set->DeletePosition(added->RecordId()), 0);
        // The stored position lives through all rounds; without this its NaN price, for example,
        // would still be there in the next case.
        Assign(*stored, kValid);
    }
    EXPECT_EQ(set->ValidatePositions(), 0);
}

TEST_P(PositionsTest, ValidationChecksOnlyWhatWillBeWritten) {
    // A row stored by other software with a class of another company does not block other work...
    PosValues foreign = kValid;
    // The same class number the rule table above expects to be refused.
    foreign.productClass = 7;
    insertRow(kOrder, "Pos1", foreign);
    auto set = loaded();
    EXPECT_EQ(set->ValidatePositions(), 0);
    Assign(*set->Positions().Add("Pos2"), kValid);
    EXPECT_EQ(set->ValidatePositions(), 0);
    // ...but once the clerk changes it, it is checked like any other.
    set->Positions().Items()[0]->SetQuantity(1);
    // Only the quantity was changed, yet the class is reported: a changed position is checked as a
    // whole, not just in the changed field.
    EXPECT_EQ(set->ValidatePositions(), PosCode::UnknownProductClass);
    EXPECT_TRUE(set->ErrorText(PosCode::UnknownProductClass).contains("Position 1"));
}

TEST_P(PositionsTest, ErrorTextsWithoutDetails) {
    auto set = loaded();
    const PositionPtr p = set->Positions().Add("Pos1");
    Assign(*p, kValid);
    // Leaves a failure with details for "Position 1" behind, which the text for a different code
    // must not pick up.
    p->SetQuantity(kNaN);
    ASSERT_EQ(set->ValidatePositions(), PosCode::NotFinite);
    // Another code than the last failure's still gets a sensible text, without stale details.
    EXPECT_FALSE(set->ErrorText(PosCode::TooLong).contains("Position 1"));
    // None of these codes was returned here, so each text has to work without a position or field.
    for (int32_t code : {PosCode::NotConfigured, PosCode::OrderNotFound, PosCode::NotLoaded, PosCode::UnknownRecord,
                         PosCode::ChangedByOther, PosCode::Busy, PosCode::FileReplaced, PosCode::Empty,
                         PosCode::UnknownProductClass, PosCode::UnknownTypeId, PosCode::TooLong})
        EXPECT_FALSE(set->ErrorText(code).isEmpty()) << code;
    // An unknown code still yields a text that shows its number, including the sign of a negative
    // one.
    EXPECT_TRUE(set->ErrorText(4711).contains("4711"));
    EXPECT_TRUE(set->ErrorText(-1).contains("-1"));
}

}  // namespace
}  // namespace app::test
