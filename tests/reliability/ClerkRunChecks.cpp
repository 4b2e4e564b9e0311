// The checks after every step: the stored rows against the model, and every window against its
// model: its positions, its list, the selected row and the fields.
#include "ClerkRunner.h"

#include "common/Numbers.h"

namespace app::test::clerks::detail {


// The order matters: bind ties the model's entries to live objects, settle reads record ids
// through those ties, and learnLost treats stored rows missing from rows_ as the lost save's
// inserts, so the ids settle learns must be in rows_ before it runs. Only then is rows_ complete
// enough to compare with the database. Each stage is skipped once a failure is recorded, so the
// first difference is the one reported.
void Run::check() {
    const Rows stored = ReadRows(*db_);
    for (Window& w : windows_)
        if (w.h && failure_.isEmpty() && bind(w)) settle(w, stored);
    if (failure_.isEmpty()) {
        if (lostIn_ && lostIn_->lost) learnLost(*lostIn_->lost, lostIn_->slot, stored);
        else if (closedLost_) learnLost(*closedLost_, -1, stored);
    }
    // Used up here: after learnLost the inserted rows are in rows_, so a second pass in the next
    // step would find no extra rows and report the save as not stored.
    closedLost_.reset();
    if (failure_.isEmpty()) {
        const QString d = Diff(rows_, stored);
        if (!d.isEmpty()) fail(QStringLiteral("the stored rows differ from what the clerks saved:\n") + d);
    }
    for (Window& w : windows_)
        if (w.h && failure_.isEmpty()) checkWindow(w);
    // Both flags describe a single step. Left set, reloaded would let bind go on matching new
    // positions by value, and expectEmptyFields would reject what the clerk types next.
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
    // Marks both sides, so no object can serve two entries and no entry is bound twice.
    const auto take = [&](size_t e, size_t i) {
        used[i] = done[e] = true;
        w.entries[e]->object = items[i];
        w.entries[e]->bound = true;
    };
    // Identity comes first because two positions may hold equal values. An object that was freed
    // never matches, and its entry falls through to the later passes.
    for (size_t e = 0; e < w.entries.size(); ++e)
        for (size_t i = 0; i < items.size() && !done[e]; ++i)
            if (!used[i] && SameObject(w.entries[e]->object, items[i])) take(e, i);
    // After a reload the stored positions are new objects, but their record ids still tell them
    // apart.
    for (size_t e = 0; e < w.entries.size(); ++e) {
        if (done[e] || !w.entries[e]->id) continue;
        for (size_t i = 0; i < items.size() && !done[e]; ++i)
            if (!used[i] && items[i]->RecordId() == *w.entries[e]->id) take(e, i);
    }
    // The selected row serves as a tie-break between objects with equal values in the last pass.
    const int selectedRow = f.ListView1.SelectedRow();
    const PositionPtr selectedObject = selectedRow >= 0 ? TagOf(f, selectedRow) : nullptr;
    for (size_t e = 0; e < w.entries.size(); ++e) {
        Entry& entry = *w.entries[e];
        // Matching by value is the weakest evidence, so it is allowed only for an entry without an
        // id that was just stored, was never bound, or sits in a window that reloaded in this
        // step. A new position that loses its object at any other time stays unbound and is
        // reported below.
        if (done[e] || entry.id || !(entry.awaitingId || !entry.bound || w.reloaded)) continue;
        std::optional<size_t> found;
        for (size_t i = 0; i < items.size(); ++i) {
            // An object with a record id fits only an entry awaiting one, and an object without
            // fits only an entry that is still new.
            if (used[i] || (items[i]->RecordId() > 0) != entry.awaitingId || !SameValues(entry.cur, *items[i])) continue;
            // The first match is kept unless a later one is the selected object. With items 3 and
            // 4 equal and row selection on item 4, the model's selected entry first finds 3, then
            // moves to 4; another entry stays with 3.
            if (!found || (w.entries[e] == w.selected && items[i] == selectedObject)) found = i;
        }
        if (found) take(e, *found);
    }
    for (size_t e = 0; e < w.entries.size(); ++e)
        if (!done[e]) {
            fail(QStringLiteral("F%1 lacks position %2").arg(w.slot + 1).arg(entryName(*w.entries[e])));
            return false;
        }
    // The reverse direction: every entry has an object by now, so an object left over is one the
    // model never expected.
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
        // Relies on bind having tied the entry to a live object earlier in this same check.
        const qint64 id = e->object.lock()->RecordId();
        e->awaitingId = false;
        if (rows_.count(id)) {
            fail(QStringLiteral("F%1 stored %2 under record id %3, which another position holds").arg(w.slot + 1).arg(entryName(*e)).arg(id));
            return;
        }
        e->id = id;
        // The model does not predict Key, so it is taken over from the stored row.
        e->cur[Key] = stored.count(id) ? stored.at(id)[Key] : Cell{};
        // Cells without a value are those reload emptied because the window could not hold them
        // exactly; the stored content becomes the expected one.
        for (Col c : kClerkColumns)
            if (e->cur[c].kind == Cell::Kind::None && stored.count(id)) e->cur[c] = stored.at(id)[c];
        // With base equal to cur, Changed reports nothing until the clerk edits again.
        e->base = e->cur;
        rows_[id] = e->cur;
    }
}

// The rows a lost save inserted: exactly its new positions, each once.
void Run::learnLost(Lost& lost, int slot, const Rows& stored) {
    Lost* l = &lost;
    std::vector<std::pair<qint64, const Row*>> extra;
    // Candidates are the rows in the database that the model has no record of.
    for (const auto& [id, r] : stored)
        if (!rows_.count(id)) extra.emplace_back(id, &r);
    for (const EntryPtr& e : l->news) {
        // The search always succeeds, because modelSave enters every new position in written as
        // well as in news.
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
        // The entry itself gets no id yet, since the window has not been told. resolveLost later
        // reads this map to decide whether the save is stored and to assign the id.
        l->inserted[e.get()] = it->first;
        // Each row is claimed once: if two new positions have equal values and rows 7 and 8 fit
        // both, the first takes 7 and the second must find 8.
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
    // With the counts already equal, refusing repeats is enough to prove that each position is
    // listed: of three rows for three positions, a repeated one fails here before a missing one
    // could go unnoticed.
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
        // The row is compared with the object, whose readable values were matched to the model
        // above.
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
        // Set only when a selected position went away. In other cases without a selection the
        // fields may hold the clerk's next position, so their text is not judged.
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
        // The box may keep the clerk's own spelling, so a text that differs from the row click's
        // form still passes if it parses to the same number.
        const std::optional<double> typed = ParseTyped(box.Text());
        if (box.Text() == StrOfNumberTrimmed(v) || (typed && Cell::Real(*typed) == e.cur[c])) return;
        fail(QStringLiteral("F%1 selects %2, but \"%3\" shows '%4' for %5").arg(w.slot + 1).arg(entryName(e), QString::fromUtf8(label), box.Text(), e.cur[c].human()));
    };
    const auto combo = [&](const ComboBoxState& box, Col c, const char* label) {
        const int i = box.ListIndex();
        if (i >= 0 && Cell::Int(box.ItemData(i)) == e.cur[c]) return;
        // A mismatch counts only if the list offers the value. With value 9 and no entry carrying
        // 9, the box cannot show it, so any index passes.
        for (int k = 0; k < box.ListCount(); ++k)
            if (Cell::Int(box.ItemData(k)) == e.cur[c])
                fail(QStringLiteral("F%1 selects %2, but \"%3\" shows entry %4").arg(w.slot + 1).arg(entryName(e), QString::fromUtf8(label)).arg(i));
    };
    // Since fail keeps only the first message, this order decides which of several wrong fields is
    // named.
    text(f.Text2, Description, "Bezeichnung");
    text(f.Text3, PartNumber, "Teile-Nr.");
    text(f.Text4, Unit, "Einheit");
    number(f.Text5, Quantity, "Menge");
    number(f.Text6, UnitPrice, "Einzelpreis");
    combo(f.Combo1, ProductClass, "Produktklasse");
    combo(f.Combo2, TypeId, "Typ");
}


}  // namespace app::test::clerks::detail
