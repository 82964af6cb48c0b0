// The main dialog's control kinds: the notifications its handlers depend on.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <climits>

#include "ui/Controls.h"

namespace tessaly {

// Checks when the dialog's controls send signals and which values they hold at that moment, since
// handlers act on both. Most tests attach a signal spy, drive a control by program calls or by
// simulated keys and clicks, then compare the signal count with the resulting state. Edit boxes
// signal for program writes as well as typing, whereas the slider stays silent unless the user
// moves it.
TEST(ParseDecimal, ReadsLikeAtoi) {
    // Reading stops at the first character that doesn't fit, so "- 5" gives 0 because a blank
    // follows the sign. A leading zero doesn't mean octal: "0400" is 400, not 256. Values beyond
    // int clamp to its limits.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"300", 300},
                 {"  42x", 42},
                 {"-150", -150},
                 {"+7", 7},
                 {"", 0},
                 {"abc", 0},
                 {"12 34", 12},
                 {"- 5", 0},
                 {"0400", 400},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(EditBox, EveryWriteRaisesChangeEvenWhenTextIsTheSame) {
    CEditBox edit(nullptr);
    QSignalSpy spy(&edit, &CEditBox::changed);
    edit.SetText("300");
    edit.SetText("300");
    edit.SetNumber(300);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(edit.text(), "300");
}

TEST(EditBox, TypingRaisesChangePerKeyAndTakesDigitsOnly) {
    CEditBox edit(nullptr);
    QSignalSpy spy(&edit, &CEditBox::changed);
    // Only 1, 0 and 5 get in; the rejected "a" and "-" raise no signal, hence three changes for
    // five keys.
    QTest::keyClicks(&edit, "1a0-5");
    EXPECT_EQ(edit.text(), "105");
    EXPECT_EQ(spy.count(), 3);
    // The program may still write a sign.
    edit.SetText("-150");
    EXPECT_EQ(edit.text(), "-150");
}

TEST(Slider, ReportsUserScrollingButNotProgrammaticMoves) {
    CSlider slider(nullptr);
    slider.SetRange(0, 4000);
    slider.SetPageSize(500);
    QSignalSpy spy(&slider, &CSlider::scrolled);
    slider.SetPos(300);
    slider.SetPos(5000);  // clipped to the range
    EXPECT_EQ(slider.Pos(), 4000);
    EXPECT_EQ(spy.count(), 0);

    // Moves off the upper end, where a step right would have no room.
    slider.SetPos(300);
    int seen = -1;
    QObject::connect(&slider, &CSlider::scrolled, [&] { seen = slider.Pos(); });
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(seen, 301);  // the new position is readable inside the notification
    // One page is 500, so 301 becomes 801.
    QTest::keyClick(&slider, Qt::Key_PageUp);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(slider.Pos(), 801);
}

TEST(UpDown, WritesItsBuddyAndReadsThePositionBack) {
    CEditBox buddy(nullptr);
    CUpDown spin(nullptr, &buddy, true);
    spin.SetRange(0, 4000);
    QSignalSpy spy(&buddy, &CEditBox::changed);
    spin.SetPos(100);
    EXPECT_EQ(buddy.text(), "100");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spin.Position(), 100);

    // Wrapping at both ends.
    spin.SetPos(4000);
    spin.Step(1);
    EXPECT_EQ(spin.Position(), 0);
    spin.Step(-1);
    EXPECT_EQ(spin.Position(), 4000);

    // Arrow keys in the buddy step the position.
    spin.SetPos(10);
    QTest::keyClick(&buddy, Qt::Key_Up);
    EXPECT_EQ(buddy.text(), "11");

    // Text that is no number within the range gives no position.
    for (const char* text : {"", "abc", "4001", "12a"}) {
        // "4001" is one past the range, and "12a" is refused although ParseDecimal would stop at
        // the letter and return 12.
        buddy.setText(text);
        EXPECT_FALSE(spin.Position().has_value()) << text;
    }
}

TEST(ProgramCheck, AClickIsReportedButChangesNothing) {
    CProgramCheck key("P1", nullptr);
    QSignalSpy spy(&key, &QPushButton::clicked);
    QTest::mouseClick(&key, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(key.isChecked());
    // Repeats the click from the checked state, so a click that always cleared the button would
    // fail here.
    key.setChecked(true);
    QTest::mouseClick(&key, Qt::LeftButton);
    EXPECT_TRUE(key.isChecked());
}

}  // namespace tessaly
