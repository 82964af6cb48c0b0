// CStatusLine: the main dialog's status line as a screen reader meets it. It is a status bar
// that can be focused (Tab reaches it last) and read, whose name is its text; and what changes
// in it is spoken as it happens, through its announcer, wherever the focus is: "Sound on",
// "TX" and "RX" (every change, however quick), a recording or playback starting or ending, a
// failed device, and the dropout count (at most once every 10 s, so a run of dropouts does not
// talk over everything). The running time of a recording and the latency figure are read with
// the line, not spoken at every change.
//
// User-interface thread only.
#pragma once

#include <QLabel>
#include <QStringList>
#include <chrono>
#include <functional>

namespace tessaly {

class CAnnouncer;

class CStatusLine : public QLabel {
    Q_OBJECT
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CStatusLine(QWidget* parent);

    /// Shows the text (rich text, its parts joined by "|") and speaks what changed.
    void SetStatus(const QString& richText);
    /// The text as heard: the parts without their markup, joined by " | ".
    QString PlainText() const;
    /// Speaks text through the status line's announcer now.
    void Announce(const QString& text);
    /// The announcer (tests read what it said last).
    const CAnnouncer& Announcer() const { return *m_pAnnouncer; }
    /// Replaces the clock the dropout announcements are spaced by (tests).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

  private:
    /// What of the parts is spoken when it changes, keyed by what it is about.
    static QString KeyOf(const QString& part);
    static QString Spoken(const QString& part);

    CAnnouncer* m_pAnnouncer;
    QStringList m_lastParts;
    bool m_bFirst = true;
    QString m_strDropoutsSpoken;
    std::chrono::steady_clock::time_point m_tDropoutsSpoken{};
    Clock m_clock;
};

}  // namespace tessaly
