#pragma once
// Headless state of a drop-down list (choice only): entries of text + ItemData, ListIndex.
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace app {

class ComboBoxState : public QObject {
    Q_OBJECT
public:
    explicit ComboBoxState(QObject* parent = nullptr) : QObject(parent) {}

    void Clear();                              // ListIndex becomes -1
    void AddItem(const QString& text);         // appends an entry with ItemData 0
    int ListCount() const;
    QString List(int index) const;             // entry text; Error(InvalidIndex) out of range
    int32_t ItemData(int index) const;         // Error(InvalidIndex) for -1 or out of range
    void SetItemData(int index, int32_t data); // Error(InvalidIndex) out of range
    int ListIndex() const { return listIndex_; }
    // -1..ListCount()-1, else Error(InvalidProperty). fromUser: the choice came from the bound widget.
    void SetListIndex(int index, bool fromUser = false);
    // The user chose another entry since the program last set one (or since MarkSynced).
    bool ChangedByUser() const { return listIndex_ != synced_; }
    void MarkSynced() { synced_ = listIndex_; }

    std::function<void()> onLostFocus;
    void LostFocus() { if (onLostFocus) onLostFocus(); }   // called by the view

signals:
    void entriesChanged();                     // Clear/AddItem
    void listIndexChanged(int index);          // set by the logic or by the user through the view

private:
    struct Entry { QString text; int32_t data = 0; };
    std::vector<Entry> entries_;
    int listIndex_ = -1;
    int synced_ = -1;
};

}  // namespace app
