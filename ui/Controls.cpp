/*
 * Turns Qt's edit, slider and button signals into the change and scroll notifications the dialog's
 * handlers need, and parses numbers from text. An up-down control and its edit box share one
 * number: a step reads the box's text, moves it by one and writes the result back through
 * SetNumber and SetText, which raises changed(). The last position set is kept apart as a fallback
 * for text that is empty or out of range. Set the range before the position, since SetPos clamps
 * to the range in force.
 */
#include "ui/Controls.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <algorithm>
#include <climits>

namespace tessaly {

// " -12x" gives -12 and "abc" gives 0. No failure is reported, so a caller cannot tell bad text
// from a real zero.
int ParseDecimal(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                     text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // The cap lies one above INT_MAX so that "-2147483648" still comes out exactly. Applying
        // it after each digit keeps the next product well inside long long, however many digits
        // follow.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------------

CEditBox::CEditBox(QWidget* parent, bool digitsOnly) : QLineEdit(parent) {
    if (digitsOnly) {
        // Typing accepts digits only; the program may still write a sign ("<>" writes -150).
        setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
    }
    connect(this, &QLineEdit::textChanged, this, [this] {
        // setText raises textChanged only when the text differs. The flag mutes that signal, so
        // SetText's own emit is the single report in both cases.
        if (!m_bWriting) emit changed();
    });
}

void CEditBox::SetText(const QString& text) {
    m_bWriting = true;
    setText(text);
    m_bWriting = false;
    emit changed();
}

void CEditBox::SetNumber(int value) { SetText(QString::number(value)); }

// ---------------------------------------------------------------------------------------------

CSlider::CSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setTracking(true);
    // actionTriggered comes only from the user's mouse and keys, with the new position already
    // in sliderPosition(); a programmatic setValue never raises it.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction) emit scrolled();
    });
}

void CSlider::SetPos(int pos) {
    // setValue, not setSliderPosition: the latter counts as a user move and would report one.
    setValue(pos);
}

void CSlider::SetRange(int low, int high) { setRange(low, high); }

void CSlider::SetPageSize(int page) {
    setPageStep(page);
    setTickInterval(page);
}

// ---------------------------------------------------------------------------------------------

CUpDown::CUpDown(QWidget* parent, CEditBox* buddy, bool wrap)
    : QWidget(parent),
      m_pBuddy(buddy),
      m_pUp(new QToolButton(this)),
      m_pDown(new QToolButton(this)),
      m_bWrap(wrap) {
    m_pUp->setArrowType(Qt::UpArrow);
    m_pDown->setArrowType(Qt::DownArrow);
    m_pUp->setAutoRepeat(true);
    m_pDown->setAutoRepeat(true);
    // Without focus of their own, the arrows leave the keyboard in the edit box when clicked.
    m_pUp->setFocusPolicy(Qt::NoFocus);
    m_pDown->setFocusPolicy(Qt::NoFocus);
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
    // The arrow keys in the buddy step the position too.
    if (m_pBuddy != nullptr) m_pBuddy->installEventFilter(this);
}

// low must not exceed high, as std::clamp in SetPos requires. The buddy's text is not rewritten,
// so Position() may be empty until the next SetPos.
void CUpDown::SetRange(int low, int high) {
    m_nLow = low;
    m_nHigh = high;
    if (m_nPos < m_nLow) m_nPos = m_nLow;
    if (m_nPos > m_nHigh) m_nPos = m_nHigh;
}

void CUpDown::SetPos(int pos) {
    m_nPos = std::clamp(pos, m_nLow, m_nHigh);
    if (m_pBuddy != nullptr) m_pBuddy->SetNumber(m_nPos);
}

std::optional<int> CUpDown::Position() const {
    if (m_pBuddy == nullptr) return m_nPos;
    const QString text = m_pBuddy->text().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < m_nLow || value > m_nHigh) return std::nullopt;
    return value;
}

void CUpDown::Step(int delta) {
    // Steps from the buddy's number where it is one, else from the last position set.
    int pos = Position().value_or(m_nPos) + delta;
    // With a range of 0 to 100, a step up from 100 gives 101, which becomes 0 when wrapping and
    // 100 otherwise.
    if (pos > m_nHigh) pos = m_bWrap ? m_nLow : m_nHigh;
    if (pos < m_nLow) pos = m_bWrap ? m_nHigh : m_nLow;
    SetPos(pos);
}

bool CUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pBuddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // Consumes the key, so the edit box does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CUpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An odd height gives its spare pixel to the lower arrow: 25 splits into 12 and 13.
    const int half = height() / 2;
    m_pUp->setGeometry(0, 0, width(), half);
    m_pDown->setGeometry(0, half, width(), height() - half);
}

// ---------------------------------------------------------------------------------------------

CProgramCheck::CProgramCheck(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCheckable(true);
}

}  // namespace tessaly
