#pragma once
// The inside of the clerk model run (ClerkRun.h): the model of each window, the boxes, and the run
// with its clerk steps (ClerkRun.cpp), the model of a command that writes (ClerkRunModel.cpp) and
// the checks after every step (ClerkRunChecks.cpp).
#include "ClerkModel.h"
#include "ClerkRun.h"
#include "support/Form3Support.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace app::test::clerks::detail {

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
inline std::vector<Col> Changed(const Entry& e) {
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

inline bool Matches(const std::vector<Box>& expected, const std::vector<Box>& got) {
    return std::equal(expected.begin(), expected.end(), got.begin(), got.end(), [](Box e, Box g) {
        return e == g || (g == Box::Info && (e == Box::Outcome || e == Box::Recognized));
    });
}

inline QString BoxName(Box b) {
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

inline Box Classify(const RecordedBox& b) {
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

inline QString YesNo(bool yes) { return yes ? QStringLiteral("Ja") : QStringLiteral("Nein"); }
inline QString CloseName(MsgResult r) {
    return r == MsgResult::Yes ? QStringLiteral("Ja") : r == MsgResult::No ? QStringLiteral("Nein") : QStringLiteral("Abbrechen");
}

inline bool IsReal(Col c) { return c == UnitPrice || c == Quantity; }
inline bool IsText(Col c) { return c == KeyKind || c == PartNumber || c == Unit || c == Description; }

// A cell the window can hold exactly (a text in a number column or bytes that are no UTF-8 cannot).
inline bool Readable(const Cell& cell, Col c) {
    if (IsReal(c)) return cell.kind == Cell::Kind::Real;
    if (IsText(c)) return cell.text().has_value();
    return cell.kind == Cell::Kind::Integer;
}

inline Cell CellOf(const Position& p, Col c) {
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

inline bool SameValues(const Row& cur, const Position& p) {
    for (Col c : kClerkColumns)
        if (Readable(cur[c], c) && !(CellOf(p, c) == cur[c])) return false;
    return true;
}

inline bool SameObject(const std::weak_ptr<Position>& a, const PositionPtr& b) {
    return b && !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

inline PositionPtr TagOf(Form3Logic& f, int row) {
    const PositionPtr* p = std::any_cast<PositionPtr>(&f.ListView1.Tag(row));
    return p ? *p : nullptr;
}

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
    QString number();   // as a clerk types it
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

}  // namespace app::test::clerks::detail
