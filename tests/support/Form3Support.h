/*
 * SeedReferenceRows fills a test database, and the k-constants beside it hold what the two list
 * queries should return for those rows. Form3Harness opens a connection to that database, puts it
 * and the selected company and order into the shared state, and then builds the logic. Depending
 * on Component, the factory it installs in the services hands out the harness's FakePositionSet or
 * a database component on the same connection. The fake records calls as strings and answers with
 * codes the test sets, while its positions report changes back through the set's unsaved flag.
 */
#pragma once
// Shared pieces of the position editor tests: a few reference rows, an in-memory position set,
// and the logic wired to scripted services.
#include "components/db/QtDb.h"
#include "components/positions/DbPositions.h"
#include "forms/Form3/Form3Logic.h"
#include "support/TestDb.h"
#include "support/ScriptedServices.h"

#include <QLocale>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace app::test {

inline constexpr int32_t kCompany = 12;
inline constexpr int32_t kOrder = 815;

// Company 12 with order 815, its product classes (three listed, two filtered out), company 13 with
// one class, and three part types plus rows the type query must not pick up.
inline void SeedReferenceRows(TestDb& db) {
    db.exec("INSERT INTO Company (CompCompId, CompDescription1) VALUES (12, 'Zwölf GmbH')");
    db.exec("INSERT INTO Company (CompCompId, CompDescription1) VALUES (13, 'Dreizehn AG')");
    db.exec("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 815, 'Auftrag 815')");
    db.exec("INSERT INTO Auftrag (AufCompanyId, AufProcessId, AufDescription) VALUES (12, 816, 'Auftrag 816')");
    // Each tuple is company, class id, text, calculation key and disable flag. Classes 103 and 104
    // each differ from the listed ones in one respect, the flag 1 and the key 0, so each exercises
    // one filter on its own.
    const char* classes[] = {
        "(12, 100, 'Beton', -1, 0)",        "(12, 101, 'Arbeit', -31, 0)",
        "(12, 102, 'Zement', -6, 0)",       "(12, 103, 'Abgeschaltet', -1, 1)",
        "(12, 104, 'Anderer Schlüssel', 0, 0)", "(13, 200, 'Fremd', -1, 0)",
    };
    for (const char* c : classes)
        db.exec(QStringLiteral("INSERT INTO ProduktKlassen (PrKlCompId, PrKlProduktClass, PrKlDescription, "
                               "PrKlCalculationKey, PrKlDisable) VALUES ") + QString::fromUtf8(c));
    db.exec("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (1, 1, 'Schraube')");
    // A second language for text 1: a query joining on the text id alone would return item 7
    // twice, as 'Schraube' and as 'Screw'.
    db.exec("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (1, 2, 'Screw')");
    db.exec("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (2, 1, 'Mutter')");
    db.exec("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (3, 1, 'Dichtung')");
    db.exec("INSERT INTO CB_Texte (CBTxTextID, CBTxLanguageID, CBTxText) VALUES (4, 1, 'Anderes Feld')");
    db.exec("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) VALUES (7, 1, 'SpareParts', 'SpPaTypeNumber')");
    db.exec("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) VALUES (3, 2, 'SpareParts', 'SpPaTypeNumber')");
    db.exec("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) VALUES (9, 3, 'SpareParts', 'SpPaTypeNumber')");
    // Same table name but another field name, so 'Anderes Feld' must stay out of kTypeTexts.
    db.exec("INSERT INTO CB_Items (CBItItemId, CBItTextID, CBItTabellenName, CBItFeldName) VALUES (11, 4, 'SpareParts', 'SpPaOther')");
}

// What the seeded rows give the two lists, in the order of the queries.
inline const QStringList kClassTexts{"Arbeit", "Beton", "Zement"};
// Pairs by index with kClassTexts. The order is by text, not by id: 101 'Arbeit' comes before 100
// 'Beton'.
inline const std::vector<int32_t> kClassIds{101, 100, 102};
inline const QStringList kTypeTexts{"Dichtung", "Mutter", "Schraube"};
// Item ids, not text ids: item 9 uses text 3 'Dichtung', item 3 text 2 'Mutter', item 7 text 1
// 'Schraube'. Sorted by text they give 9, 3, 7, which differs from both the id order and the
// insert order 7, 3, 9.
inline const std::vector<int32_t> kTypeIds{9, 3, 7};

// Keeps the list's order, so comparing the result with kClassTexts or kTypeTexts checks the
// sorting as well as the content.
inline QStringList Entries(const ComboBoxState& c) {
    QStringList out;
    for (int i = 0; i < c.ListCount(); ++i) out << c.List(i);
    return out;
}
inline std::vector<int32_t> ItemDatas(const ComboBoxState& c) {
    std::vector<int32_t> out;
    for (int i = 0; i < c.ListCount(); ++i) out.push_back(c.ItemData(i));
    return out;
}

// ---------------------------------------------------------------------------------------------
// An in-memory position set: codes as the test sets them, calls in the order they came.

class FakePositionSet;

// Key and record id are fixed at construction. The setters store the value and then call touch(),
// which marks the owning set unsaved even if the value is the same as before.
class FakePosition : public Position {
public:
    FakePosition(FakePositionSet* owner, QString key, int32_t recordId) : owner_(owner), key_(std::move(key)), id_(recordId) {}
    QString Key() const override { return key_; }
    void SetKeyKind(const QString& v) override { kind_ = v; touch(); }
    QString KeyKind() const override { return kind_; }
    int32_t TypeId() const override { return type_; }
    void SetTypeId(int32_t v) override { type_ = v; touch(); }
    int32_t RecordId() const override { return id_; }
    QString PartNumber() const override { return part_; }
    void SetPartNumber(const QString& v) override { part_ = v; touch(); }
    double UnitPrice() const override { return price_; }
    void SetUnitPrice(double v) override { price_ = v; touch(); }
    double Quantity() const override { return qty_; }
    void SetQuantity(double v) override { qty_ = v; touch(); }
    QString Unit() const override { return unit_; }
    void SetUnit(const QString& v) override { unit_ = v; touch(); }
    int32_t ProductClass() const override { return class_; }
    void SetProductClass(int32_t v) override { class_ = v; touch(); }
    QString Description() const override { return desc_; }
    void SetDescription(const QString& v) override { desc_ = v; touch(); }

private:
    // Defined below FakePositionSet, because it needs that class to be complete.
    void touch();
    // Not owned: a setter called after the set is destroyed would write through a dangling
    // pointer, so positions may be changed only while their set lives.
    FakePositionSet* owner_;
    QString key_, kind_, part_, unit_, desc_;
    int32_t id_, type_ = 0, class_ = 0;
    double price_ = 0, qty_ = 0;
};

// Component and collection in one object, so Positions() returns the set itself and both sides see
// the same items.
class FakePositionSet : public AdditionalPositions, public PositionCollection {
public:
    // Codes the members answer with.
    int32_t loadCode = 0, validateCode = 0, saveCode = 0, deleteCode = 0, deleteAllCode = 0;
    // The code that means "another user saved first" (0: none), and what the reload answers.
    int32_t conflictCode = 0, reapplyCode = 0;
    // Entries read like "OrderId=815" or "LoadPositions". Queries such as Count, Items, ErrorText
    // and HasUnsavedChanges leave no entry.
    std::vector<QString> calls;
    std::vector<PositionPtr> items;
    bool unsaved = false;

    // Prepares a position without logging a call or setting unsaved, as if it had been loaded.
    // Setters on the returned position do set the flag, so a test that needs an unchanged set must
    // clear it after filling in values.
    std::shared_ptr<FakePosition> Put(const QString& key, int32_t recordId) {
        auto p = std::make_shared<FakePosition>(this, key, recordId);
        items.push_back(p);
        return p;
    }

    void SetSetting1(int32_t v) override { calls.push_back(QStringLiteral("Setting1=%1").arg(v)); }
    void SetSetting2(int32_t v) override { calls.push_back(QStringLiteral("Setting2=%1").arg(v)); }
    void SetSetting3(int32_t v) override { calls.push_back(QStringLiteral("Setting3=%1").arg(v)); }
    void SetOrderId(int32_t v) override { calls.push_back(QStringLiteral("OrderId=%1").arg(v)); }
    void SetApplicationNumber(int32_t v) override { calls.push_back(QStringLiteral("ApplicationNumber=%1").arg(v)); }
    void SetCompanyId(int32_t v) override { calls.push_back(QStringLiteral("CompanyId=%1").arg(v)); }
    int32_t LoadPositions() override { calls.push_back("LoadPositions"); return loadCode; }
    int32_t ValidatePositions() override { calls.push_back("ValidatePositions"); return validateCode; }
    // A nonzero saveCode leaves unsaved as it was. Saving changes no items, so added positions
    // keep their negative record ids.
    int32_t SavePositions() override {
        calls.push_back("SavePositions");
        if (saveCode == 0) unsaved = false;
        return saveCode;
    }
    // The call is logged even when deleteCode makes it fail, and a failure removes nothing. An id
    // that matches no item still returns 0 and sets unsaved.
    int32_t DeletePosition(int32_t id) override {
        calls.push_back(QStringLiteral("DeletePosition=%1").arg(id));
        if (deleteCode) return deleteCode;
        std::erase_if(items, [id](const PositionPtr& p) { return p->RecordId() == id; });
        unsaved = true;
        return 0;
    }
    int32_t DeleteAllPositions() override {
        calls.push_back("DeleteAllPositions");
        if (deleteAllCode) return deleteAllCode;
        items.clear();
        unsaved = true;
        return 0;
    }
    QString ErrorText(int32_t code) override { return QStringLiteral("Text zu Code %1").arg(code); }
    PositionCollection& Positions() override { return *this; }
    bool HasUnsavedChanges() const override { return unsaved; }
    // Without the test for 0, the success code 0 would count as a conflict whenever no
    // conflictCode is set.
    bool IsChangedByOther(int32_t code) const override { return conflictCode != 0 && code == conflictCode; }
    // Leaves items and unsaved untouched; a test that expects other values after the reload has to
    // set them itself.
    int32_t ReloadAndReapply() override {
        calls.push_back("ReloadAndReapply");
        return reapplyCode;
    }

    // New positions get the record ids -1, -2, -3 and so on, which keeps them apart from positive
    // ids passed to Put.
    PositionPtr Add(const QString& key) override {
        calls.push_back(QStringLiteral("Add=") + key);
        unsaved = true;
        return Put(key, nextNewId_--);
    }
    int32_t Count() const override { return static_cast<int32_t>(items.size()); }
    // Returns a copy of the vector with shared pointers, so a caller can loop over it while
    // DeletePosition shrinks items.
    std::vector<PositionPtr> Items() const override { return items; }

private:
    int32_t nextNewId_ = -1;
};

inline void FakePosition::touch() { owner_->unsaved = true; }

// ---------------------------------------------------------------------------------------------

// The logic with scripted services on a real connection to `db`.
struct Form3Harness {
    Module1 state;
    ScriptedMessageBoxes boxes;
    ScriptedWaitCursor wait;
    ScriptedWindow window;
    // Must stay declared after boxes and wait: members are initialised in declaration order, and
    // this one is built from both.
    FormServices services{boxes, wait};
    std::shared_ptr<QtDbConnection> connection;
    std::shared_ptr<FakePositionSet> fake;   // set when the harness uses the in-memory set
    std::unique_ptr<Form3Logic> logic;

    enum class Component { Fake, Real };

    // The connection, the selection and the factory are all in place before the logic is
    // constructed from them.
    Form3Harness(const TestDb& db, Component component, int32_t company = kCompany, int32_t order = kOrder,
                 QtConnectionFactory factory = {}) {
        connection = factory.Open(db.connectString());
        state.Connection = connection;
        state.SelectedCompanyId = company;
        state.SelectedOrderId = order;
        if (component == Component::Fake) {
            fake = std::make_shared<FakePositionSet>();
            // Returns the same set on each call, so the test can inspect through fake what the
            // logic did. The lambda captures this, so the harness must stay at its address.
            services.createAdditionalPositions = [this] { return fake; };
        } else {
            // Each call creates a new component from the name and DBMS of the harness's
            // connection, read at the time of the call.
            services.createAdditionalPositions = [this] {
                return CreateDbAdditionalPositions(connection->ConnectionName(), connection->GetDbms());
            };
        }
        logic = std::make_unique<Form3Logic>(state, services, window);
    }
    // The logic goes first because it was built on the other members; the state then gives up its
    // share of the connection before that is closed. The null check allows a test to have reset
    // connection itself.
    ~Form3Harness() {
        logic.reset();
        fake.reset();
        state.Connection.reset();
        if (connection) connection->Close();
    }

    Form3Logic& operator*() { return *logic; }
    Form3Logic* operator->() { return logic.get(); }

    // Title and text of every box so far; clears them.
    std::vector<std::pair<QString, QString>> TakeBoxes() {
        std::vector<std::pair<QString, QString>> out;
        for (const RecordedBox& b : boxes.boxes) out.emplace_back(b.title, b.text);
        boxes.boxes.clear();
        return out;
    }
};

// The detailed error box text head for a handler (the error's own text and number follow).
inline QString DetailedHead(const QString& procedure) {
    // DetailedHead("Form_Load") ends in "Prozedurname:\tForm_Load\r\nFehlertext:\t", so a test can
    // compare it with the start of a box text.
    return QStringLiteral("Modulname:\tForm3\r\nProzedurname:\t") + procedure + QStringLiteral("\r\nFehlertext:\t");
}

// Sets the default locale for one test and restores it.
class LocaleScope {
public:
    // saved_ is initialised before the body runs, so it holds the previous default. Nested scopes
    // unwind in reverse order and each restores its own.
    explicit LocaleScope(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(saved_); }
private:
    QLocale saved_;
};

}  // namespace app::test
