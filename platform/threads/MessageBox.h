// The one way the program tells the user something: a modal message box with a fixed text,
// a caption, an icon and buttons. There is no log.
//
// In the program the box is a Qt message box shown on the user-interface thread; a caller on
// another thread is blocked until the user dismisses it (through CallOnUiThread). Tests install
// a CMessageRecorder, which records what would have been shown and answers at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tessaly {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };

/// Answers, numbered as the dialog code compares them.
enum MsgResult : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

struct MessageRequest {
    std::string strText;
    std::string strCaption;
    MsgIcon icon = MsgIcon::Warning;
    MsgButtons buttons = MsgButtons::Ok;
    std::string strDetail;  ///< extra text behind "Show Details..." (a library's own error text)
};

/// Receives every message box of the process.
class IMessageSink {
  public:
    virtual ~IMessageSink() = default;
    virtual int Show(const MessageRequest& request) = 0;
};

/// Shows a message box and returns the button pressed. Safe from any thread.
int ShowMessageBox(const MessageRequest& request);

/// Shorthand for the common case: text, caption and icon with an OK button.
int ShowMessageBox(const std::string& text, const std::string& caption,
                   MsgIcon icon = MsgIcon::Warning, const std::string& detail = {});

/// Replaces the sink (nullptr restores the default Qt boxes). Returns the previous sink.
IMessageSink* SetMessageSink(IMessageSink* sink);

/// A sink that writes every message to standard error and answers at once with the button
/// that changes nothing (OK, Cancel or No). For when nobody may be at the screen to answer a
/// box, such as a close at logout or shutdown. Installed only when Install is called; puts the
/// previous sink back when it goes.
class CMessageToStderr : public IMessageSink {
  public:
    explicit CMessageToStderr(std::string program) : m_strProgram(std::move(program)) {}
    ~CMessageToStderr() override;
    CMessageToStderr(const CMessageToStderr&) = delete;
    CMessageToStderr& operator=(const CMessageToStderr&) = delete;

    /// Makes this the sink of the process (once; later calls do nothing).
    void Install();
    int Show(const MessageRequest& request) override;

  private:
    std::string m_strProgram;
    bool m_bInstalled = false;
    IMessageSink* m_previous = nullptr;
};

/// A sink that records every request and answers with a fixed button; installs itself while alive.
class CMessageRecorder : public IMessageSink {
  public:
    explicit CMessageRecorder(int answer = kIdOk);
    ~CMessageRecorder() override;
    CMessageRecorder(const CMessageRecorder&) = delete;
    CMessageRecorder& operator=(const CMessageRecorder&) = delete;

    int Show(const MessageRequest& request) override;
    std::vector<MessageRequest> Messages() const;
    std::vector<std::string> Texts() const;
    void Clear();
    void SetAnswer(int answer);

  private:
    mutable std::mutex m_lock;
    std::vector<MessageRequest> m_messages;
    int m_answer;
    IMessageSink* m_previous;
};

}  // namespace tessaly
