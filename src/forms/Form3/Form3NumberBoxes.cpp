// "Menge" and "Einzelpreis": the key filter and what the boxes take from a paste or a drop.
#include "forms/Form3/Form3Logic.h"

#include "common/LocaleNumber.h"
#include "common/Numbers.h"

#include <QLocale>

namespace app {

namespace {

constexpr int kBackspace = 8;
constexpr int kPoint = 46;

// The key filter of the number boxes: digits, backspace and "." only, and the box text with the
// character appended must still read as a number. The box's number is read by ValOfText, whose
// decimal separator is the point under every locale, so the test is that form and not the
// locale's: ".5" (a row click's text) can be continued, a second point never passes.
bool KeyPasses(const QString& boxText, int keyAscii) {
    const bool digit = keyAscii >= '0' && keyAscii <= '9';
    if (!digit && keyAscii != kBackspace && keyAscii != kPoint) return false;
    if (keyAscii == kBackspace) return true;
    return IsWholeNumberText(boxText + QChar(keyAscii));
}

// The user's decimal separator where it is one character other than the point, else 0.
int LocaleDecimalKey() {
    const QString separator = QLocale().decimalPoint();
    return separator.size() == 1 && separator[0] != u'.' ? separator[0].unicode() : 0;
}

QString NotANumberHint() {
    const QLocale locale;
    return QStringLiteral("Nur eine Zahl wird übernommen, z. B. %1, %2 oder -3.")
        .arg(LocaleNumberText(12.5, locale), locale.toString(1234.5, 'f', 1));
}

// A pasted text in a hint: one line, and not a whole spreadsheet.
QString Quoted(const QString& text) {
    constexpr qsizetype kLongest = 40;
    QString line = text.simplified();
    if (line.size() > kLongest) line = line.left(kLongest - 1) + u'…';
    return QStringLiteral("„%1“").arg(line);
}

}  // namespace

void Form3Logic::bindNumberBoxes() {
    Text5.onKeyPress = [this](int& k) { Text5_KeyPress(k); };
    Text6.onKeyPress = [this](int& k) { Text6_KeyPress(k); };
    for (TextBoxState* box : {&Text5, &Text6}) {
        // A pasted or dropped number is read in the user's locale ("1.234,5") and goes into the
        // box in the point form that ValOfText reads; text that reads two ways is refused.
        box->convertsInsertedText = [](QString& text, QString& hint) { return convertsPastedNumber(text, hint); };
        box->keypadDecimalTypesPoint = true;
        // Whatever else changes the text (cut, undo, a drop inside the box) is taken only when
        // ValOfText reads all of it, so the value stored is the one shown.
        box->acceptsUntypedText = [](const QString& t) { return acceptsUntypedNumber(t); };
        box->untypedRefusalHint = NotANumberHint();
    }
}

void Form3Logic::numberKeyPress(const TextBoxState& box, int& keyAscii) {
    // The locale's decimal separator (a German ',') is the point the box reads; the box shows it so.
    // keyAscii stays the point when the test fails with an error: the character passes.
    if (keyAscii != 0 && keyAscii == LocaleDecimalKey()) keyAscii = kPoint;
    if (!KeyPasses(box.Text(), keyAscii)) keyAscii = 0;
}

void Form3Logic::Text5_KeyPress(int& keyAscii) {
    errors_.Guard("Text5_KeyPress", [&] { numberKeyPress(Text5, keyAscii); });
}
void Form3Logic::Text6_KeyPress(int& keyAscii) {
    errors_.Guard("Text6_KeyPress", [&] { numberKeyPress(Text6, keyAscii); });
}

bool Form3Logic::acceptsUntypedNumber(const QString& newText) {
    return newText.isEmpty() || IsWholeNumberText(newText);
}

bool Form3Logic::convertsPastedNumber(QString& text, QString& hint) {
    if (text.trimmed().isEmpty()) {
        text.clear();
        return true;
    }
    const LocaleNumberReading reading = ReadLocaleNumber(text);
    if (reading.ok()) {
        text = reading.pointText;
        return true;
    }
    hint = QStringLiteral("Nicht übernommen: %1 ist %2.\n%3")
               .arg(Quoted(text), LocaleNumberProblem(reading), NotANumberHint());
    return false;
}

}  // namespace app
