// The line that another clerk saved the order this editor holds, and its "Jetzt übernehmen".
#include "forms/Form3/Form3Logic.h"

#include <QTime>

namespace app {

void Form3Logic::showOtherSave() {
    // Told from the event loop: a failure here has no command of its own to report it.
    errors_.Guard("OtherSave", [this] {
        OtherSave.SetText(OtherSaveLine(QLocale(QLocale::German).toString(QTime::currentTime(), QStringLiteral("HH:mm"))));
    });
}

void Form3Logic::checkOtherSave() {
    // Only where the positions loaded: a set that never loaded has no version to compare.
    if (!PositionSet || !positionsLoaded_) return;
    bool changed = false;
    {
        WaitCursor wait(services_.waitCursor);
        changed = PositionSet->OtherSaveStored();
    }
    if (changed) showOtherSave();
}

void Form3Logic::Form_Activate() {
    errors_.Guard("Form_Activate", [this] { checkOtherSave(); });
}

void Form3Logic::OtherSave_Click() {
    errors_.Guard("OtherSave_Click", [this] {
        AdditionalPositions& set = loadedSet();
        if (!ensureLoaded(set)) return;
        reapply(set);
    });
}

}  // namespace app
