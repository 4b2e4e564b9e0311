#pragma once
// Test implementations: records every box and answers as scripted; counts wait cursor calls.
#include "toolkit/Services.h"
#include <QString>
#include <deque>
#include <functional>
#include <vector>

namespace app {

struct RecordedBox {
    MsgIcon icon;
    MsgButtons buttons;
    QString title;
    QString text;
};

class ScriptedMessageBoxes : public MessageBoxService {
public:
    MsgResult Show(MsgIcon icon, MsgButtons buttons, const QString& title, const QString& text) override;
    // Answers for question boxes, used in order; without one a question is answered No.
    void Answer(MsgResult r) { answers.push_back(r); }
    std::vector<RecordedBox> boxes;
    std::deque<MsgResult> answers;
    // When set, answers every question box that comes, whatever it is (the queue is not used then).
    std::function<MsgResult(const RecordedBox&)> respond;
};

class ScriptedWaitCursor : public WaitCursorService {
public:
    void Begin() override { ++depth; ++begins; }
    void End() override { --depth; ++ends; }
    int depth = 0, begins = 0, ends = 0;
};

class ScriptedWindow : public WindowOps {
public:
    void Hide() override { visible = false; log.push_back("Hide"); }
    void Show() override { visible = true; log.push_back("Show"); }
    void Unload() override { unloaded = true; visible = false; log.push_back("Unload"); }
    bool Visible() const override { return visible; }
    void SetCaption(const QString& c) override { caption = c; }
    bool visible = false, unloaded = false;
    QString caption;
    std::vector<std::string> log;
};

}  // namespace app
