// The control kinds of the main dialog, with the notifications its handlers rely on:
// - CEditBox reports a change (changed) for typing and for every programmatic write, even when
//   the written text equals the old one, because slider, memory and "Reset" handling chain through
//   the edit boxes' change handlers.
// - CSlider reports scrolling (scrolled) only for the user's own actions (drag, keys, page
//   clicks), never for a programmatic move, so moving a slider from a handler does not re-enter it.
// - CUpDown is an up-down arrow pair that writes its position into a buddy edit box and reads
//   its position back from that text.
// - CProgramCheck is a push-like check box whose state only the program changes; a click is
//   reported but does not toggle it.
// All of them live on the user-interface thread.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <optional>

class QToolButton;

namespace tessaly {

/// Reads text as a decimal integer the way the C library's atoi does: leading blanks skipped,
/// an optional sign, then the leading digits; text without digits gives 0. Values beyond the
/// int range saturate.
int ParseDecimal(const QString& text);

class CEditBox : public QLineEdit {
    Q_OBJECT
  public:
    explicit CEditBox(QWidget* parent, bool digitsOnly = true);

    /// Writes the text and raises changed() whether or not the text differs.
    void SetText(const QString& text);
    void SetNumber(int value);

  signals:
    /// The edit's change notification: typed text and every SetText.
    void changed();

  private:
    bool m_bWriting = false;
};

class CSlider : public QSlider {
    Q_OBJECT
  public:
    explicit CSlider(QWidget* parent);

    int Pos() const { return sliderPosition(); }
    /// Moves the thumb (clipped to the range) without raising scrolled().
    void SetPos(int pos);
    void SetRange(int low, int high);
    void SetPageSize(int page);

  signals:
    /// A user's scroll action has moved the thumb to Pos().
    void scrolled();
};

class CUpDown : public QWidget {
    Q_OBJECT
  public:
    CUpDown(QWidget* parent, CEditBox* buddy, bool wrap = true);

    void SetRange(int low, int high);
    int Low() const { return m_nLow; }
    /// Sets the position and writes it into the buddy (which raises the buddy's change).
    void SetPos(int pos);
    /// The position read from the buddy's text: empty when the text is not a number within range.
    std::optional<int> Position() const;
    /// One step up (+1) or down (-1), wrapping at the range's ends when wrapping is on.
    void Step(int delta);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    CEditBox* m_pBuddy;
    QToolButton* m_pUp;
    QToolButton* m_pDown;
    bool m_bWrap;
    int m_nLow = 0;
    int m_nHigh = 100;
    int m_nPos = 0;
};

/// Push-like check box whose check state is changed by the program only.
class CProgramCheck : public QPushButton {
    Q_OBJECT
  public:
    CProgramCheck(const QString& text, QWidget* parent);

  protected:
    void nextCheckState() override {}
};

}  // namespace tessaly
