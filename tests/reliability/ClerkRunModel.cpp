// The model's side of a command that writes: a save, a lost answer and how it is found out, the
// refusal after another clerk's save and the reload with this clerk's work on top.
#include "ClerkRunner.h"

namespace app::test::clerks::detail {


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


}  // namespace app::test::clerks::detail
