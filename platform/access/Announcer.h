// CAnnouncer: has the screen reader speak a short message now, wherever the keyboard focus is.
// It is a small notification object in its window's accessibility tree; each message makes it
// appear (AT-SPI "showing") with the message as its name, which screen readers present at once
// (Orca speaks "notification" and the text). It takes no room and draws nothing, so without a
// screen reader nothing of it is seen. User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace tessaly {

class CAnnouncer : public QWidget {
    Q_OBJECT
  public:
    explicit CAnnouncer(QWidget* window);

    /// Speaks text (empty text does nothing).
    void Announce(const QString& text);
    /// The last message announced.
    const QString& Text() const { return m_strText; }

  private:
    QString m_strText;
};

}  // namespace tessaly
