/*
 * Passes each message request to the installed sink, or to the Qt sink when none is installed, and
 * returns the chosen button's id. The other two sinks print to standard error or record requests
 * in memory with a preset answer. Each remembers the sink it replaced and puts it back on
 * destruction, so nested sinks must end in reverse order.
 */
#include "platform/threads/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <cstdio>

#include "platform/threads/UiCall.h"

namespace tessaly {
namespace {

QMessageBox::Icon ToQtIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MsgButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MsgButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MsgButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

int FromQtButton(int button) {
    switch (button) {
        case QMessageBox::Cancel:
            return kIdCancel;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        default:
            return kIdOk;
    }
}

// Shows the box modally on the user-interface thread. Without a Qt application (the command-line
// companion) the text goes to standard error, its only channel to the user.
class CQtMessageSink : public IMessageSink {
  public:
    int Show(const MessageRequest& request) override {
        // The cast also rules out a plain QCoreApplication, under which widgets such as
        // QMessageBox cannot be created.
        if (QApplication::instance() == nullptr ||
            qobject_cast<QApplication*>(QApplication::instance()) == nullptr) {
            std::fprintf(stderr, "%s: %s\n", request.strCaption.c_str(), request.strText.c_str());
            if (!request.strDetail.empty()) std::fprintf(stderr, "%s\n", request.strDetail.c_str());
            return kIdOk;
        }
        // This answer stands unless the lambda runs: No for YesNo, Cancel for every other set. The
        // lambda holds references to result and request, so it must not run after Show has
        // returned.
        int result = request.buttons == MsgButtons::YesNo ? kIdNo : kIdCancel;
        CallOnUiThread([&] {
            QMessageBox box(ToQtIcon(request.icon), QString::fromStdString(request.strCaption),
                            QString::fromStdString(request.strText), ToQtButtons(request.buttons),
                            QApplication::activeWindow());
            if (!request.strDetail.empty()) {
                box.setDetailedText(QString::fromStdString(request.strDetail));
            }
            result = FromQtButton(box.exec());
        });
        return result;
    }
};

CQtMessageSink g_qtSink;
// Not owned; null selects g_qtSink.
std::atomic<IMessageSink*> g_sink{nullptr};

}  // namespace

int ShowMessageBox(const MessageRequest& request) {
    // Loaded once, so the null test and the call see the same sink even if another thread swaps it
    // between them. The sink must outlive any Show still running on it.
    IMessageSink* sink = g_sink.load();
    return sink != nullptr ? sink->Show(request) : g_qtSink.Show(request);
}

int ShowMessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                   const std::string& detail) {
    return ShowMessageBox(MessageRequest{text, caption, icon, MsgButtons::Ok, detail});
}

IMessageSink* SetMessageSink(IMessageSink* sink) { return g_sink.exchange(sink); }

CMessageToStderr::~CMessageToStderr() {
    if (m_bInstalled) SetMessageSink(m_previous);
}

void CMessageToStderr::Install() {
    // A second pass would store this sink as its own predecessor, and the destructor would then
    // reinstall an object that is going away.
    if (m_bInstalled) return;
    m_previous = SetMessageSink(this);
    m_bInstalled = true;
}

int CMessageToStderr::Show(const MessageRequest& request) {
    std::string caption = request.strCaption;
    while (!caption.empty() && caption.front() == ' ') caption.erase(caption.begin());
    std::string line =
        m_strProgram + ": " + (caption.empty() ? "" : caption + ": ") + request.strText;
    // Flattens caption and text to one line before the detail is added, so the detail keeps its
    // own line breaks. Program "tool", caption " Error", text "a\nb" and detail "x" give "tool:
    // Error: a b (x)".
    for (char& c : line) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    if (!request.strDetail.empty()) line += " (" + request.strDetail + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    // Nobody can be asked here, so a question gets the declining answer: No where there is no
    // Cancel, otherwise Cancel.
    switch (request.buttons) {
        case MsgButtons::Ok:
            return kIdOk;
        case MsgButtons::YesNo:
            return kIdNo;
        case MsgButtons::OkCancel:
        case MsgButtons::YesNoCancel:
            break;
    }
    return kIdCancel;
}

CMessageRecorder::CMessageRecorder(int answer) : m_answer(answer) {
    m_previous = SetMessageSink(this);
}

// If recorder A is installed before B, B must go first. Otherwise B's destructor would put back a
// pointer to the destroyed A.
CMessageRecorder::~CMessageRecorder() { SetMessageSink(m_previous); }

int CMessageRecorder::Show(const MessageRequest& request) {
    std::lock_guard lock(m_lock);
    m_messages.push_back(request);
    return m_answer;
}

// Returns a copy made under the lock, so the caller can walk it while Show adds more.
std::vector<MessageRequest> CMessageRecorder::Messages() const {
    std::lock_guard lock(m_lock);
    return m_messages;
}

std::vector<std::string> CMessageRecorder::Texts() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> texts;
    for (const auto& m : m_messages) texts.push_back(m.strText);
    return texts;
}

void CMessageRecorder::Clear() {
    std::lock_guard lock(m_lock);
    m_messages.clear();
}

// Applies to later Show calls; answers already returned do not change.
void CMessageRecorder::SetAnswer(int answer) {
    std::lock_guard lock(m_lock);
    m_answer = answer;
}

}  // namespace tessaly
