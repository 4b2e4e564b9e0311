#pragma once
// What a clerk does in the position editor and what the tests read back: a click, typing into a
// box and leaving it, the rows as listed and as stored.
#include "support/Form3Support.h"

#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

namespace app::test {
inline namespace clerk_steps {

// ---------------------------------------------------------------------------------------------
// What the clerk does and sees

enum class Field { Description, PartNumber, Quantity };

inline void AddPosition(Form3Logic& f, const QString& description, const QString& quantity = QStringLiteral("1")) {
    f.Text2.SetText(description, true);
    f.Text3.SetText(QString(), true);
    f.Text5.SetText(quantity, true);
    f.Command2_Click();
}

// Clicks the row, types into the field's box and leaves it.
inline void EditRow(Form3Logic& f, int row, Field field, const QString& text) {
    f.ListView1.SetSelected(row);
    f.ListView1_ItemClick();
    switch (field) {
    case Field::Description: f.Text2.SetText(text, true); f.Text2_LostFocus(); break;
    case Field::PartNumber: f.Text3.SetText(text, true); f.Text3_LostFocus(); break;
    case Field::Quantity: f.Text5.SetText(text, true); f.Text5_LostFocus(); break;
    }
}

inline void DeleteRow(Form3Harness& h, int row) {
    h->ListView1.SetSelected(row);
    h.boxes.Answer(MsgResult::Yes);
    h->Command1_Click();
}

// Every row as the list shows it: record id, description, part number, quantity.
inline QStringList Rows(const Form3Logic& f) {
    QStringList out;
    for (int r = 0; r < f.ListView1.Count(); ++r)
        out << QStringList{f.ListView1.Text(r), f.ListView1.SubItem(r, 1), f.ListView1.SubItem(r, 2),
                           f.ListView1.SubItem(r, 4)}
                   .join(u'|');
    return out;
}

// The same, with "neu" for a position not stored yet and "alt" for a stored one.
inline QStringList Shown(const Form3Logic& f) {
    QStringList out;
    for (int r = 0; r < f.ListView1.Count(); ++r)
        out << QStringList{f.ListView1.Text(r).toInt() > 0 ? QStringLiteral("alt") : QStringLiteral("neu"),
                           f.ListView1.SubItem(r, 1), f.ListView1.SubItem(r, 2), f.ListView1.SubItem(r, 4)}
                   .join(u'|');
    return out;
}

inline QStringList Titles(const ScriptedMessageBoxes& boxes) {
    QStringList out;
    for (const RecordedBox& b : boxes.boxes) out << b.title;
    return out;
}

// The stored positions of the order, read on a connection of its own: description|part|quantity.
inline QStringList Stored(TestDb& db) {
    QSqlDatabase d = db.openAnother();
    QSqlQuery q(d);
    if (!q.exec(QStringLiteral("SELECT PosDescription, PosPartNumber, PosQuantity FROM App7316Position "
                               "WHERE PosCompanyId = 12 AND PosOrderId = 815 ORDER BY PosRecordId")))
        throw std::runtime_error(q.lastError().text().toStdString());
    QStringList out;
    while (q.next())
        out << QStringList{q.value(0).toString(), q.value(1).toString(), QString::number(q.value(2).toDouble())}
                   .join(u'|');
    return out;
}

inline void StorePosition(TestDb& db, const QString& description, const QString& part, double quantity) {
    QSqlQuery q(db.openAnother());
    q.prepare(QStringLiteral("INSERT INTO App7316Position (PosCompanyId, PosOrderId, PosKey, PosKeyKind, PosTypeId, "
                             "PosPartNumber, PosUnitPrice, PosQuantity, PosUnit, PosProductClass, PosDescription) "
                             "VALUES (12, 815, ?, 'EigenerKey', 7, ?, 0.5, ?, 'Stk', 100, ?)"));
    q.addBindValue(QStringLiteral("K") + description);
    q.addBindValue(part);
    q.addBindValue(quantity);
    q.addBindValue(description);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
}

}  // namespace clerk_steps
}  // namespace app::test
