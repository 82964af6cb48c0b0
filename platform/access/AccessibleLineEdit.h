// How assistive tools (screen readers over AT-SPI) read a line edit. Every QLineEdit of the
// program, those inside spin boxes and editable lists included, is described by
// CAccessibleLineEdit (and every spin box by a description that reads its text through it)
// instead of the toolkit's own description, which gets two things wrong:
// - it reports the text's attributes as an empty run at every offset, so a screen reader that
//   joins the runs to find the text of the line (Orca does) reads one character short: "270"
//   for 2700, "30 selected" for a selected 300;
// - asked for the word or sentence at the offset just past the last character (where the caret
//   stands after typing), it never returns, and the program stops answering.
// User-interface thread only, as all of Qt's accessibility.
#pragma once

#include <QAccessibleWidget>

class QLineEdit;

namespace tessaly {

class CAccessibleLineEdit : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
  public:
    explicit CAccessibleLineEdit(QLineEdit* edit);

    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // Text: offsets count UTF-16 units of the edit's text, as the toolkit's do.
    void addSelection(int startOffset, int endOffset) override;
    /// One run over the whole text: a line edit has no formatting of its own.
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    int cursorPosition() const override;
    QRect characterRect(int offset) const override;
    int selectionCount() const override;
    int offsetAtPoint(const QPoint& point) const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    void removeSelection(int selectionIndex) override;
    void setCursorPosition(int position) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int characterCount() const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    // Editing through an assistive tool goes through the edit's validator, as typing does.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

  private:
    QLineEdit* Edit() const;
    /// The text as an assistive tool may read it: empty for hidden input.
    QString ShownText() const;
    /// Puts text into the edit if its validator does not refuse it.
    void WriteText(const QString& text, int cursor);
};

/// Installs the descriptions of this folder (the line edits') into Qt's accessibility. Call
/// before the first widget it concerns is shown; calling again does nothing.
void InstallAccessibility();

}  // namespace tessaly
