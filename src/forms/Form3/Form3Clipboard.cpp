// Positions to and from a spreadsheet: tab-separated rows with a header line, numbers in the
// user's locale, types and classes by the texts of their lists.
#include "forms/Form3/Form3Logic.h"

#include "common/LocaleNumber.h"
#include "common/Numbers.h"

#include <QLocale>

namespace app {
namespace {

enum Column { kPart, kType, kDescription, kUnit, kQuantity, kPrice, kClass, kColumns };

// A cell as a spreadsheet takes it: quoted when it holds a tab, a line break or a quote.
QString Cell(const QString& text) {
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'"')) return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QStringLiteral("\"") + quoted + QStringLiteral("\"");
}

// Shortest text that gives the number back, in the locale's form and without grouping, so that
// pasting it back reads one way only.
QString NumberCell(double v) {
    return PointTextForLocale(QString::number(v, 'G', QLocale::FloatingPointShortest));
}

QString EntryText(const ComboBoxState& combo, int32_t id) {
    for (int i = 0; i < combo.ListCount(); ++i)
        if (combo.ItemData(i) == id) return combo.List(i);
    return QString::number(id);   // in no list: its number, which a paste then refuses by name
}

// Records of tab-separated text as LibreOffice Calc writes it: fields in double quotes may hold
// tabs, line breaks and doubled quotes; lines end in LF or CR LF.
std::vector<QStringList> Records(const QString& text) {
    std::vector<QStringList> out;
    QStringList record;
    QString field;
    bool quoted = false, fieldStarted = false;
    const auto endField = [&] {
        record << field;
        field.clear();
        fieldStarted = false;
    };
    const auto endRecord = [&] {
        endField();
        out.push_back(record);
        record.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && !fieldStarted && field.isEmpty()) {
            quoted = fieldStarted = true;
        } else if (c == u'\t') {
            endField();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue;
        } else if (c == u'\n' || c == u'\r') {
            endRecord();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.isEmpty() || !record.isEmpty()) endRecord();
    // Lines without any text (a trailing break, a blank line) are no rows.
    std::erase_if(out, [](const QStringList& r) { return r.size() == 1 && r[0].isEmpty(); });
    return out;
}

int EntryOfText(const ComboBoxState& combo, const QString& text, bool& twice) {
    int found = -1;
    twice = false;
    for (int i = 0; i < combo.ListCount(); ++i) {
        if (combo.List(i) != text) continue;
        if (found >= 0 && combo.ItemData(i) != combo.ItemData(found)) twice = true;
        if (found < 0) found = i;
    }
    return found;
}

}  // namespace

const QStringList& Form3Logic::CopyHeader() {
    static const QStringList header{QStringLiteral("Teilenummer"), QStringLiteral("Typ"),
                                    QStringLiteral("Bezeichnung"), QStringLiteral("Einheit"),
                                    QStringLiteral("Menge"),       QStringLiteral("Einzelpreis"),
                                    QStringLiteral("Produktklasse")};
    return header;
}

QString Form3Logic::CopyRows(bool all) {
    QString out;
    errors_.Guard("Copy_Click", [&] {
        std::vector<PositionPtr> rows;
        if (all) {
            for (int r = 0; r < ListView1.Count(); ++r)
                if (const PositionPtr* p = std::any_cast<PositionPtr>(&ListView1.Tag(r)); p && *p) rows.push_back(*p);
        } else {
            int row = -1;
            if (PositionPtr p = selectedPosition(row)) rows.push_back(std::move(p));
        }
        if (rows.empty()) return;
        QString text = CopyHeader().join(u'\t') + QStringLiteral("\r\n");
        for (const PositionPtr& p : rows) {
            const QStringList cells{Cell(p->PartNumber()), Cell(EntryText(Combo2, p->TypeId())),
                                    Cell(p->Description()), Cell(p->Unit()),
                                    NumberCell(p->Quantity()), NumberCell(p->UnitPrice()),
                                    Cell(EntryText(Combo1, p->ProductClass()))};
            text += cells.join(u'\t') + QStringLiteral("\r\n");
        }
        out = text;
    });
    return out;
}

void Form3Logic::PasteRows(const QString& text) {
    errors_.Guard("Paste_Click", [&] {
        AdditionalPositions& set = loadedSet();
        if (!ensureLoaded(set)) return;
        std::vector<QStringList> records = Records(text);
        int firstLine = 1;
        if (!records.empty() && records.front() == CopyHeader()) {
            records.erase(records.begin());
            firstLine = 2;
        }
        if (records.empty()) return;

        // Every row is read before the first is added: a bad one leaves the positions as they are.
        std::vector<PositionValues> rows;
        QStringList problems;
        const QStringList& header = CopyHeader();
        for (size_t r = 0; r < records.size(); ++r) {
            QStringList cells = records[r];
            const QString where = QStringLiteral("Zeile %1").arg(firstLine + static_cast<int>(r));
            while (cells.size() > kColumns && cells.back().isEmpty()) cells.removeLast();
            if (cells.size() != kColumns) {
                problems << where + QStringLiteral(": %1 Spalten statt %2").arg(cells.size()).arg(int(kColumns));
                continue;
            }
            PositionValues v;
            v.partNumber = cells[kPart];
            v.description = cells[kDescription];
            v.unit = cells[kUnit];
            v.keyKind = QStringLiteral("EigenerKey");
            const auto number = [&](Column c, double& into) {
                if (cells[c].trimmed().isEmpty()) return;   // an empty cell is 0, as an empty box
                const LocaleNumberReading n = ReadLocaleNumber(cells[c]);
                if (n.ok()) into = n.value;
                else problems << where + QStringLiteral(", Spalte „%1“: ").arg(header[c]) + LocaleNumberProblem(n);
            };
            number(kQuantity, v.quantity);
            number(kPrice, v.unitPrice);
            const auto entry = [&](Column c, const ComboBoxState& combo, int32_t& into) {
                bool twice = false;
                const int i = EntryOfText(combo, cells[c], twice);
                if (i < 0)
                    problems << where + QStringLiteral(", Spalte „%1“: „%2“ steht nicht in der Liste").arg(header[c], cells[c]);
                else if (twice)
                    problems << where + QStringLiteral(", Spalte „%1“: „%2“ steht mehrmals in der Liste").arg(header[c], cells[c]);
                else into = combo.ItemData(i);
            };
            entry(kType, Combo2, v.typeId);
            entry(kClass, Combo1, v.productClass);
            rows.push_back(std::move(v));
        }
        if (!problems.isEmpty()) {
            info(QStringLiteral("Einfügen nicht möglich"),
                 QStringLiteral("Es wurde nichts eingefügt. Diese Zeilen lassen sich nicht übernehmen:\r\n") +
                     problems.join(QStringLiteral("\r\n")));
            return;
        }

        WaitCursor wait(services_.waitCursor);
        EditHistory::Step step;
        try {
            for (const PositionValues& v : rows) {
                const PositionPtr p = addPosition(set, v);
                step.push_back(EditHistory::Action{EditHistory::Action::Kind::Add, p, {}, PositionValues::Of(*p), p->Key()});
            }
        } catch (...) {
            // All or nothing: the ones added so far go again (never stored: no database touched).
            for (const EditHistory::Action& a : step) {
                try {
                    set.DeletePosition(a.position->RecordId());
                } catch (...) {
                }
            }
            throw;
        }
        history_.Record(std::move(step));
        RefreshListView();
    });
}

}  // namespace app
