// What assistive tools read of line edits, announcements and colours: the text of an edit as a
// screen reader joins it from its attribute runs, the word at the end of the text (which must
// come back at all), selections, editing through the validator, the notification an
// announcement raises, and the contrast of the high-contrast palette.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>
#include <vector>

#include "platform/access/AccessibleLineEdit.h"
#include "platform/access/Announcer.h"
#include "platform/access/Contrast.h"

namespace tessaly {
namespace {

// Checks what Qt's accessibility layer answers about a widget against the widget's own state. Text
// tests create a widget under the fixture's window, fetch its interface through TextOf, which
// gives null when the object has no interface or the interface carries no text, and then read,
// select or edit through it. The fixture installs the accessibility support before each of them.
// The interfaces belong to Qt's own cache, so no test deletes one. The announcer and contrast
// tests stand apart from the fixture.
QAccessibleTextInterface* TextOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->textInterface() : nullptr;
}

// The text of the line as a screen reader builds it: the attribute runs from offset 0 on,
// each run's text appended (Orca's way of finding the language of each part).
QString JoinedRuns(QAccessibleTextInterface* text) {
    QString joined;
    int offset = 0;
    const int count = text->characterCount();
    while (offset < count) {
        int start = 0;
        int end = 0;
        text->attributes(offset, &start, &end);
        // A run may begin before the offset asked about; clipping its start to the offset keeps
        // characters already joined from being added twice.
        joined += text->text(std::max(start, offset), end);
        // Moves on by at least one character, so a run reported as empty cannot hang the loop. If
        // end stays 0 at offset 0, nothing is added and the offset becomes 1; the joined text then
        // comes out short and the comparison fails.
        offset = std::max(end, offset + 1);
    }
    return joined;
}

// The window is never shown; it is the parent of the widgets the tests create and deletes them
// when the fixture goes.
class AccessibleLineEdit : public ::testing::Test {
  protected:
    void SetUp() override { InstallAccessibility(); }
    QWidget window;
};

TEST_F(AccessibleLineEdit, ReadsTheWholeTextOfEveryKindOfEdit) {
    auto* edit = new QLineEdit("2700", &window);
    auto* spin = new QSpinBox(&window);
    spin->setRange(6, 20);
    spin->setValue(12);
    spin->setSuffix(" dB");
    auto* combo = new QComboBox(&window);
    combo->setEditable(true);
    combo->addItems({"FFT", "w-falls"});
    // The spin box is queried itself and must include its suffix, five characters in "12 dB". The
    // combo box is queried through its inner line edit, which shows "FFT" because the first item
    // added to an empty combo box becomes current.
    const std::vector<std::pair<QObject*, QString>> cases{
        {edit, "2700"}, {spin, "12 dB"}, {combo->lineEdit(), "FFT"}};
    for (const auto& [object, expected] : cases) {
        QAccessibleTextInterface* text = TextOf(object);
        ASSERT_NE(text, nullptr) << expected.toStdString();
        EXPECT_EQ(text->characterCount(), expected.size());
        EXPECT_EQ(JoinedRuns(text), expected);
    }
}

TEST_F(AccessibleLineEdit, WordAndSentenceAtTheEndOfTheTextAreTheLastOnes) {
    auto* edit = new QLineEdit("300", &window);
    auto* empty = new QLineEdit(&window);
    QAccessibleTextInterface* text = TextOf(edit);
    ASSERT_NE(text, nullptr);
    struct Case {
        int nOffset;
        QAccessible::TextBoundaryType type;
        const char* pszText;
        int nStart, nEnd;
    };
    // "300" has characters at 0 to 2, so offset 3 is the caret position after the last one. A
    // word, sentence or line asked for there is still the whole text, 0 to 3 with the end
    // exclusive, and -1 gives the same word. Only a character has nothing at 3: empty text and -1
    // for both ends.
    const Case cases[] = {
        {3, QAccessible::WordBoundary, "300", 0, 3},
        {3, QAccessible::SentenceBoundary, "300", 0, 3},
        {-1, QAccessible::WordBoundary, "300", 0, 3},
        {1, QAccessible::WordBoundary, "300", 0, 3},
        {3, QAccessible::LineBoundary, "300", 0, 3},
        {2, QAccessible::CharBoundary, "0", 2, 3},
        {3, QAccessible::CharBoundary, "", -1, -1},
    };
    for (const Case& c : cases) {
        // No case expects -9, so an answer that leaves the offsets unwritten fails.
        int start = -9;
        int end = -9;
        EXPECT_EQ(text->textAtOffset(c.nOffset, c.type, &start, &end), QString(c.pszText))
            << c.nOffset << " " << c.type;
        EXPECT_EQ(start, c.nStart);
        EXPECT_EQ(end, c.nEnd);
    }
    int start = 0;
    int end = 0;
    EXPECT_TRUE(TextOf(empty)->textAtOffset(0, QAccessible::WordBoundary, &start, &end).isEmpty());
    // Starting from 0, this also shows that the call wrote -1 for a text with no word in it.
    EXPECT_EQ(start, -1);
}

TEST_F(AccessibleLineEdit, SelectionCaretAndNameAsTheEditHasThem) {
    auto* edit = new QLineEdit("2000", &window);
    edit->setAccessibleName("Band-stop centre, Hz");
    edit->setToolTip("Centre of the band-stop in Hz, 500 to 3500");
    edit->selectAll();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_EQ(iface->text(QAccessible::Name), "Band-stop centre, Hz");
    EXPECT_EQ(iface->text(QAccessible::Description), edit->toolTip());
    EXPECT_EQ(iface->text(QAccessible::Value), "2000");
    EXPECT_TRUE(iface->state().editable);
    QAccessibleTextInterface* text = iface->textInterface();
    // Must hold before selection 0 is read below.
    ASSERT_EQ(text->selectionCount(), 1);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(text->text(start, end), "2000");
    // The end is exclusive: 1 to 3 in "2000" selects characters 1 and 2.
    text->setSelection(0, 1, 3);
    EXPECT_EQ(edit->selectedText(), "00");
    text->removeSelection(0);
    EXPECT_FALSE(edit->hasSelectedText());
    text->setCursorPosition(2);
    EXPECT_EQ(text->cursorPosition(), 2);
}

TEST_F(AccessibleLineEdit, EditingGoesThroughTheValidator) {
    auto* edit = new QLineEdit("150", &window);
    edit->setValidator(new QIntValidator(0, 4000, edit));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    // "150x" is no integer, so the validator refuses it and the text stays; "1500" lies within 0
    // to 4000 and is taken.
    editable->insertText(3, "x");
    EXPECT_EQ(edit->text(), "150");
    editable->insertText(3, "0");
    EXPECT_EQ(edit->text(), "1500");
    editable->replaceText(0, 4, "300");
    EXPECT_EQ(edit->text(), "300");
    // Removes only character 2 of "300", the end again being exclusive.
    editable->deleteText(2, 3);
    EXPECT_EQ(edit->text(), "30");
    iface->setText(QAccessible::Value, "2700");
    EXPECT_EQ(edit->text(), "2700");
    // Read-only must hold against assistive tools too: the new value is dropped although the
    // validator would accept it.
    edit->setReadOnly(true);
    iface->setText(QAccessible::Value, "100");
    EXPECT_EQ(edit->text(), "2700");
    EXPECT_TRUE(iface->state().readOnly);
}

// (The events it raises reach a screen reader only through a platform with an accessibility
// bridge; the test through the real bus sees them.)
TEST(Announcer, EachMessageIsANotificationNamedByIt) {
    QWidget window;
    auto* announcer = new CAnnouncer(&window);
    announcer->Announce("TX");
    announcer->Announce("");  // nothing to say: the last message stays
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(announcer);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Notification);
    EXPECT_EQ(iface->text(QAccessible::Name), "TX");
    EXPECT_EQ(announcer->Text(), "TX");
    // The announcer is a widget only so that it can be found by assistive tools: it takes no
    // keyboard focus and no room in the window.
    EXPECT_EQ(announcer->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(announcer->size().isEmpty());
}

TEST(Contrast, RatiosAndTheHighContrastPalette) {
    // The ends of the WCAG scale: (1 + 0.05) / (0 + 0.05) = 21 for white on black, and 1 for a
    // colour on itself.
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::black), 1.0, 1e-9);
    // The display's label colours as the views define them read poorly: 3.8:1.
    EXPECT_LT(ContrastRatio(QColor(200, 255, 128), QColor(100, 100, 255)), kMinTextContrast);
    // On black the dark red reaches only about 3.2:1, below the 3.8:1 just found too low, while
    // the light red reaches about 7.8:1, so the second candidate must be chosen.
    EXPECT_EQ(ReadableColour({QColor(192, 0, 0), QColor(255, 112, 112)}, Qt::black),
              QColor(255, 112, 112));

    const QPalette pal = HighContrastPalette();
    // Each text role is paired with the background role it is drawn on; placeholder text shares
    // the Base of ordinary text.
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::PlaceholderText, QPalette::Base},
    };
    // A palette holds separate colours for each group, so disabled text is held to the same
    // minimum as active text.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled}) {
        for (const auto& [text, back] : pairs) {
            EXPECT_GE(ContrastRatio(pal.color(group, text), pal.color(group, back)),
                      kMinTextContrast)
                << group << " " << text << " on " << back;
        }
    }
}

}  // namespace
}  // namespace tessaly
