#pragma once
// Binds Qt widgets to the headless control state and forwards their events.
class QTreeView;
class QComboBox;
class QLineEdit;

namespace app {

class ListViewModel;
class ComboBoxState;
class TextBoxState;

// Sets the model, uniform row heights, single row selection, column widths in twips; keeps the
// model's selection and the view's selection in step both ways. The model must outlive the view
// binding (parent it to the view's window).
void BindListView(QTreeView* view, ListViewModel* model);
// Non-editable list; entries and current index follow the state both ways; lost focus -> state.
void BindComboBox(QComboBox* combo, ComboBoxState* state);
// Text both ways; each typed character goes through state.KeyPress (0 discards it); text that
// arrives other than by typing is checked with state.acceptsUntypedText; lost focus -> state.
void BindTextBox(QLineEdit* edit, TextBoxState* state);

}  // namespace app
