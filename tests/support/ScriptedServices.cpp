/*
 * Records each box before choosing its result: Ok for a plain notice, otherwise the respond hook,
 * then the queue, then No.
 */
#include "support/ScriptedServices.h"

namespace app {

MsgResult ScriptedMessageBoxes::Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) {
    boxes.push_back(RecordedBox{icon, buttons, title, text});
    if (buttons == MsgButtons::Ok) return MsgResult::Ok;
    if (respond) return respond(boxes.back());
    if (answers.empty()) return MsgResult::No;
    const MsgResult answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace app
