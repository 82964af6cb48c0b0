/*
 * Describes line edits and spin boxes to assistive tools through Qt's accessibility interfaces.
 * The factory picks the description for a widget, and a spin box hands text requests on to the
 * description of its inner line edit. Reading goes through ShownText, so hidden input has no
 * characters to report. Changes to the text work on the edit's real contents and meet in
 * WriteText, which applies the read-only and validator checks before anything is stored.
 */
#include "platform/access/AccessibleLineEdit.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>
#include <algorithm>

namespace tessaly {
namespace {

// A spin box: its value, and the text of its edit as the edit's own description reads it (the
// toolkit's spin box reads its text through a description of its own with the line edit's
// faults).
class CAccessibleSpinBox : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit CAccessibleSpinBox(QAbstractSpinBox* spin)
        : QAccessibleWidget(spin, QAccessible::SpinBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Spin()->text();
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        // The query for the inner edit goes through the installed factory too, so it yields a
        // CAccessibleLineEdit. Without an inner edit the base class answers.
        if (t == QAccessible::TextInterface || t == QAccessible::EditableTextInterface) {
            if (QAccessibleInterface* edit = EditInterface()) return edit->interface_cast(t);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // QAbstractSpinBox has no value, range or step of its own; the concrete classes declare them
    // as properties. Reading by name serves QSpinBox and QDoubleSpinBox alike, and a class without
    // the property yields an invalid QVariant.
    QVariant currentValue() const override { return Spin()->property("value"); }
    void setCurrentValue(const QVariant& value) override { Spin()->setProperty("value", value); }
    QVariant maximumValue() const override { return Spin()->property("maximum"); }
    QVariant minimumValue() const override { return Spin()->property("minimum"); }
    QVariant minimumStepSize() const override { return Spin()->property("singleStep"); }

  private:
    QAbstractSpinBox* Spin() const { return static_cast<QAbstractSpinBox*>(widget()); }
    QAccessibleInterface* EditInterface() const {
        auto* edit = Spin()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        return edit != nullptr ? QAccessible::queryAccessibleInterface(edit) : nullptr;
    }
};

QAccessibleInterface* TextFieldFactory(const QString& /*key*/, QObject* object) {
    // Asked first with the object's own class: a line edit or spin box of any kind is ours.
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return new CAccessibleLineEdit(edit);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(object)) return new CAccessibleSpinBox(spin);
    // Null tells Qt that this factory does not describe the object, so it goes on looking
    // elsewhere.
    return nullptr;
}

}  // namespace

CAccessibleLineEdit::CAccessibleLineEdit(QLineEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText) {}

QLineEdit* CAccessibleLineEdit::Edit() const { return static_cast<QLineEdit*>(widget()); }

// Each echo mode but Normal gives an empty string, which also makes characterCount 0, so not even
// the length of a password is told.
QString CAccessibleLineEdit::ShownText() const {
    return Edit()->echoMode() == QLineEdit::Normal ? Edit()->text() : QString();
}

QString CAccessibleLineEdit::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) return ShownText();
    QString text = QAccessibleWidget::text(t);
    // An edit without a name of its own is announced by its placeholder.
    if (t == QAccessible::Name && text.isEmpty()) text = Edit()->placeholderText();
    return text;
}

void CAccessibleLineEdit::setText(QAccessible::Text t, const QString& text) {
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    WriteText(text, static_cast<int>(text.size()));
}

QAccessible::State CAccessibleLineEdit::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    const QLineEdit* edit = Edit();
    state.readOnly = edit->isReadOnly();
    state.editable = !edit->isReadOnly();
    state.passwordEdit = edit->echoMode() != QLineEdit::Normal;
    state.selectableText = true;
    return state;
}

// Each cast adjusts the pointer to the right base subobject. Returning plain this as void* would
// give the caller the wrong address under multiple inheritance.
void* CAccessibleLineEdit::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface) {
        return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

void CAccessibleLineEdit::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

QString CAccessibleLineEdit::attributes(int offset, int* startOffset, int* endOffset) const {
    const int count = characterCount();
    // The offset just past the last character is accepted, since the caret can stand there: for
    // "2700", offset 4 still gives the run 0 to 4, while 5 gives -1 and -1.
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    return {};
}

int CAccessibleLineEdit::cursorPosition() const { return Edit()->cursorPosition(); }

QRect CAccessibleLineEdit::characterRect(int offset) const {
    // Where the character stands on the screen, from the text's metrics and the edit's
    // alignment (the edit scrolls only a text wider than itself, which these edits never hold).
    const QLineEdit* edit = Edit();
    const QString text = ShownText();
    // Unlike attributes, this needs a real character, so the offset past the end gives an empty
    // rectangle.
    if (offset < 0 || offset >= text.size()) return {};
    QStyleOptionFrame option;
    option.initFrom(edit);
    const QRect area = edit->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                           .marginsRemoved(edit->textMargins());
    const QFontMetrics metrics = edit->fontMetrics();
    const int width = metrics.horizontalAdvance(text);
    int left = area.left() + 2;
    // With area.right() at 99 and four digits of 10 pixels each, left becomes 99 - 2 - 40 = 57,
    // and the character at offset 2 starts at x = 77.
    if (edit->alignment() & Qt::AlignRight) left = area.right() - 2 - width;
    if (edit->alignment() & Qt::AlignHCenter) left = area.center().x() - width / 2;
    const int x = left + metrics.horizontalAdvance(text.left(offset));
    const QRect box(x, area.center().y() - metrics.height() / 2,
                    metrics.horizontalAdvance(text.mid(offset, 1)), metrics.height());
    // Assistive tools expect screen coordinates, so only the corner is mapped; the size stays the
    // same.
    return QRect(edit->mapToGlobal(box.topLeft()), box.size());
}

int CAccessibleLineEdit::selectionCount() const { return Edit()->hasSelectedText() ? 1 : 0; }

int CAccessibleLineEdit::offsetAtPoint(const QPoint& point) const {
    return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
}

void CAccessibleLineEdit::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, index 0. Any other index, or no selection, leaves
    // both offsets 0.
    if (selectionIndex != 0 || !Edit()->hasSelectedText()) return;
    *startOffset = Edit()->selectionStart();
    *endOffset = Edit()->selectionEnd();
}

QString CAccessibleLineEdit::text(int startOffset, int endOffset) const {
    const QString text = ShownText();
    const int count = static_cast<int>(text.size());
    const int start = std::clamp(startOffset, 0, count);
    // A negative end means the end of the text: for "2700", 1 and -1 give "700". An end before the
    // start is raised to the start, so 3 and 1 give an empty string.
    const int end = endOffset < 0 ? count : std::clamp(endOffset, start, count);
    return text.mid(start, end - start);
}

QString CAccessibleLineEdit::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
    const int count = characterCount();
    if (offset == -2) offset = cursorPosition();  // the caret, in the toolkit's convention
    // The toolkit's search for the end of a word or sentence never ends when it starts at the end
    // of the text; there the item asked for is the last one.
    if ((boundaryType == QAccessible::WordBoundary ||
         boundaryType == QAccessible::SentenceBoundary) &&
        (offset == -1 || offset >= count)) {
        // Empty text has no last item to fall back on, and count - 1 would become -1, which again
        // means the end.
        if (count == 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // In "2700" a caret at offset 4 is moved to 3, so the search starts inside the last word.
        // Other boundary types keep their offset.
        offset = count - 1;
    }
    return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

void CAccessibleLineEdit::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) Edit()->deselect();
}

void CAccessibleLineEdit::setCursorPosition(int position) { Edit()->setCursorPosition(position); }

void CAccessibleLineEdit::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    // QLineEdit takes a start and a length, not an end: offsets 1 and 3 select two characters. An
    // end before the start gives a negative length, which selects backwards.
    Edit()->setSelection(startOffset, endOffset - startOffset);
}

int CAccessibleLineEdit::characterCount() const { return static_cast<int>(ShownText().size()); }

// The edit scrolls to keep its caret visible, so moving the caret to the end of the range brings
// that part into view. The caret really moves.
void CAccessibleLineEdit::scrollToSubstring(int /*startIndex*/, int endIndex) {
    Edit()->setCursorPosition(endIndex);
}

void CAccessibleLineEdit::deleteText(int startOffset, int endOffset) {
    // Starts from the real text, not ShownText: with hidden input that would be empty, and writing
    // it back would wipe the contents.
    QString text = Edit()->text();
    const int start = std::clamp(startOffset, 0, static_cast<int>(text.size()));
    const int end = std::clamp(endOffset, start, static_cast<int>(text.size()));
    WriteText(text.remove(start, end - start), start);
}

void CAccessibleLineEdit::insertText(int offset, const QString& text) {
    QString now = Edit()->text();
    const int at = std::clamp(offset, 0, static_cast<int>(now.size()));
    // The caret lands after the inserted text: "5" put into "2700" at 1 gives "25700" with the
    // caret at 2.
    WriteText(now.insert(at, text), at + static_cast<int>(text.size()));
}

void CAccessibleLineEdit::replaceText(int startOffset, int endOffset, const QString& text) {
    QString now = Edit()->text();
    const int start = std::clamp(startOffset, 0, static_cast<int>(now.size()));
    const int end = std::clamp(endOffset, start, static_cast<int>(now.size()));
    // Replacing 1 to 3 of "2700" with "45" gives "2450" and leaves the caret at 3, after the new
    // text.
    WriteText(now.replace(start, end - start, text), start + static_cast<int>(text.size()));
}

// Takes the whole new text, not a change, so the validator judges the final result. A refused or
// read-only write leaves text and caret as they were, and the caller is not told.
void CAccessibleLineEdit::WriteText(const QString& text, int cursor) {
    QLineEdit* edit = Edit();
    if (edit->isReadOnly()) return;
    QString checked = text;
    int pos = cursor;
    // Only Invalid is refused; Intermediate passes, as it does while typing, so a half-finished
    // number can be entered. validate may rewrite checked, and it is the rewritten text that is
    // stored.
    if (const QValidator* validator = edit->validator();
        validator != nullptr && validator->validate(checked, pos) == QValidator::Invalid) {
        return;
    }
    edit->setText(checked);
    // Clamped because the validator may have shortened the text. setText leaves the caret at the
    // end, so the caret must be set after it.
    edit->setCursorPosition(std::clamp(cursor, 0, static_cast<int>(checked.size())));
}

void InstallAccessibility() { QAccessible::installFactory(TextFieldFactory); }

}  // namespace tessaly
