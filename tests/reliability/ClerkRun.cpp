#include "ClerkRun.h"

#include "ClerkModel.h"
#include "support/Form3Support.h"

#include "common/Numbers.h"
#include "components/db/WriteTransaction.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

namespace app::test::clerks {
namespace {

// ---------------------------------------------------------------------------------------------
// The lost answer of a COMMIT, armed for one command

bool loseNextCommit = false;
bool commitLost = false;
bool LoseArmedCommit() {
    if (!loseNextCommit) return false;
    loseNextCommit = false;
    commitLost = true;
    return true;
}
struct CommitHook {
    CommitHook() { SetCommitAnswerLostForTests(&LoseArmedCommit); }
    ~CommitHook() {
        SetCommitAnswerLostForTests(nullptr);
        loseNextCommit = commitLost = false;
    }
};

// ---------------------------------------------------------------------------------------------
// The model

// A position as the model knows it in one window.
struct Entry {
    int name = 0;                    // the test's own number, for the step list
    std::optional<qint64> id;        // stored record id; none while new
    Row base;                        // the stored values this window knows (stored positions)
    Row cur;                         // what the window holds
    std::weak_ptr<Position> object;  // the component's object it is bound to
    bool bound = false;
    bool awaitingId = false;         // stored by this step: its object carries the new record id
    bool isNew() const { return !id; }
};
using EntryPtr = std::shared_ptr<Entry>;

// The fields this clerk changed: only these are written, and only these are set again after a reload.
std::vector<Col> Changed(const Entry& e) {
    std::vector<Col> out;
    for (Col c : kClerkColumns)
        if (!(e.cur[c] == e.base[c])) out.push_back(c);
    return out;
}

// A save whose COMMIT went through while its answer was lost.
struct Lost {
    int versionAfter = 0;
    std::vector<std::pair<EntryPtr, Row>> written;   // what it wrote of each position
    std::vector<EntryPtr> news;                      // its new positions
    std::map<const Entry*, qint64> inserted;         // their record ids, learnt after the step
};

struct Window {
    int slot = 0;
    std::unique_ptr<Form3Harness> h;
    std::vector<EntryPtr> entries;
    EntryPtr selected;
    bool loaded = false;
    int version = 0;                 // of the order, as this window's component holds it
    std::optional<Lost> lost;
    bool expectEmptyFields = false;  // this step left no row selected: the fields are emptied
    bool reloaded = false;           // this step made new objects: new positions are bound by values
    Form3Logic& f() { return **h; }
};

// Shown boxes are classified as one of the first six; the last two are what the model expects of
// an Info box at that point.
enum class Box { DeleteQuestion, CloseQuestion, Reapply, Conflict, Error, Info, Outcome, Recognized };

bool Matches(const std::vector<Box>& expected, const std::vector<Box>& got) {
    return std::equal(expected.begin(), expected.end(), got.begin(), got.end(), [](Box e, Box g) {
        return e == g || (g == Box::Info && (e == Box::Outcome || e == Box::Recognized));
    });
}

QString BoxName(Box b) {
    switch (b) {
    case Box::DeleteQuestion: return QStringLiteral("delete question");
    case Box::CloseQuestion: return QStringLiteral("\"Positionen speichern?\"");
    case Box::Reapply: return QStringLiteral("\"Änderungen übernehmen?\"");
    case Box::Conflict: return QStringLiteral("refusal: another user saved first");
    case Box::Error: return QStringLiteral("error box");
    case Box::Info: return QStringLiteral("Info");
    case Box::Outcome: return QStringLiteral("Info (whether the save is stored is not known yet)");
    case Box::Recognized: return QStringLiteral("Info (the earlier save whose answer was lost did go through)");
    }
    return {};
}

Box Classify(const RecordedBox& b) {
    if (b.title == Form3Logic::kReapplyTitle) return Box::Reapply;
    if (b.title == QStringLiteral("Position löschen?") || b.title == QStringLiteral("Alles löschen"))
        return Box::DeleteQuestion;
    if (b.title == QStringLiteral("Positionen speichern?")) return Box::CloseQuestion;
    if (b.icon == MsgIcon::Critical) return Box::Error;
    if (b.text.contains(QLatin1String("von einem anderen Benutzer"))) return Box::Conflict;
    return Box::Info;
}

// What the clerk answers in this step, drawn before it runs.
struct Answers {
    bool confirmDelete = true;
    bool reapply = true;
    MsgResult close = MsgResult::No;
};

QString YesNo(bool yes) { return yes ? QStringLiteral("Ja") : QStringLiteral("Nein"); }
QString CloseName(MsgResult r) {
    return r == MsgResult::Yes ? QStringLiteral("Ja") : r == MsgResult::No ? QStringLiteral("Nein") : QStringLiteral("Abbrechen");
}

bool IsReal(Col c) { return c == UnitPrice || c == Quantity; }
bool IsText(Col c) { return c == KeyKind || c == PartNumber || c == Unit || c == Description; }

// A cell the window can hold exactly (a text in a number column or bytes that are no UTF-8 cannot).
bool Readable(const Cell& cell, Col c) {
    if (IsReal(c)) return cell.kind == Cell::Kind::Real;
    if (IsText(c)) return cell.text().has_value();
    return cell.kind == Cell::Kind::Integer;
}

Cell CellOf(const Position& p, Col c) {
    switch (c) {
    case KeyKind: return Cell::Text(p.KeyKind());
    case TypeId: return Cell::Int(p.TypeId());
    case PartNumber: return Cell::Text(p.PartNumber());
    case UnitPrice: return Cell::Real(p.UnitPrice());
    case Quantity: return Cell::Real(p.Quantity());
    case Unit: return Cell::Text(p.Unit());
    case ProductClass: return Cell::Int(p.ProductClass());
    case Description: return Cell::Text(p.Description());
    default: return {};
    }
}

bool SameValues(const Row& cur, const Position& p) {
    for (Col c : kClerkColumns)
        if (Readable(cur[c], c) && !(CellOf(p, c) == cur[c])) return false;
    return true;
}

bool SameObject(const std::weak_ptr<Position>& a, const PositionPtr& b) {
    return b && !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

PositionPtr TagOf(Form3Logic& f, int row) {
    const PositionPtr* p = std::any_cast<PositionPtr>(&f.ListView1.Tag(row));
    return p ? *p : nullptr;
}

// ---------------------------------------------------------------------------------------------
// What clerks type

const QStringList kDescriptions{"Schraube", "Mutter M8", "Dübel", "Kleber", "Dichtring ½\"", "Öl 5 l", "Kabelbinder",
                                "Schlauch"};
const QStringList kParts{"S-1", "HS-3200", "DI-500", "K-7", "", "M8-20"};
const QStringList kUnits{"Stk", "m", "kg", "l", "Paket", ""};
// The last ones have 17 significant digits, more than a row click writes.
const QStringList kNumbers{"1", "2", "2.5", "12", "0.5", "1000", "3.14159265358979", "0.1", "0.30000000000000004",
                           "1234567.8912345678"};
const double kForeignNumbers[] = {0.1, 2.5, 4, 0.30000000000000004, 1234567.8912345678, 123456789.12345679,
                                  0.7000000000000001};
constexpr int kShortNumbers = 8, kShortForeignNumbers = 3;

struct Typed {
    QString part, description, unit, quantity, price;
    int type = 0, productClass = 0;   // list indexes
};

class Run {
public:
    explicit Run(const RunOptions& o) : o_(o), rng_(o.seed) {}
    QString go();
    QString figures() const {
        QStringList out;
        for (const auto& [what, n] : seen_) out << QStringLiteral("%1 %2").arg(n).arg(what);
        return out.join(QStringLiteral(", "));
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    bool on(const char* kind) const { return !o_.without.contains(QString::fromLatin1(kind)); }
    void log(const Window* w, const QString& what) {
        steps_ << QStringLiteral("%1 %2%3").arg(step_, 4).arg(w ? QStringLiteral("F%1: ").arg(w->slot + 1) : QStringLiteral("--: ")).arg(what);
    }
    void see(const char* what) { ++seen_[QString::fromLatin1(what)]; }
    void fail(const QString& what) {
        if (failure_.isEmpty()) failure_ = what;
    }
    QString entryName(const Entry& e) const {
        return QStringLiteral("#%1 (%2, %3)")
            .arg(e.name)
            .arg(e.id ? QStringLiteral("record %1").arg(*e.id) : QStringLiteral("new"), e.cur[Description].human());
    }

    void step();
    void open(Window& w, int obstacle);
    void add(Window& w);
    void clickRow(Window& w, int row);
    void deselect(Window& w);
    void edit(Window& w);
    void tab(Window& w);
    void deleteOne(Window& w);
    void deleteAll(Window& w);
    void save(Window& w);
    void close(Window& w);
    // plain: ordinary values only (the rows the order starts with)
    qint64 foreign(bool plain = false);

    void type(Window& w, TextBoxState& box, Col col, const QString& text);
    void choose(Window& w, ComboBoxState& combo, Col col, int index);
    Typed newValues(Window& w);
    QString number() { return kNumbers[pick(on("digits") ? static_cast<int>(kNumbers.size()) : kShortNumbers)]; }
    Row rowOfBoxes(Window& w);
    void answerBoxes(Window& w);
    std::vector<Box> takeBoxes(Window& w, QStringList& shown);
    void expectBoxes(Window& w, const std::vector<Box>& expected);

    // The model's side of a command that writes.
    bool modelSave(Window& w, std::vector<Box>& boxes, bool armed);
    void resolveLost(Window& w, std::vector<Box>& boxes);
    void conflict(Window& w, std::vector<Box>& boxes);
    void reload(Window& w);
    void loadEntries(Window& w);
    bool hasWork(const Window& w) const;
    // The selected position is gone: no row is selected and the fields are emptied. Without a
    // selection the fields hold the clerk's next position, and stay.
    void dropSelection(Window& w) {
        if (w.selected) w.expectEmptyFields = true;
        w.selected.reset();
    }
    void remove(Window& w, const EntryPtr& e) { std::erase(w.entries, e); }

    // After each step
    void check();
    bool bind(Window& w);
    void settle(Window& w, const Rows& stored);
    void learnLost(Lost& l, int slot, const Rows& stored);
    void checkWindow(Window& w);
    void checkFields(Window& w, const Entry& e);

    RunOptions o_;
    std::mt19937 rng_;
    std::unique_ptr<TestDb> db_;
    std::vector<Window> windows_;
    Rows rows_;                 // what the clerks' acknowledged writes stored, and the other program's rows
    int version_ = 0;           // writes that went through
    Answers answers_;
    bool commitExpected_ = false;
    Window* lostIn_ = nullptr;  // the window whose COMMIT answer this step lost
    std::optional<Lost> closedLost_;   // the same, when that window closed in the step
    std::optional<Typed> lastAdd_;
    int lastAddSlot_ = -1;
    int names_ = 0, serial_ = 0, step_ = 0;
    QStringList steps_;
    QString failure_;
    std::map<QString, int> seen_;
};

// ---------------------------------------------------------------------------------------------
// The run

QString Run::go() {
    CommitHook hook;
    db_ = o_.dbms == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
    SeedReferenceRows(*db_);
    windows_.resize(static_cast<size_t>(o_.windows));
    for (int i = 0; i < o_.windows; ++i) windows_[static_cast<size_t>(i)].slot = i;
    for (int i = 0; i < 2; ++i) foreign(true);
    for (Window& w : windows_) open(w, 0);
    check();
    for (step_ = 1; step_ <= o_.steps && failure_.isEmpty(); ++step_) {
        try {
            step();
            if (failure_.isEmpty()) check();
        } catch (const std::exception& e) {
            fail(QStringLiteral("the step threw: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    for (Window& w : windows_) w.h.reset();
    if (failure_.isEmpty()) return {};

    QStringList shown = steps_;
    if (shown.size() > 400) {
        shown = shown.mid(shown.size() - 400);
        shown.prepend(QStringLiteral("  ... (the seed repeats the earlier steps)"));
    }
    QStringList model;
    for (const auto& [id, r] : rows_) model << QStringLiteral("  %1: %2").arg(id).arg(Describe(r));
    return QStringLiteral("Clerk model on %1 with %2 windows, seed %3: step %4 of %5 differs from the model.\n"
                          "Repeat: APP7316_MODEL_SEED=%3 APP7316_MODEL_STEPS=%5\nSteps:\n%6\n"
                          "What differs: %7\nThe rows the model expects:\n%8")
        .arg(DbmsName(o_.dbms))
        .arg(o_.windows)
        .arg(o_.seed)
        .arg(std::min(step_, o_.steps))
        .arg(o_.steps)
        .arg(shown.join(u'\n'), failure_, model.join(u'\n'));
}

void Run::step() {
    answers_ = Answers{};
    commitExpected_ = false;
    lostIn_ = nullptr;
    if (on("foreign") && chance(0.03)) {
        foreign();
        return;
    }
    Window& w = windows_[static_cast<size_t>(pick(o_.windows))];
    if (!w.h) {
        int obstacle = 0;
        if (on("obstacle") && chance(0.2)) obstacle = o_.dbms == Dbms::SQLite && on("wide") && chance(0.5) ? 2 : 1;
        open(w, obstacle);
        return;
    }
    if (!w.loaded) {
        // A stored row tells a window that loaded now from one that never did.
        if (rows_.empty()) foreign();
        switch (pick(3)) {
        case 0: add(w); break;
        case 1: save(w); break;
        default: close(w); break;
        }
        return;
    }
    // Weights of what a clerk does; no delete while an earlier save's outcome is unknown.
    const int weights[] = {18, 14, 3, 18, on("tab") ? 8 : 0, w.lost || !on("delete") ? 0 : 6,
                           w.lost || !on("delete") ? 0 : 1, 14, 5};
    std::discrete_distribution<int> what(std::begin(weights), std::end(weights));
    switch (what(rng_)) {
    case 0: add(w); break;
    case 1:
        if (w.f().ListView1.Count() > 0) clickRow(w, pick(w.f().ListView1.Count()));
        break;
    case 2: deselect(w); break;
    case 3: edit(w); break;
    case 4: tab(w); break;
    case 5: deleteOne(w); break;
    case 6: deleteAll(w); break;
    case 7: save(w); break;
    default: close(w); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Boxes

void Run::answerBoxes(Window& w) {
    w.h->boxes.respond = [this](const RecordedBox& b) {
        switch (Classify(b)) {
        case Box::Reapply: return answers_.reapply ? MsgResult::Yes : MsgResult::No;
        case Box::DeleteQuestion: return answers_.confirmDelete ? MsgResult::Yes : MsgResult::No;
        case Box::CloseQuestion: return answers_.close;
        default: return MsgResult::No;   // a question the model does not know: recorded, and the check names it
        }
    };
}

std::vector<Box> Run::takeBoxes(Window& w, QStringList& shown) {
    std::vector<Box> out;
    for (const RecordedBox& b : w.h->boxes.boxes) {
        out.push_back(Classify(b));
        shown << QStringLiteral("[%1] %2").arg(b.title, QString(b.text).replace(QLatin1String("\r\n"), QLatin1String(" / ")));
    }
    w.h->boxes.boxes.clear();
    return out;
}

void Run::expectBoxes(Window& w, const std::vector<Box>& expected) {
    QStringList shown;
    const std::vector<Box> got = takeBoxes(w, shown);
    if (Matches(expected, got)) return;
    QStringList want;
    for (Box b : expected) want << BoxName(b);
    fail(QStringLiteral("F%1 showed other boxes than the model expects.\n  expected: %2\n  shown:    %3")
             .arg(w.slot + 1)
             .arg(want.isEmpty() ? QStringLiteral("none") : want.join(QStringLiteral(", ")),
                  shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral("\n            "))));
}

// ---------------------------------------------------------------------------------------------
// Clerk actions

void Run::open(Window& w, int obstacle) {
    const char* what[] = {"öffnet den Auftrag", "öffnet den Auftrag, während seine Positionen nicht lesbar sind",
                          "öffnet den Auftrag, während ein anderes Programm RecordID 4294967297 gespeichert hat"};
    if (obstacle && rows_.empty()) foreign();   // so a window that shows nothing is told apart from an empty order
    log(&w, QString::fromUtf8(what[obstacle]));
    w.h = std::make_unique<Form3Harness>(*db_, Form3Harness::Component::Real);
    answerBoxes(w);
    w.entries.clear();
    w.selected.reset();
    w.lost.reset();
    w.expectEmptyFields = false;
    std::optional<qint64> sequence;
    constexpr qint64 kWide = 4294967297;
    if (obstacle == 1) HidePositionTable(*db_, true);
    if (obstacle == 2) {
        sequence = SqliteSequence(*db_);
        Row r = rows_.begin()->second;
        r[Key] = Cell::Text(QStringLiteral("Breit"));
        r[Description] = Cell::Text(QStringLiteral("Position mit breiter RecordID"));
        InsertForeign(*db_, r, kWide);
    }
    w.f().Form_Load();
    if (obstacle == 1) HidePositionTable(*db_, false);
    if (obstacle == 2) {
        DeleteForeign(*db_, kWide);
        RestoreSqliteSequence(*db_, sequence);
    }
    QStringList shown;
    const std::vector<Box> got = takeBoxes(w, shown);
    if (obstacle) {
        see("failed loads");
        w.loaded = false;
        if (got.empty())
            fail(QStringLiteral("F%1 opened the order without a word although its positions %2")
                     .arg(w.slot + 1)
                     .arg(obstacle == 1 ? QStringLiteral("could not be read")
                                        : QStringLiteral("include record id 4294967297, outside 32 bits")));
        if (w.h->window.unloaded) w.h.reset();   // a window that closes itself on a refused load is fine too
        return;
    }
    if (!got.empty()) fail(QStringLiteral("F%1 showed boxes on opening: %2").arg(w.slot + 1).arg(shown.join(u'\n')));
    loadEntries(w);
}

void Run::loadEntries(Window& w) {
    w.loaded = true;
    w.version = version_;
    w.entries.clear();
    for (const auto& [id, r] : rows_) {
        auto e = std::make_shared<Entry>();
        e->name = ++names_;
        e->id = id;
        e->base = e->cur = r;
        w.entries.push_back(e);
    }
}

Typed Run::newValues(Window& w) {
    if (on("identical") && lastAdd_ && lastAddSlot_ != w.slot && chance(0.3)) {
        // The same position as another clerk just added; never twice in one window.
        const bool here = std::any_of(w.entries.begin(), w.entries.end(), [&](const EntryPtr& e) {
            return e->isNew() && e->cur[Description] == Cell::Text(lastAdd_->description);
        });
        if (!here) {
            see("identical additions");
            return *lastAdd_;
        }
    }
    Typed t;
    t.part = kParts[pick(static_cast<int>(kParts.size()))];
    t.description = kDescriptions[pick(static_cast<int>(kDescriptions.size()))] + QStringLiteral(" %1").arg(++serial_);
    t.unit = kUnits[pick(static_cast<int>(kUnits.size()))];
    t.quantity = number();
    t.price = number();
    t.type = pick(w.f().Combo2.ListCount());
    t.productClass = pick(w.f().Combo1.ListCount());
    return t;
}

void Run::type(Window& w, TextBoxState& box, Col col, const QString& text) {
    const QString before = box.Text();
    box.SetText(text, true);
    box.LostFocus();
    // Leaving a box whose text the clerk did not change writes nothing.
    if (!w.selected || text == before) return;
    if (IsReal(col)) {
        const std::optional<double> v = ParseTyped(text);
        if (!v) throw std::runtime_error("the test typed no number");
        w.selected->cur[col] = Cell::Real(*v);
    } else {
        w.selected->cur[col] = Cell::Text(text);
    }
}

void Run::choose(Window& w, ComboBoxState& combo, Col col, int index) {
    const int before = combo.ListIndex();
    combo.SetListIndex(index);
    combo.LostFocus();
    if (w.selected && index != before) w.selected->cur[col] = Cell::Int(combo.ItemData(index));
}

Row Run::rowOfBoxes(Window& w) {
    Form3Logic& f = w.f();
    Row r;
    r[Company] = Cell::Int(kCompany);
    r[Order] = Cell::Int(kOrder);
    r[KeyKind] = Cell::Text(QStringLiteral("EigenerKey"));
    r[TypeId] = Cell::Int(f.Combo2.ItemData(f.Combo2.ListIndex()));
    r[PartNumber] = Cell::Text(f.Text3.Text());
    const std::optional<double> price = ParseTyped(f.Text6.Text()), quantity = ParseTyped(f.Text5.Text());
    if (!price || !quantity) throw std::runtime_error("a number box holds no number: " + f.Text5.Text().toStdString() +
                                                      " / " + f.Text6.Text().toStdString());
    r[UnitPrice] = Cell::Real(*price);
    r[Quantity] = Cell::Real(*quantity);
    r[Unit] = Cell::Text(f.Text4.Text());
    r[ProductClass] = Cell::Int(f.Combo1.ItemData(f.Combo1.ListIndex()));
    r[Description] = Cell::Text(f.Text2.Text());
    return r;
}

void Run::add(Window& w) {
    Form3Logic& f = w.f();
    if (!on("addselected") && w.loaded) deselect(w);
    const Typed t = newValues(w);
    log(&w, QStringLiteral("tippt Teile-Nr. \"%1\", Typ %2, Bezeichnung \"%3\", Einheit \"%4\", Menge %5, Einzelpreis %6, "
                           "Produktklasse %7%8 und klickt \"Hinzufügen\"")
                .arg(t.part)
                .arg(t.type)
                .arg(t.description, t.unit, t.quantity, t.price)
                .arg(t.productClass)
                .arg(w.selected ? QStringLiteral(" (Zeile von ") + entryName(*w.selected) + QStringLiteral(" ausgewählt)")
                                : QString()));
    type(w, f.Text3, PartNumber, t.part);
    choose(w, f.Combo2, TypeId, t.type);
    type(w, f.Text2, Description, t.description);
    type(w, f.Text4, Unit, t.unit);
    type(w, f.Text5, Quantity, t.quantity);
    type(w, f.Text6, UnitPrice, t.price);
    choose(w, f.Combo1, ProductClass, t.productClass);
    lastAdd_ = t;
    lastAddSlot_ = w.slot;
    const Row made = rowOfBoxes(w);
    f.Command2_Click();

    auto e = std::make_shared<Entry>();
    e->name = ++names_;
    e->cur = made;
    if (!w.loaded) {
        // Nothing may be added before a load succeeded; a load now is fine (it keeps what was typed).
        const bool none = !f.PositionSet || f.PositionSet->Positions().Count() == 0;
        QStringList shown;
        const std::vector<Box> got = takeBoxes(w, shown);
        if (none) {
            if (got.empty()) fail(QStringLiteral("F%1 refused \"Hinzufügen\" without a word").arg(w.slot + 1));
            return;
        }
        const std::vector<PositionPtr> items = f.PositionSet->Positions().Items();
        const bool storedShown = std::any_of(items.begin(), items.end(), [](const PositionPtr& p) { return p && p->RecordId() > 0; });
        if (!rows_.empty() && !storedShown) {
            fail(QStringLiteral("F%1 added a position although the order's positions were never loaded (the load "
                                "failed when the window opened); it can never be stored")
                     .arg(w.slot + 1));
            return;
        }
        loadEntries(w);
        w.reloaded = true;
    } else {
        expectBoxes(w, {});
    }
    w.entries.push_back(e);
    w.selected.reset();
    w.expectEmptyFields = true;   // "Hinzufügen" empties the text fields
}

void Run::clickRow(Window& w, int row) {
    Form3Logic& f = w.f();
    f.ListView1.SetSelected(row);
    const PositionPtr p = TagOf(f, row);
    w.selected.reset();
    for (const EntryPtr& e : w.entries)
        if (SameObject(e->object, p)) w.selected = e;
    log(&w, QStringLiteral("klickt Zeile %1 an: %2").arg(row + 1).arg(w.selected ? entryName(*w.selected) : QStringLiteral("?")));
    if (!w.selected) fail(QStringLiteral("F%1: row %2 stands for no position the model knows").arg(w.slot + 1).arg(row + 1));
    f.ListView1_ItemClick();
    expectBoxes(w, {});
}

void Run::deselect(Window& w) {
    log(&w, QStringLiteral("hebt die Auswahl auf (Strg+Klick)"));
    w.f().ListView1.SetSelected(-1);
    w.f().ListView1_ItemClick();
    w.selected.reset();
    expectBoxes(w, {});
}

void Run::edit(Window& w) {
    Form3Logic& f = w.f();
    if (f.ListView1.Count() > 0 && chance(0.5)) clickRow(w, pick(f.ListView1.Count()));
    if (!failure_.isEmpty()) return;
    const QString where = w.selected ? QStringLiteral(" (") + entryName(*w.selected) + u')' : QStringLiteral(" (keine Zeile ausgewählt)");
    switch (pick(7)) {
    case 0: {
        const QString t = kDescriptions[pick(static_cast<int>(kDescriptions.size()))] + QStringLiteral(" %1").arg(++serial_);
        log(&w, QStringLiteral("tippt Bezeichnung \"%1\"%2").arg(t, where));
        type(w, f.Text2, Description, t);
        break;
    }
    case 1: {
        const QString t = kParts[pick(static_cast<int>(kParts.size()))];
        log(&w, QStringLiteral("tippt Teile-Nr. \"%1\"%2").arg(t, where));
        type(w, f.Text3, PartNumber, t);
        break;
    }
    case 2: {
        const QString t = kUnits[pick(static_cast<int>(kUnits.size()))];
        log(&w, QStringLiteral("tippt Einheit \"%1\"%2").arg(t, where));
        type(w, f.Text4, Unit, t);
        break;
    }
    case 3: {
        const QString t = number();
        log(&w, QStringLiteral("tippt Menge %1%2").arg(t, where));
        type(w, f.Text5, Quantity, t);
        break;
    }
    case 4: {
        const QString t = number();
        log(&w, QStringLiteral("tippt Einzelpreis %1%2").arg(t, where));
        type(w, f.Text6, UnitPrice, t);
        break;
    }
    case 5: {
        const int i = pick(f.Combo2.ListCount());
        log(&w, QStringLiteral("wählt Typ %1%2").arg(i).arg(where));
        choose(w, f.Combo2, TypeId, i);
        break;
    }
    default: {
        const int i = pick(f.Combo1.ListCount());
        log(&w, QStringLiteral("wählt Produktklasse %1%2").arg(i).arg(where));
        choose(w, f.Combo1, ProductClass, i);
        break;
    }
    }
    expectBoxes(w, {});
}

void Run::tab(Window& w) {
    Form3Logic& f = w.f();
    log(&w, QStringLiteral("geht mit Tab durch alle Felder, ohne zu tippen") +
                (w.selected ? QStringLiteral(" (") + entryName(*w.selected) + u')' : QString()));
    f.Text3.LostFocus();
    f.Combo2.LostFocus();
    f.Text2.LostFocus();
    f.Text4.LostFocus();
    f.Text5.LostFocus();
    f.Text6.LostFocus();
    f.Combo1.LostFocus();
    expectBoxes(w, {});
}

bool Run::hasWork(const Window& w) const {
    return std::any_of(w.entries.begin(), w.entries.end(), [](const EntryPtr& e) { return e->isNew() || !Changed(*e).empty(); });
}

void Run::deleteOne(Window& w) {
    Form3Logic& f = w.f();
    if (f.ListView1.Count() > 0 && chance(0.6)) clickRow(w, pick(f.ListView1.Count()));
    if (!failure_.isEmpty()) return;
    answers_.confirmDelete = chance(0.8);
    answers_.reapply = chance(0.7);
    if (!w.selected) {
        log(&w, QStringLiteral("klickt \"Position löschen\" ohne Auswahl"));
        f.Command1_Click();
        expectBoxes(w, {});
        return;
    }
    const EntryPtr e = w.selected;
    log(&w, QStringLiteral("klickt \"Position löschen\" für %1, antwortet %2 (Übernehmen: %3)")
                .arg(entryName(*e), YesNo(answers_.confirmDelete), YesNo(answers_.reapply)));
    f.Command1_Click();
    std::vector<Box> boxes{Box::DeleteQuestion};
    if (answers_.confirmDelete) {
        if (e->isNew()) {
            remove(w, e);
            dropSelection(w);
        } else {
            resolveLost(w, boxes);
            if (w.version != version_) {
                conflict(w, boxes);
            } else {
                see("deletes");
                rows_.erase(*e->id);
                w.version = ++version_;
                remove(w, e);
                dropSelection(w);
            }
        }
    }
    expectBoxes(w, boxes);
}

void Run::deleteAll(Window& w) {
    answers_.confirmDelete = chance(0.8);
    answers_.reapply = chance(0.7);
    log(&w, QStringLiteral("klickt \"Alles löschen\", antwortet %1 (Übernehmen: %2)")
                .arg(YesNo(answers_.confirmDelete), YesNo(answers_.reapply)));
    w.f().Command4_Click();
    std::vector<Box> boxes{Box::DeleteQuestion};
    if (answers_.confirmDelete) {
        resolveLost(w, boxes);
        if (w.version != version_) {
            conflict(w, boxes);
        } else {
            see("deletes of all");
            rows_.clear();
            w.version = ++version_;
            w.entries.clear();
            dropSelection(w);
        }
    }
    expectBoxes(w, boxes);
}

void Run::save(Window& w) {
    Form3Logic& f = w.f();
    const bool armed = w.loaded && on("lost") && chance(0.2);
    answers_.reapply = chance(0.7);
    log(&w, QStringLiteral("klickt \"Speichern\"%1 (Übernehmen: %2)")
                .arg(armed ? QStringLiteral(", die Antwort auf das COMMIT geht verloren") : QString(), YesNo(answers_.reapply)));
    loseNextCommit = armed;
    commitLost = false;
    f.Command3_Click();
    loseNextCommit = false;
    if (!w.loaded) {
        // A window whose load failed may load now; then there is nothing of its own to store.
        QStringList shown;
        const std::vector<Box> got = takeBoxes(w, shown);
        const int count = f.PositionSet ? f.PositionSet->Positions().Count() : 0;
        if (got.empty()) {
            loadEntries(w);
            w.reloaded = true;
        } else if (count > 0) {
            fail(QStringLiteral("F%1 refused \"Speichern\" but holds positions: %2").arg(w.slot + 1).arg(shown.join(u'\n')));
        }
        return;
    }
    std::vector<Box> boxes;
    modelSave(w, boxes, armed);
    expectBoxes(w, boxes);
    if (commitLost != (armed && commitExpected_))
        fail(commitLost ? QStringLiteral("F%1 committed a write where the model expected none").arg(w.slot + 1)
                        : QStringLiteral("F%1 committed no write where the model expected one").arg(w.slot + 1));
}

void Run::close(Window& w) {
    Form3Logic& f = w.f();
    const int a = pick(5);
    answers_.close = a < 2 ? MsgResult::Yes : a < 4 ? MsgResult::No : MsgResult::Cancel;
    answers_.reapply = chance(0.7);
    const bool armed = w.loaded && answers_.close == MsgResult::Yes && on("lost") && chance(0.2);
    log(&w, QStringLiteral("schließt das Fenster; \"Positionen speichern?\" %1%2 (Übernehmen: %3)")
                .arg(CloseName(answers_.close), armed ? QStringLiteral(", die Antwort auf das COMMIT geht verloren") : QString(),
                     YesNo(answers_.reapply)));
    loseNextCommit = armed;
    commitLost = false;
    const bool staysOpen = f.Form_QueryUnload();
    loseNextCommit = false;

    const bool work = hasWork(w);
    const bool asked = !w.h->boxes.boxes.empty() && Classify(w.h->boxes.boxes.front()) == Box::CloseQuestion;
    // After a lost answer the component may count its work as stored or not: either is asked about rightly.
    if (!w.lost && asked && !work) {
        fail(QStringLiteral("F%1 asks \"Positionen speichern?\" although its clerk changed nothing").arg(w.slot + 1));
        return;
    }
    if (!w.lost && !asked && work) {
        fail(QStringLiteral("F%1 closes without asking although its clerk's work is not stored").arg(w.slot + 1));
        return;
    }
    std::vector<Box> boxes;
    bool closes = true;
    if (asked) {
        boxes.push_back(Box::CloseQuestion);
        if (answers_.close == MsgResult::Yes) closes = modelSave(w, boxes, armed);
        else closes = answers_.close == MsgResult::No;
    }
    expectBoxes(w, boxes);
    if (commitLost != (armed && commitExpected_))
        fail(QStringLiteral("F%1: a COMMIT %2 where the model expected %3")
                 .arg(w.slot + 1)
                 .arg(commitLost ? QStringLiteral("went out") : QStringLiteral("did not go out"),
                      commitLost ? QStringLiteral("none") : QStringLiteral("one")));
    if (!failure_.isEmpty()) return;
    // A save whose answer was lost may keep the window open or close it.
    if (staysOpen == closes && !commitLost) {
        fail(QStringLiteral("F%1 %2 after closing").arg(w.slot + 1).arg(staysOpen ? QStringLiteral("stayed open") : QStringLiteral("closed")));
        return;
    }
    if (staysOpen) return;
    // What the save stored is learnt while the window's objects still carry their record ids.
    const Rows stored = ReadRows(*db_);
    if (!bind(w)) return;
    settle(w, stored);
    f.Form_Unload();
    w.h.reset();
    w.entries.clear();
    w.selected.reset();
    if (lostIn_ == &w) {
        closedLost_ = std::move(w.lost);   // its rows are learnt in the check all the same
        lostIn_ = nullptr;
    }
    w.lost.reset();
}

qint64 Run::foreign(bool plain) {
    const int n = ++serial_;
    Row r;
    r[Company] = Cell::Int(kCompany);
    r[Order] = Cell::Int(kOrder);
    r[Key] = Cell::Text(QStringLiteral("F%1").arg(n));
    r[KeyKind] = Cell::Text(QStringLiteral("Fremd"));
    r[TypeId] = Cell::Int(7);
    r[PartNumber] = Cell::Text(QStringLiteral("F-%1").arg(n));
    const int numbers = on("digits") ? static_cast<int>(std::size(kForeignNumbers)) : kShortForeignNumbers;
    r[UnitPrice] = Cell::Real(plain ? 2.5 : kForeignNumbers[pick(numbers)]);
    r[Quantity] = Cell::Real(plain ? 4 : kForeignNumbers[pick(numbers)]);
    r[Unit] = Cell::Text(QStringLiteral("Stk"));
    r[ProductClass] = Cell::Int(100);
    r[Description] = Cell::Text(QStringLiteral("Fremdposition %1").arg(n));
    // A key another row has already, or none: the window gives that position a key of its own, which
    // is no change of the row.
    if (!plain && !rows_.empty() && chance(0.3)) {
        auto it = rows_.begin();
        std::advance(it, pick(static_cast<int>(rows_.size())));
        r[Key] = chance(0.8) ? it->second[Key] : Cell::Text(QStringLiteral(""));
    }
    // Values a window cannot hold exactly: a text in a number column, bytes that are no UTF-8 (SQLite keeps both).
    if (!plain && o_.dbms == Dbms::SQLite && on("hostile")) {
        if (chance(0.2)) r[Quantity] = Cell::Text(QStringLiteral("12,5"));
        if (chance(0.2)) r[Description] = Cell::Bytes(QByteArray("F\xfcllst\xfc" "ck ") + QByteArray::number(n));
    }
    if (!plain) see("rows of another program");
    const qint64 id = InsertForeign(*db_, r);
    rows_[id] = r;
    log(nullptr, QStringLiteral("ein anderes Programm speichert Record %1: %2").arg(id).arg(Describe(r)));
    return id;
}

// ---------------------------------------------------------------------------------------------
// The model of a command that writes

bool Run::modelSave(Window& w, std::vector<Box>& boxes, bool armed) {
    resolveLost(w, boxes);
    if (w.version != version_) {
        conflict(w, boxes);
        return false;
    }
    if (!hasWork(w)) return true;   // nothing to write: stored as it is
    commitExpected_ = true;
    if (armed) {
        // Went through, its answer lost: stored, and the clerk is told that it is not known yet.
        boxes.push_back(Box::Outcome);
        see("lost answers");
        Lost l;
        l.versionAfter = ++version_;
        for (const EntryPtr& e : w.entries) {
            if (e->isNew()) {
                l.news.push_back(e);
                l.written.emplace_back(e, e->cur);
                continue;
            }
            const std::vector<Col> cols = Changed(*e);
            if (cols.empty()) continue;
            for (Col c : cols) rows_.at(*e->id)[c] = e->cur[c];
            l.written.emplace_back(e, e->cur);
        }
        w.lost = std::move(l);
        lostIn_ = &w;
        return false;
    }
    see("saves");
    for (const EntryPtr& e : w.entries) {
        if (e->isNew()) {
            e->awaitingId = true;
            continue;
        }
        for (Col c : Changed(*e)) rows_.at(*e->id)[c] = e->cur[c];
        e->base = e->cur;
    }
    w.version = ++version_;
    return true;
}

// The next save or delete after a lost answer first finds out whether that save is stored: it is
// when the order still has the version it wrote, or a record it inserted is still stored.
void Run::resolveLost(Window& w, std::vector<Box>& boxes) {
    if (!w.lost) return;
    const Lost l = std::move(*w.lost);
    w.lost.reset();
    bool stored = version_ == l.versionAfter;
    for (const auto& [e, id] : l.inserted)
        if (rows_.count(id)) stored = true;
    if (!stored) {
        see("lost saves found out as conflicts");
        return;   // then it is a conflict like any other, and the work is still to be stored
    }
    see("lost saves found stored");
    boxes.push_back(Box::Recognized);
    for (const auto& [e, written] : l.written) {
        if (std::find(w.entries.begin(), w.entries.end(), e) == w.entries.end()) continue;
        if (e->isNew()) e->id = l.inserted.at(e.get());
        e->base = written;
    }
    w.version = l.versionAfter;
}

// Refused because another clerk wrote first, then the question whether to reload and re-apply.
void Run::conflict(Window& w, std::vector<Box>& boxes) {
    boxes.push_back(Box::Conflict);
    boxes.push_back(Box::Reapply);
    see("conflicts");
    if (answers_.reapply) reload(w);
}

// "Ja": the stored positions as they are now, and this clerk's unsaved work on top.
void Run::reload(Window& w) {
    std::map<qint64, EntryPtr> mine;
    std::vector<EntryPtr> news;
    for (const EntryPtr& e : w.entries) {
        if (e->isNew()) news.push_back(e);
        else mine[*e->id] = e;
    }
    std::vector<EntryPtr> next;
    for (const auto& [id, r] : rows_) {
        EntryPtr e;
        if (const auto it = mine.find(id); it != mine.end()) {
            e = it->second;
            const std::vector<Col> cols = Changed(*e);
            const Row edited = e->cur;
            e->base = e->cur = r;
            for (Col c : cols) e->cur[c] = edited[c];   // field by field; the other clerk's other fields stay
            mine.erase(it);
        } else {
            e = std::make_shared<Entry>();
            e->name = ++names_;
            e->id = id;
            e->base = e->cur = r;
        }
        next.push_back(e);
    }
    // Edited here, deleted by the other clerk: back as a new position. A value the window could not
    // hold exactly has no stored bytes left to keep: whatever the new row gets is taken.
    for (const auto& [id, e] : mine) {
        if (Changed(*e).empty()) continue;
        see("edited positions back as new");
        e->id.reset();
        for (Col c : kClerkColumns)
            if (!Readable(e->cur[c], c)) e->cur[c] = Cell{};
        next.push_back(e);
    }
    for (const EntryPtr& e : news) next.push_back(e);
    see("reloads");
    w.entries = std::move(next);
    w.version = version_;
    w.reloaded = true;
    if (w.selected && std::find(w.entries.begin(), w.entries.end(), w.selected) == w.entries.end()) dropSelection(w);
}

// ---------------------------------------------------------------------------------------------
// The checks after every step

void Run::check() {
    const Rows stored = ReadRows(*db_);
    for (Window& w : windows_)
        if (w.h && failure_.isEmpty() && bind(w)) settle(w, stored);
    if (failure_.isEmpty()) {
        if (lostIn_ && lostIn_->lost) learnLost(*lostIn_->lost, lostIn_->slot, stored);
        else if (closedLost_) learnLost(*closedLost_, -1, stored);
    }
    closedLost_.reset();
    if (failure_.isEmpty()) {
        const QString d = Diff(rows_, stored);
        if (!d.isEmpty()) fail(QStringLiteral("the stored rows differ from what the clerks saved:\n") + d);
    }
    for (Window& w : windows_)
        if (w.h && failure_.isEmpty()) checkWindow(w);
    for (Window& w : windows_) {
        w.reloaded = false;
        w.expectEmptyFields = false;
    }
}

// Binds the model's positions of a window to the component's objects: the same object, else the
// object with the same record id, else (a new position after a reload, or one just added or stored)
// the object with the same values.
bool Run::bind(Window& w) {
    Form3Logic& f = w.f();
    if (!w.loaded) {
        if (f.PositionSet && f.PositionSet->Positions().Count() > 0)
            fail(QStringLiteral("F%1 holds positions although its load failed").arg(w.slot + 1));
        return failure_.isEmpty();
    }
    if (!f.PositionSet) {
        fail(QStringLiteral("F%1 has no position set").arg(w.slot + 1));
        return false;
    }
    const std::vector<PositionPtr> items = f.PositionSet->Positions().Items();
    std::vector<bool> used(items.size(), false);
    std::vector<bool> done(w.entries.size(), false);
    const auto take = [&](size_t e, size_t i) {
        used[i] = done[e] = true;
        w.entries[e]->object = items[i];
        w.entries[e]->bound = true;
    };
    for (size_t e = 0; e < w.entries.size(); ++e)
        for (size_t i = 0; i < items.size() && !done[e]; ++i)
            if (!used[i] && SameObject(w.entries[e]->object, items[i])) take(e, i);
    for (size_t e = 0; e < w.entries.size(); ++e) {
        if (done[e] || !w.entries[e]->id) continue;
        for (size_t i = 0; i < items.size() && !done[e]; ++i)
            if (!used[i] && items[i]->RecordId() == *w.entries[e]->id) take(e, i);
    }
    const int selectedRow = f.ListView1.SelectedRow();
    const PositionPtr selectedObject = selectedRow >= 0 ? TagOf(f, selectedRow) : nullptr;
    for (size_t e = 0; e < w.entries.size(); ++e) {
        Entry& entry = *w.entries[e];
        if (done[e] || entry.id || !(entry.awaitingId || !entry.bound || w.reloaded)) continue;
        std::optional<size_t> found;
        for (size_t i = 0; i < items.size(); ++i) {
            if (used[i] || (items[i]->RecordId() > 0) != entry.awaitingId || !SameValues(entry.cur, *items[i])) continue;
            if (!found || (w.entries[e] == w.selected && items[i] == selectedObject)) found = i;
        }
        if (found) take(e, *found);
    }
    for (size_t e = 0; e < w.entries.size(); ++e)
        if (!done[e]) {
            fail(QStringLiteral("F%1 lacks position %2").arg(w.slot + 1).arg(entryName(*w.entries[e])));
            return false;
        }
    for (size_t i = 0; i < items.size(); ++i)
        if (!used[i]) {
            const Position& p = *items[i];
            fail(QStringLiteral("F%1 holds a position the model does not know: record id %2, '%3', Menge %4")
                     .arg(w.slot + 1)
                     .arg(p.RecordId())
                     .arg(p.Description())
                     .arg(p.Quantity(), 0, 'g', 17));
            return false;
        }
    return true;
}

// New positions this step stored: their record ids, the rows the model now expects.
void Run::settle(Window& w, const Rows& stored) {
    for (const EntryPtr& e : w.entries) {
        if (!e->awaitingId) continue;
        const qint64 id = e->object.lock()->RecordId();
        e->awaitingId = false;
        if (rows_.count(id)) {
            fail(QStringLiteral("F%1 stored %2 under record id %3, which another position holds").arg(w.slot + 1).arg(entryName(*e)).arg(id));
            return;
        }
        e->id = id;
        e->cur[Key] = stored.count(id) ? stored.at(id)[Key] : Cell{};
        for (Col c : kClerkColumns)
            if (e->cur[c].kind == Cell::Kind::None && stored.count(id)) e->cur[c] = stored.at(id)[c];
        e->base = e->cur;
        rows_[id] = e->cur;
    }
}

// The rows a lost save inserted: exactly its new positions, each once.
void Run::learnLost(Lost& lost, int slot, const Rows& stored) {
    Lost* l = &lost;
    std::vector<std::pair<qint64, const Row*>> extra;
    for (const auto& [id, r] : stored)
        if (!rows_.count(id)) extra.emplace_back(id, &r);
    for (const EntryPtr& e : l->news) {
        const Row& written = std::find_if(l->written.begin(), l->written.end(), [&](const auto& p) { return p.first == e; })->second;
        auto it = std::find_if(extra.begin(), extra.end(), [&](const auto& x) {
            for (int c = 0; c < kColumns; ++c)
                if (c != Key && written[c].kind != Cell::Kind::None && !((*x.second)[c] == written[c])) return false;
            return true;
        });
        if (it == extra.end()) {
            fail(QStringLiteral("the save of F%1 whose answer was lost did not store %2").arg(slot + 1).arg(entryName(*e)));
            return;
        }
        Row r = written;
        for (int c = 0; c < kColumns; ++c)
            if (c == Key || r[c].kind == Cell::Kind::None) r[c] = (*it->second)[c];
        rows_[it->first] = r;
        l->inserted[e.get()] = it->first;
        extra.erase(it);
    }
}

void Run::checkWindow(Window& w) {
    Form3Logic& f = w.f();
    const QString name = QStringLiteral("F%1").arg(w.slot + 1);
    if (!w.loaded) {
        if (f.ListView1.Count() != 0) fail(name + QStringLiteral(" lists rows although its load failed"));
        return;
    }
    for (const EntryPtr& e : w.entries) {
        const PositionPtr p = e->object.lock();
        for (Col c : kClerkColumns)
            if (Readable(e->cur[c], c) && !(CellOf(*p, c) == e->cur[c])) {
                fail(QStringLiteral("%1: position %2 holds %3 = %4; its clerk %5 %6")
                         .arg(name, entryName(*e), QString::fromLatin1(kColumnNames[c]), CellOf(*p, c).human(),
                              e->cur[c] == e->base[c] ? QStringLiteral("did not change it from") : QStringLiteral("typed"),
                              e->cur[c].human()));
                return;
            }
    }
    // The list shows the positions, each once.
    if (f.ListView1.Count() != static_cast<int>(w.entries.size())) {
        fail(QStringLiteral("%1 lists %2 rows for %3 positions").arg(name).arg(f.ListView1.Count()).arg(w.entries.size()));
        return;
    }
    std::vector<bool> shown(w.entries.size(), false);
    for (int r = 0; r < f.ListView1.Count(); ++r) {
        const PositionPtr p = TagOf(f, r);
        size_t e = 0;
        while (e < w.entries.size() && !SameObject(w.entries[e]->object, p)) ++e;
        if (e == w.entries.size() || shown[e]) {
            fail(QStringLiteral("%1: row %2 stands for no position of the set, or one listed twice").arg(name).arg(r + 1));
            return;
        }
        shown[e] = true;
        if (f.ListView1.SubItem(r, 1) != p->Description() || f.ListView1.SubItem(r, 2) != p->PartNumber() ||
            f.ListView1.SubItem(r, 3) != p->Unit()) {
            fail(QStringLiteral("%1: row %2 shows '%3' / '%4' / '%5' for %6").arg(name).arg(r + 1)
                     .arg(f.ListView1.SubItem(r, 1), f.ListView1.SubItem(r, 2), f.ListView1.SubItem(r, 3), entryName(*w.entries[e])));
            return;
        }
    }
    // The fields show the selected row, or (no row selected) write into nothing.
    const int row = f.ListView1.SelectedRow();
    if (!w.selected) {
        if (row >= 0) {
            const PositionPtr p = TagOf(f, row);
            QString which = QStringLiteral("?");
            for (const EntryPtr& e : w.entries)
                if (SameObject(e->object, p)) which = entryName(*e);
            fail(QStringLiteral("%1 selects row %2 (%3); the model expects no row selected (no such position, or "
                                "\"Hinzufügen\" came last)").arg(name).arg(row + 1).arg(which));
            return;
        }
        if (w.expectEmptyFields && on("emptied")) {
            const QStringList texts{f.Text2.Text(), f.Text3.Text(), f.Text4.Text(), f.Text5.Text(), f.Text6.Text()};
            if (texts.join(QString()).size() > 0)
                fail(QStringLiteral("%1 selects no row but its fields still show '%2'").arg(name, texts.join(QStringLiteral("' / '"))));
        }
        return;
    }
    if (row < 0 || !SameObject(w.selected->object, TagOf(f, row))) {
        QString which = QStringLiteral("none");
        if (row >= 0)
            for (const EntryPtr& e : w.entries)
                if (SameObject(e->object, TagOf(f, row))) which = QStringLiteral("row %1, ").arg(row + 1) + entryName(*e);
        fail(QStringLiteral("%1 should select %2; it selects %3").arg(name, entryName(*w.selected), which));
        return;
    }
    checkFields(w, *w.selected);
}

void Run::checkFields(Window& w, const Entry& e) {
    Form3Logic& f = w.f();
    const auto text = [&](const TextBoxState& box, Col c, const char* label) {
        if (!Readable(e.cur[c], c) || Cell::Text(box.Text()) == e.cur[c]) return;
        fail(QStringLiteral("F%1 selects %2, but \"%3\" shows '%4'").arg(w.slot + 1).arg(entryName(e), QString::fromUtf8(label), box.Text()));
    };
    // A number as the row click writes it, or the very number the clerk typed.
    const auto number = [&](const TextBoxState& box, Col c, const char* label) {
        if (!Readable(e.cur[c], c)) return;
        const double v = e.cur[c].real();
        const std::optional<double> typed = ParseTyped(box.Text());
        if (box.Text() == StrOfNumberTrimmed(v) || (typed && Cell::Real(*typed) == e.cur[c])) return;
        fail(QStringLiteral("F%1 selects %2, but \"%3\" shows '%4' for %5").arg(w.slot + 1).arg(entryName(e), QString::fromUtf8(label), box.Text(), e.cur[c].human()));
    };
    const auto combo = [&](const ComboBoxState& box, Col c, const char* label) {
        const int i = box.ListIndex();
        if (i >= 0 && Cell::Int(box.ItemData(i)) == e.cur[c]) return;
        for (int k = 0; k < box.ListCount(); ++k)
            if (Cell::Int(box.ItemData(k)) == e.cur[c])
                fail(QStringLiteral("F%1 selects %2, but \"%3\" shows entry %4").arg(w.slot + 1).arg(entryName(e), QString::fromUtf8(label)).arg(i));
    };
    text(f.Text2, Description, "Bezeichnung");
    text(f.Text3, PartNumber, "Teile-Nr.");
    text(f.Text4, Unit, "Einheit");
    number(f.Text5, Quantity, "Menge");
    number(f.Text6, UnitPrice, "Einzelpreis");
    combo(f.Combo1, ProductClass, "Produktklasse");
    combo(f.Combo2, TypeId, "Typ");
}

}  // namespace

RunResult RunClerks(const RunOptions& options) {
    Run run(options);
    RunResult r;
    r.failure = run.go();
    r.figures = run.figures();
    return r;
}

}  // namespace app::test::clerks
