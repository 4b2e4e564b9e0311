// The rows' tags: a shared pointer kept as it is, any other value as a std::any beside the rows.
#include "toolkit/ListViewModel.h"

namespace app {

void ListViewModel::SetTag(int row, std::any tag) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    if (row == heldTagRow_) heldTagRow_ = -1;
    r.sharedTag.reset();
    r.tagKind = kAnyTag;
    // Zeroing the stamp makes addUnchanged refuse this row, so SetStamp has to come after the tag
    // is set.
    r.stamp = 0;
    anyTags_[row] = std::move(tag);
}

// A kind is the maker's position in tagMakers_ plus one, which is why Tag looks up tagKind - 1u:
// with two makers stored, a new one is appended and gets 3. Rows keep these numbers, so the
// entries must not be reordered.
uint16_t ListViewModel::tagKindOf(TagMaker maker) {
    size_t i = tagMakers_.size();
    while (i > 0 && tagMakers_[i - 1] != maker) --i;
    if (i == 0) {
        tagMakers_.push_back(maker);
        i = tagMakers_.size();
    }
    return static_cast<uint16_t>(i);
}

void ListViewModel::setSharedTag(int row, std::shared_ptr<void> tag, TagMaker maker) {
    checkRow(row);
    Row& r = rows_[static_cast<size_t>(row)];
    // Tag returns a stored std::any before it makes one, so an entry left here would hide the new
    // pointer.
    if (r.tagKind != kNoTag) anyTags_.erase(row);
    if (row == heldTagRow_) heldTagRow_ = -1;
    r.sharedTag = std::move(tag);
    r.tagKind = tagKindOf(maker);
    r.stamp = 0;
}

// Reuses the pointer still lying in the held row by restoring its kind. On false the hold stays as
// it was.
bool ListViewModel::keepSharedTag(int row, const void* object, TagMaker maker) {
    checkRow(row);
    if (row != heldTagRow_) return false;
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.sharedTag.get() != object || heldTagKind_ != tagKindOf(maker)) return false;
    r.tagKind = heldTagKind_;
    heldTagRow_ = -1;
    return true;
}

void ListViewModel::SetStamp(int row, uint64_t stamp) {
    checkRow(row);
    rows_[static_cast<size_t>(row)].stamp = stamp;
}

void ListViewModel::releaseHeldTag() {
    if (heldTagRow_ < 0) return;
    Row& r = rows_[static_cast<size_t>(heldTagRow_)];
    if (r.tagKind == kNoTag) r.sharedTag.reset();
    heldTagRow_ = -1;
}

const std::any& ListViewModel::Tag(int row) const {
    checkRow(row);
    const Row& r = rows_[static_cast<size_t>(row)];
    if (r.tagKind == kNoTag) {
        static const std::any none;
        return none;
    }
    auto it = anyTags_.find(row);
    // Made on the first request, then kept; SetTag's rows already have their entry.
    if (it == anyTags_.end()) it = anyTags_.emplace(row, tagMakers_[r.tagKind - 1u](r.sharedTag)).first;
    return it->second;
}

}  // namespace app
