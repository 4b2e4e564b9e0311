/*
 * Mirrors one TextBoxState as a strip with a wrapped text and a button. The constructor shows the
 * current text once, and from then on textChangedByModel drives show(), which makes the strip
 * appear and vanish with the text. A click only runs the callback handed in.
 */
#include "forms/Form3/Form3OtherSaveBar.h"

#include "toolkit/TextBoxState.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace app {

Form3OtherSaveBar::Form3OtherSaveBar(TextBoxState& line, std::function<void()> apply, QWidget* parent)
    : QWidget(parent), text_(new QLabel(this)), apply_(new QPushButton(QStringLiteral("&Jetzt übernehmen"), this)) {
    setObjectName(QStringLiteral("OtherSave"));
    // A child widget paints no background of its own by default, so the Window colour set below
    // would not be seen without this.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
    p.setColor(QPalette::WindowText, p.color(QPalette::ToolTipText));
    setPalette(p);
    text_->setObjectName(QStringLiteral("OtherSaveText"));
    text_->setWordWrap(true);
    apply_->setObjectName(QStringLiteral("OtherSaveApply"));
    apply_->setAutoDefault(false);   // Enter in a field is no "Jetzt übernehmen"
    // The size hint leaves out the mnemonic's "&"; room for it keeps the caption whole at every scale.
    apply_->setMinimumWidth(apply_->sizeHint().width() + apply_->fontMetrics().horizontalAdvance(QLatin1Char('&')));
    apply_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    apply_->setAccessibleName(QStringLiteral("Jetzt übernehmen"));
    apply_->setAccessibleDescription(
        QStringLiteral("Lädt die Positionen, wie sie jetzt gespeichert sind, und wendet Ihre noch nicht gespeicherten "
                       "Änderungen darauf an."));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(text_, 1);
    layout->addWidget(apply_);
    // The callback is moved into the connection, so what it captures has to live as long as this
    // widget.
    connect(apply_, &QPushButton::clicked, this, [apply = std::move(apply)] { apply(); });
    connect(&line, &TextBoxState::textChangedByModel, this, [this](const QString& t) { show(t); });
    // The signal reports only later changes; a text set before the bar was built is taken here.
    show(line.Text());
}

void Form3OtherSaveBar::show(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
}

}  // namespace app
