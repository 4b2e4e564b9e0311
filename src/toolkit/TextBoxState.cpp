/*
 * Holds the text and tells program changes apart from user edits.
 */
#include "toolkit/TextBoxState.h"

namespace app {

void TextBoxState::SetText(const QString& text, bool fromUser) {
    text_ = text;
    if (fromUser) return;
    synced_ = text;
    emit textChangedByModel(text);
}

}  // namespace app
