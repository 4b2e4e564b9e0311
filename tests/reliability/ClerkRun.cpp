/*
 * Plays random clerk actions on several windows of one order and keeps a plain model of what
 * should come of them. After the setup, go() alternates step() and check() until the steps are
 * used up or a failure is set. An action fixes its answers first, then drives the form, then works
 * out the boxes and rows to expect. rows_ and version_ stand for the database, while a window's
 * entries and version stand for what it loaded and what its clerk changed since. Saving and
 * closing also share two file-wide flags with the hook that loses a COMMIT answer.
 */
#include "ClerkRunner.h"

#include "common/Numbers.h"
#include "components/db/WriteTransaction.h"

#include <stdexcept>

namespace app::test::clerks {
namespace detail {
namespace {

// ---------------------------------------------------------------------------------------------
// The lost answer of a COMMIT, armed for one command

bool loseNextCommit = false;
// Stays set after the command, so that save() and close() can compare it with the write the model
// expected.
bool commitLost = false;
// Disarms itself, so one arming loses one answer and a further COMMIT of the same command is
// answered normally.
bool LoseArmedCommit() {
    if (!loseNextCommit) return false;
    loseNextCommit = false;
    commitLost = true;
    return true;
}
// Unhooks on every way out, exceptions included, so the next case does not start with a lost
// answer still armed. The flags are file-wide, so only one run may be active at a time.
struct CommitHook {
    CommitHook() { SetCommitAnswerLostForTests(&LoseArmedCommit); }
    ~CommitHook() {
        SetCommitAnswerLostForTests(nullptr);
        loseNextCommit = commitLost = false;
    }
};


}  // namespace

// ---------------------------------------------------------------------------------------------
// What clerks type

const QStringList kDescriptions{"Schraube", "Mutter M8", "Dübel", "Kleber", "Dichtring ½\"", "Öl 5 l", "Kabelbinder",
                                "Schlauch"};
// The empty entry, here and in the units, makes clerks clear a field as well as fill it.
const QStringList kParts{"S-1", "HS-3200", "DI-500", "K-7", "", "M8-20"};
const QStringList kUnits{"Stk", "m", "kg", "l", "Paket", ""};
// The last ones have 17 significant digits, more than a row click writes.
const QStringList kNumbers{"1", "2", "2.5", "12", "0.5", "1000", "3.14159265358979", "0.1", "0.30000000000000004",
                           "1234567.8912345678"};
// The order matters: without "digits" only the first three, 0.1, 2.5 and 4, are used.
const double kForeignNumbers[] = {0.1, 2.5, 4, 0.30000000000000004, 1234567.8912345678, 123456789.12345679,
                                  0.7000000000000001};
// Lengths of the leading parts that remain without "digits". A new short number belongs before the
// long ones, and the length must grow with it.
constexpr int kShortNumbers = 8, kShortForeignNumbers = 3;


QString Run::number() { return kNumbers[pick(on("digits") ? static_cast<int>(kNumbers.size()) : kShortNumbers)]; }

// ---------------------------------------------------------------------------------------------
// The run

QString Run::go() {
    // Must outlive the windows' work, as its destructor takes the hook away.
    CommitHook hook;
    db_ = o_.dbms == Dbms::SQLite ? MakeSqliteDb() : MakePgDb();
    SeedReferenceRows(*db_);
    windows_.resize(static_cast<size_t>(o_.windows));
    for (int i = 0; i < o_.windows; ++i) windows_[static_cast<size_t>(i)].slot = i;
    // Two plain rows first, so every window opens on an order that has positions.
    for (int i = 0; i < 2; ++i) foreign(true);
    for (Window& w : windows_) open(w, 0);
    // Checks the opening state too, so a wrong first load is not blamed on step 1.
    check();
    for (step_ = 1; step_ <= o_.steps && failure_.isEmpty(); ++step_) {
        // An exception becomes a failure like any other, so the report with seed and steps is
        // still made.
        try {
            step();
            if (failure_.isEmpty()) check();
        } catch (const std::exception& e) {
            fail(QStringLiteral("the step threw: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    // The windows were built on this database and go while it still stands.
    for (Window& w : windows_) w.h.reset();
    if (failure_.isEmpty()) return {};

    QStringList shown = steps_;
    // Of 1000 logged lines the last 400 are shown, under a note that stands for the other 600.
    if (shown.size() > 400) {
        shown = shown.mid(shown.size() - 400);
        shown.prepend(QStringLiteral("  ... (the seed repeats the earlier steps)"));
    }
    QStringList left(o_.without.begin(), o_.without.end());
    // Sorted, so the line to repeat does not depend on the order in which the set hands out its
    // kinds.
    left.sort();
    const QString without = left.isEmpty() ? QString() : QStringLiteral(" APP7316_MODEL_WITHOUT=") + left.join(u',');
    QStringList model;
    for (const auto& [id, r] : rows_) model << QStringLiteral("  %1: %2").arg(id).arg(Describe(r));
    // %3 and %5 occur twice and are filled in both places. The steps, the failure, the rows and
    // the left-out kinds go in with one call, because separate calls would take a percent sign and
    // digit inside one of them for a place to fill.
    return QStringLiteral("Clerk model on %1 with %2 windows, seed %3: step %4 of %5 differs from the model.\n"
                          "Repeat: APP7316_MODEL_SEED=%3 APP7316_MODEL_STEPS=%5%9\nSteps:\n%6\n"
                          "What differs: %7\nThe rows the model expects:\n%8")
        .arg(DbmsName(o_.dbms))
        .arg(o_.windows)
        .arg(o_.seed)
        .arg(std::min(step_, o_.steps))
        .arg(o_.steps)
        .arg(shown.join(u'\n'), failure_, model.join(u'\n'), without);
}

void Run::step() {
    // Forgets what the previous step planned; an answer left over would be given to a box of this
    // step.
    answers_ = Answers{};
    commitExpected_ = false;
    lostIn_ = nullptr;
    if (on("foreign") && chance(0.03)) {
        foreign();
        return;
    }
    Window& w = windows_[static_cast<size_t>(pick(o_.windows))];
    // A closed window can only be opened again.
    if (!w.h) {
        int obstacle = 0;
        // One opening in five meets an obstacle. On SQLite half of these, a tenth of all openings,
        // get the wide record id and the rest an unreadable table; on PostgreSQL all get the
        // unreadable table, as the wide case restores SQLite's counter.
        if (on("obstacle") && chance(0.2)) obstacle = o_.dbms == Dbms::SQLite && on("wide") && chance(0.5) ? 2 : 1;
        open(w, obstacle);
        return;
    }
    if (!w.loaded) {
        // A stored row tells a window that loaded now from one that never did.
        if (rows_.empty()) foreign();
        // Without a load there are no rows to click, edit or delete, so only these three actions
        // are tried.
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
    // The weights are relative and stand in the order of the cases below. With every kind on and
    // no lost save they sum to 87: an addition comes up in 18 of 87 steps, about 21 percent, and
    // deleting all in about 1 percent. A weight of 0 is never drawn.
    std::discrete_distribution<int> what(std::begin(weights), std::end(weights));
    switch (what(rng_)) {
    case 0: add(w); break;
    case 1:
        // With an empty list the step does nothing, but the check after it still runs.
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
    // The answers are read when a box appears, so an action must set them before its click. The
    // responder belongs to one harness and is installed anew at each opening.
    w.h->boxes.respond = [this](const RecordedBox& b) {
        switch (Classify(b)) {
        case Box::Reapply: return answers_.reapply ? MsgResult::Yes : MsgResult::No;
        case Box::DeleteQuestion: return answers_.confirmDelete ? MsgResult::Yes : MsgResult::No;
        case Box::CloseQuestion: return answers_.close;
        default: return MsgResult::No;   // a question the model does not know: recorded, and the check names it
        }
    };
}

// Empties the record as it reads it, so each action is measured by its own boxes alone; a second
// call in the same action finds none.
std::vector<Box> Run::takeBoxes(Window& w, QStringList& shown) {
    std::vector<Box> out;
    for (const RecordedBox& b : w.h->boxes.boxes) {
        out.push_back(Classify(b));
        shown << QStringLiteral("[%1] %2").arg(b.title, QString(b.text).replace(QLatin1String("\r\n"), QLatin1String(" / ")));
    }
    w.h->boxes.boxes.clear();
    return out;
}

// Takes the boxes, so an action calls it once, after the model has settled what to expect. The box
// texts serve only the failure message.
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
    // Everything the slot held belongs to the previous window and is dropped. The responder must
    // be in place before Form_Load, which may already show a box.
    w.h = std::make_unique<Form3Harness>(*db_, Form3Harness::Component::Real);
    answerBoxes(w);
    w.entries.clear();
    w.selected.reset();
    w.lost.reset();
    w.expectEmptyFields = false;
    std::optional<qint64> sequence;
    constexpr qint64 kWide = 4294967297;
    // The obstacle stands only around Form_Load and is gone before anything else reads the table,
    // so rows_ need not know of it.
    if (obstacle == 1) HidePositionTable(*db_, true);
    if (obstacle == 2) {
        // The counter is read before the insert raises it. The row copies a stored one, which
        // exists because of the check above, under a key and description of its own. Cut to 32
        // bits, 4294967297 would become 1.
        sequence = SqliteSequence(*db_);
        Row r = rows_.begin()->second;
        r[Key] = Cell::Text(QStringLiteral("Breit"));
        r[Description] = Cell::Text(QStringLiteral("Position mit breiter RecordID"));
        InsertForeign(*db_, r, kWide);
    }
    w.f().Form_Load();
    if (obstacle == 1) HidePositionTable(*db_, false);
    if (obstacle == 2) {
        // The row goes before the counter is set back, since a row with that id would still push
        // the next ids above it.
        DeleteForeign(*db_, kWide);
        RestoreSqliteSequence(*db_, sequence);
    }
    QStringList shown;
    const std::vector<Box> got = takeBoxes(w, shown);
    if (obstacle) {
        see("failed loads");
        w.loaded = false;
        // A load that fails must say so; the window then stays unloaded, which limits what step()
        // does with it.
        if (got.empty())
            fail(QStringLiteral("F%1 opened the order without a word although its positions %2")
                     .arg(w.slot + 1)
                     .arg(obstacle == 1 ? QStringLiteral("could not be read")
                                        : QStringLiteral("include record id 4294967297, outside 32 bits")));
        if (w.h->window.unloaded) w.h.reset();   // a window that closes itself on a refused load is fine too
        return;
    }
    // A load without an obstacle has nothing to say, so any box is a failure.
    if (!got.empty()) fail(QStringLiteral("F%1 showed boxes on opening: %2").arg(w.slot + 1).arg(shown.join(u'\n')));
    loadEntries(w);
}

// Makes the window's picture equal to the model's rows of this moment and drops what it had
// before, additions included. The version noted here is what later deletes compare with version_
// to find a conflict.
void Run::loadEntries(Window& w) {
    w.loaded = true;
    w.version = version_;
    w.entries.clear();
    for (const auto& [id, r] : rows_) {
        auto e = std::make_shared<Entry>();
        e->name = ++names_;
        e->id = id;
        // Equal at first; type() and choose() change cur alone, so base keeps what was loaded.
        e->base = e->cur = r;
        w.entries.push_back(e);
    }
}

Typed Run::newValues(Window& w) {
    // Only values last added from another window are repeated, in about 30 percent of the
    // additions where that applies.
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
    // The running number tells additions apart, as in "Kleber 12"; the repetition check above
    // recognises a position by it.
    t.description = kDescriptions[pick(static_cast<int>(kDescriptions.size()))] + QStringLiteral(" %1").arg(++serial_);
    t.unit = kUnits[pick(static_cast<int>(kUnits.size()))];
    t.quantity = number();
    t.price = number();
    // Positions in the lists, not the stored ids; choose() turns them into ids through ItemData.
    t.type = pick(w.f().Combo2.ListCount());
    t.productClass = pick(w.f().Combo1.ListCount());
    return t;
}

void Run::type(Window& w, TextBoxState& box, Col col, const QString& text) {
    // Taken before the text is set, as it decides whether the clerk changed anything. Retyping the
    // shown text leaves the model's exact number alone, even if the box shows fewer digits.
    const QString before = box.Text();
    box.SetText(text, true);
    box.LostFocus();
    // Leaving a box whose text the clerk did not change writes nothing.
    if (!w.selected || text == before) return;
    if (IsReal(col)) {
        const std::optional<double> v = ParseTyped(text);
        if (!v) throw std::runtime_error("the test typed no number");
        // The model holds the double, not the typed text, so "2.5" and "2.50" are the same value.
        w.selected->cur[col] = Cell::Real(*v);
    } else {
        w.selected->cur[col] = Cell::Text(text);
    }
}

void Run::choose(Window& w, ComboBoxState& combo, Col col, int index) {
    // Choosing the entry that is already shown is no change. What the row gets is the id behind
    // the entry, not its index.
    const int before = combo.ListIndex();
    combo.SetListIndex(index, true);   // as the clerk chooses it in the widget
    combo.LostFocus();
    if (w.selected && index != before) w.selected->cur[col] = Cell::Int(combo.ItemData(index));
}

// Reads the boxes themselves instead of the typed values, so the expected row is what the window
// showed at the click. The key keeps the kind None, as the component makes it and no value is
// known here.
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
    // With a row selected, typing a new position also changes that row. Leaving "addselected" out
    // avoids this by dropping the selection first.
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
    // Goes through the same helpers as an edit, so a selected row's entry takes over these values
    // in the model too.
    type(w, f.Text3, PartNumber, t.part);
    choose(w, f.Combo2, TypeId, t.type);
    type(w, f.Text2, Description, t.description);
    type(w, f.Text4, Unit, t.unit);
    type(w, f.Text5, Quantity, t.quantity);
    type(w, f.Text6, UnitPrice, t.price);
    choose(w, f.Combo1, ProductClass, t.productClass);
    lastAdd_ = t;
    lastAddSlot_ = w.slot;
    // Must come before the click, which empties the text fields.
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
        // Nothing was added, so the window must have given a reason; the model gains no entry.
        if (none) {
            if (got.empty()) fail(QStringLiteral("F%1 refused \"Hinzufügen\" without a word").arg(w.slot + 1));
            return;
        }
        const std::vector<PositionPtr> items = f.PositionSet->Positions().Items();
        // A record id above 0 marks a position that came from the database, the sign that a load
        // has succeeded by now.
        const bool storedShown = std::any_of(items.begin(), items.end(), [](const PositionPtr& p) { return p && p->RecordId() > 0; });
        if (!rows_.empty() && !storedShown) {
            fail(QStringLiteral("F%1 added a position although the order's positions were never loaded (the load "
                                "failed when the window opened); it can never be stored")
                     .arg(w.slot + 1));
            return;
        }
        // Clears the entries, so the new one is appended only after this.
        loadEntries(w);
        w.reloaded = true;
    } else {
        expectBoxes(w, {});
    }
    w.entries.push_back(e);
    // The new position is not selected, so typing that follows changes no entry until a row is
    // clicked.
    w.selected.reset();
    w.expectEmptyFields = true;   // "Hinzufügen" empties the text fields
}

void Run::clickRow(Window& w, int row) {
    Form3Logic& f = w.f();
    f.ListView1.SetSelected(row);
    const PositionPtr p = TagOf(f, row);
    // The row is matched by its object, not by its values: two positions may hold the same values,
    // and an edit must reach the right one.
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
    // -1 selects no row; the form learns of it through the same click handler as of a chosen row.
    w.f().ListView1.SetSelected(-1);
    w.f().ListView1_ItemClick();
    w.selected.reset();
    expectBoxes(w, {});
}

void Run::edit(Window& w) {
    Form3Logic& f = w.f();
    // Half of the edits choose a row first. The others keep the present selection, and without one
    // the typed text changes no entry.
    if (f.ListView1.Count() > 0 && chance(0.5)) clickRow(w, pick(f.ListView1.Count()));
    // A click that failed leaves nothing sound to edit, and typing on would only blur the first
    // failure.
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
    // Typing and choosing touch the window alone, so no box may appear.
    expectBoxes(w, {});
}

void Run::tab(Window& w) {
    Form3Logic& f = w.f();
    log(&w, QStringLiteral("geht mit Tab durch alle Felder, ohne zu tippen") +
                (w.selected ? QStringLiteral(" (") + entryName(*w.selected) + u')' : QString()));
    // Leaves each field without a change. The model stays as it is, so a number written back with
    // the fewer digits its box shows would differ from it.
    f.Text3.LostFocus();
    f.Combo2.LostFocus();
    f.Text2.LostFocus();
    f.Text4.LostFocus();
    f.Text5.LostFocus();
    f.Text6.LostFocus();
    f.Combo1.LostFocus();
    expectBoxes(w, {});
}

// Deletions do not count as work, because a stored row is deleted in the database at once.
bool Run::hasWork(const Window& w) const {
    return std::any_of(w.entries.begin(), w.entries.end(), [](const EntryPtr& e) { return e->isNew() || !Changed(*e).empty(); });
}

void Run::deleteOne(Window& w) {
    Form3Logic& f = w.f();
    if (f.ListView1.Count() > 0 && chance(0.6)) clickRow(w, pick(f.ListView1.Count()));
    if (!failure_.isEmpty()) return;
    // Both answers are fixed before the click, although the second matters only if a conflict
    // turns up.
    answers_.confirmDelete = chance(0.8);
    answers_.reapply = chance(0.7);
    // Without a selection the button must stay silent: no question and no change.
    if (!w.selected) {
        log(&w, QStringLiteral("klickt \"Position löschen\" ohne Auswahl"));
        f.Command1_Click();
        expectBoxes(w, {});
        return;
    }
    // Keeps the entry alive on its own, as the selection is dropped further down while the entry
    // is still in use.
    const EntryPtr e = w.selected;
    log(&w, QStringLiteral("klickt \"Position löschen\" für %1, antwortet %2 (Übernehmen: %3)")
                .arg(entryName(*e), YesNo(answers_.confirmDelete), YesNo(answers_.reapply)));
    f.Command1_Click();
    std::vector<Box> boxes{Box::DeleteQuestion};
    if (answers_.confirmDelete) {
        // A position that was never stored vanishes from the window alone; neither rows_ nor
        // version_ changes.
        if (e->isNew()) {
            remove(w, e);
            dropSelection(w);
        } else {
            resolveLost(w, boxes);
            // With version_ at 5, a window also at 5 deletes and both become 6. Another window
            // still at 5 then meets the conflict at its own next delete.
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
    // The question is expected even when the order is empty.
    std::vector<Box> boxes{Box::DeleteQuestion};
    if (answers_.confirmDelete) {
        resolveLost(w, boxes);
        if (w.version != version_) {
            conflict(w, boxes);
        } else {
            see("deletes of all");
            // Takes every stored row, including those another program added since this window
            // loaded: they raise no version and so cause no conflict.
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
    // Only a loaded window has something to store, so no answer is lost for the others.
    const bool armed = w.loaded && on("lost") && chance(0.2);
    answers_.reapply = chance(0.7);
    log(&w, QStringLiteral("klickt \"Speichern\"%1 (Übernehmen: %2)")
                .arg(armed ? QStringLiteral(", die Antwort auf das COMMIT geht verloren") : QString(), YesNo(answers_.reapply)));
    // Armed for this click alone. Disarming afterwards keeps a save that writes nothing from
    // leaving the loss to a later command, while commitLost stays for the comparison below.
    loseNextCommit = armed;
    commitLost = false;
    f.Command3_Click();
    loseNextCommit = false;
    if (!w.loaded) {
        // A window whose load failed may load now; then there is nothing of its own to store.
        QStringList shown;
        const std::vector<Box> got = takeBoxes(w, shown);
        const int count = f.PositionSet ? f.PositionSet->Positions().Count() : 0;
        // No box means the load succeeded this time, so the window starts from the present rows. A
        // refusal is accepted only while the window holds no position.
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
    // Tells something only when armed: the hook must then have fired exactly if the model expected
    // a write. Unarmed, both sides are false.
    if (commitLost != (armed && commitExpected_))
        fail(commitLost ? QStringLiteral("F%1 committed a write where the model expected none").arg(w.slot + 1)
                        : QStringLiteral("F%1 committed no write where the model expected one").arg(w.slot + 1));
}

void Run::close(Window& w) {
    Form3Logic& f = w.f();
    const int a = pick(5);
    // Of the five draws 0 and 1 say yes, 2 and 3 no, and 4 cancels.
    answers_.close = a < 2 ? MsgResult::Yes : a < 4 ? MsgResult::No : MsgResult::Cancel;
    answers_.reapply = chance(0.7);
    const bool armed = w.loaded && answers_.close == MsgResult::Yes && on("lost") && chance(0.2);
    log(&w, QStringLiteral("schließt das Fenster; \"Positionen speichern?\" %1%2 (Übernehmen: %3)")
                .arg(CloseName(answers_.close), armed ? QStringLiteral(", die Antwort auf das COMMIT geht verloren") : QString(),
                     YesNo(answers_.reapply)));
    loseNextCommit = armed;
    commitLost = false;
    // True means the form refuses to close, the opposite sense of closes below.
    const bool staysOpen = f.Form_QueryUnload();
    loseNextCommit = false;

    // Judged before modelSave runs, since that may turn the clerk's work into stored rows.
    const bool work = hasWork(w);
    // Only looks at the first box; expectBoxes takes them all later.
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
        // After a yes the save decides whether the window closes. A no closes it and gives up the
        // work, and cancel keeps it open.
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
        // Reached when both flags agree, which is the mismatch, because one says the window stays
        // and the other that it goes.
        fail(QStringLiteral("F%1 %2 after closing").arg(w.slot + 1).arg(staysOpen ? QStringLiteral("stayed open") : QStringLiteral("closed")));
        return;
    }
    if (staysOpen) return;
    // What the save stored is learnt while the window's objects still carry their record ids.
    const Rows stored = ReadRows(*db_);
    // These two still need the window's objects, so they come before Form_Unload and the reset.
    if (!bind(w)) return;
    settle(w, stored);
    f.Form_Unload();
    w.h.reset();
    w.entries.clear();
    w.selected.reset();
    // The slot may be opened again at once, so an unknown outcome from this very step moves out of
    // it before the slot is cleared.
    if (lostIn_ == &w) {
        closedLost_ = std::move(w.lost);   // its rows are learnt in the check all the same
        lostIn_ = nullptr;
    }
    w.lost.reset();
}

// Stores one row as another program would and gives the same row to the model. With plain it has
// fixed numbers, a key of its own and no odd content, as the run's first two rows need.
qint64 Run::foreign(bool plain) {
    // Shares the counter of the typed descriptions, so the keys and names made from it do not
    // repeat.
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
        // Of the rows that come here about 80 percent repeat the key of a random stored row; the
        // others get an empty key.
        auto it = rows_.begin();
        std::advance(it, pick(static_cast<int>(rows_.size())));
        r[Key] = chance(0.8) ? it->second[Key] : Cell::Text(QStringLiteral(""));
    }
    // Values a window cannot hold exactly: a text in a number column, bytes that are no UTF-8 (SQLite keeps both).
    if (!plain && o_.dbms == Dbms::SQLite && on("hostile")) {
        // Drawn independently, so about one such row in 25 has both. ParseTyped finds no number in
        // "12,5", as the comma ends it.
        if (chance(0.2)) r[Quantity] = Cell::Text(QStringLiteral("12,5"));
        // The literal is split because the c of "ck" is a hex digit and would be read as part of
        // the escape before it.
        if (chance(0.2)) r[Description] = Cell::Bytes(QByteArray("F\xfcllst\xfc" "ck ") + QByteArray::number(n));
    }
    if (!plain) see("rows of another program");
    const qint64 id = InsertForeign(*db_, r);
    // The model keeps the row under the id the database gave it. version_ stays as it is, so open
    // windows see no conflict because of this row.
    rows_[id] = r;
    log(nullptr, QStringLiteral("ein anderes Programm speichert Record %1: %2").arg(id).arg(Describe(r)));
    return id;
}


}  // namespace detail

// Each call has a run of its own, and the figures are taken after go() so that they cover all its
// steps, also when it failed.
RunResult RunClerks(const RunOptions& options) {
    detail::Run run(options);
    RunResult r;
    r.failure = run.go();
    r.figures = run.figures();
    return r;
}


}  // namespace app::test::clerks
