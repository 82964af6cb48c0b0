// The main dialog and "General setup" for screen readers and the keyboard: every control named
// (with its unit where it has one), the Tab order in reading order, the popup menus of the
// memories and message keys from the menu key and Shift+F10, the status line as a status bar
// that speaks its changes, and F2.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGroupBox>
#include <QShortcut>
#include <QTest>
#include <algorithm>
#include <set>
#include <vector>

#include "platform/access/Announcer.h"
#include "support/DialogFixture.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/Config.h"
#include "ui/ConfigDlg.h"
#include "ui/StatusLine.h"

// googletest finds PrintTo by argument-dependent lookup, so it has to stand in QString's own
// namespace, which this macro opens when Qt was built with one. Failed comparisons then show the
// text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;
using test::PopupItem;

// Only these roles are required to have a name; labels, group boxes and other passive objects fall
// to the default and are not reported.
bool Interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            return false;
    }
}

// Every interactive object of a window's tree (menus and the lists inside lists left out: their
// items are named by their texts).
void CollectInteractive(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        // Skipping the menu bar drops its whole subtree, while a combo box is itself collected
        // below but not entered.
        if (child == nullptr || child->role() == QAccessible::MenuBar) continue;
        if (Interactive(child->role())) out.push_back(child);
        if (child->role() != QAccessible::ComboBox) CollectInteractive(child, out);
    }
}

// The unnamed interactive objects, described by role and object name.
std::vector<std::string> Unnamed(QWidget& window) {
    std::vector<QAccessibleInterface*> all;
    CollectInteractive(QAccessible::queryAccessibleInterface(&window), all);
    std::vector<std::string> unnamed;
    for (QAccessibleInterface* iface : all) {
        if (iface->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed.push_back(std::to_string(iface->role()) + " " +
                              (iface->object() ? iface->object()->objectName().toStdString() : ""));
        }
    }
    // A tree that yielded nothing would leave the list empty and pass, so the walk must have met
    // more than 20 objects.
    EXPECT_GT(all.size(), 20U);
    return unnamed;
}

// The controls Tab visits, from the first on, as the focus chain holds them.
std::vector<QWidget*> TabChain(QWidget& window) {
    std::vector<QWidget*> chain;
    // The focus chain is a ring through the window and its child widgets, also those Tab skips, so
    // the walk ends on coming back to the window and the filter picks the real stops.
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain()) {
        // isVisibleTo tells whether a widget would show once the window does, so the order can be
        // taken from a dialog not yet shown. A widget with a focus proxy hands its focus on and is
        // no stop itself.
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(&window) && w->isEnabled() &&
            w->focusProxy() == nullptr && w->window() == &window) {
            chain.push_back(w);
        }
    }
    return chain;
}

// Reading order: the part left of the right edge of "Pass band", then the part right of it,
// each row by row (a control joins a row while its middle lies above the bottom of the row's
// first control), left to right within a row; the full-width status line last.
std::vector<QWidget*> ReadingOrder(std::vector<QWidget*> controls, int split, QWidget* last) {
    // The status line is kept out of the sorting and put back at the end. If Tab missed it, the
    // expected list would be longer than the chain and the comparison would fail.
    std::erase(controls, last);
    std::vector<QWidget*> ordered;
    for (const bool left : {true, false}) {
        std::vector<QWidget*> part;
        for (QWidget* w : controls) {
            // geometry() is relative to the parent widget, so these comparisons hold for controls
            // that share one parent. The left edge alone decides: with split at 400, a control
            // from 390 to 450 belongs to the left part.
            if ((w->geometry().left() < split) == left) part.push_back(w);
        }
        std::stable_sort(part.begin(), part.end(), [](QWidget* a, QWidget* b) {
            return a->geometry().top() < b->geometry().top();
        });
        for (std::size_t i = 0; i < part.size();) {
            std::size_t j = i + 1;
            // Sorted by top, a row is a run of neighbours. A first control at top 100 with height
            // 20 has its bottom at 119: a control whose middle is at 119 still joins, one at 120
            // starts the next row.
            while (j < part.size() &&
                   part[j]->geometry().center().y() <= part[i]->geometry().bottom()) {
                ++j;
            }
            // Both sorts are stable, so controls with equal edges keep the order Tab has and a tie
            // is not reported as a difference.
            std::stable_sort(
                part.begin() + static_cast<std::ptrdiff_t>(i),
                part.begin() + static_cast<std::ptrdiff_t>(j),
                [](QWidget* a, QWidget* b) { return a->geometry().left() < b->geometry().left(); });
            ordered.insert(ordered.end(), part.begin() + static_cast<std::ptrdiff_t>(i),
                           part.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    if (last != nullptr) ordered.push_back(last);
    return ordered;
}

std::vector<std::string> Names(const std::vector<QWidget*>& widgets) {
    std::vector<std::string> names;
    for (QWidget* w : widgets) {
        names.push_back(
            QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).toStdString());
    }
    return names;
}

class Accessibility : public CDialogFixture {
  protected:
    CStatusLine* Status() const { return m_dlg->findChild<CStatusLine*>("status"); }
    QString Spoken() const {
        // A dialog without an announcer gives an empty string, so a comparison with expected words
        // fails instead of crashing.
        const auto* announcer = m_dlg->findChild<CAnnouncer*>("announcer");
        return announcer != nullptr ? announcer->Text() : QString();
    }
};

TEST_F(Accessibility, EveryControlOfTheMainDialogIsNamed) {
    EXPECT_EQ(Unnamed(*m_dlg), std::vector<std::string>{});
    // Edits and sliders with their units, values and tooltips.
    struct Case {
        int nId;
        const char* pszName;
        const char* pszValue;
    };
    const Case cases[] = {
        {IDC_PASSHIGH_EDIT, "Pass band, upper edge, Hz", "2700"},
        {IDC_PASSHIGH_SLIDER, "Pass band, upper edge, Hz", ""},
        {IDC_PASSLOW_EDIT, "Pass band, lower edge, Hz", "300"},
        {IDC_STOPWIDTH_EDIT, "Band-stop width, Hz", "100"},
        {IDC_SHIFT_EDIT, "Frequency shift, Hz", "150"},
        {IDC_NR_DEPTH, "NR depth, dB", "12 dB"},
    };
    for (const Case& c : cases) {
        QWidget* w = m_dlg->Control(c.nId);
        ASSERT_NE(w, nullptr) << c.nId;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        EXPECT_EQ(iface->text(QAccessible::Name), c.pszName);
        EXPECT_EQ(iface->text(QAccessible::Description), w->toolTip());
        // A case with an empty pszValue leaves the value unchecked.
        if (*c.pszValue != '\0') {
            EXPECT_EQ(iface->text(QAccessible::Value), c.pszValue);
        }
    }
    QAccessibleValueInterface* slider =
        QAccessible::queryAccessibleInterface(m_dlg->Control(IDC_PASSLOW_SLIDER))->valueInterface();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->currentValue().toInt(), 300);
}

TEST_F(Accessibility, EveryControlOfGeneralSetupIsNamed) {
    Cconfig config;
    config.SetStartValues();
    CconfigDlg setup(config);
    setup.OnInitDialog();
    EXPECT_EQ(Unnamed(setup), std::vector<std::string>{});
}

TEST_F(Accessibility, TabVisitsTheMainDialogInReadingOrder) {
    const std::vector<QWidget*> chain = TabChain(*m_dlg);
    QWidget* pass = nullptr;
    for (auto* group : m_dlg->findChildren<QGroupBox*>()) {
        if (group->title() == "Pass band") pass = group;
    }
    ASSERT_NE(pass, nullptr);
    const std::vector<QWidget*> expected = ReadingOrder(chain, pass->geometry().right(), Status());
    // Names make a failure readable, but two controls of the same name could change places
    // unnoticed here.
    EXPECT_EQ(Names(chain), Names(expected));
    // Each control once, the status line among them.
    EXPECT_EQ(std::set<QWidget*>(chain.begin(), chain.end()).size(), chain.size());
    EXPECT_NE(std::find(chain.begin(), chain.end(), Status()), chain.end());
    EXPECT_EQ(chain.front(), m_dlg->Control(IDC_PASSHIGH_EDIT));
}

TEST_F(Accessibility, TheMenuKeyAndShiftF10OpenThePopupsOfMemoriesAndMessageKeys) {
    m_dlg->show();
    const std::vector<PopupItem> memory{{"Save", true}, {"Ignore", true}};
    const std::vector<PopupItem> key{{"Stop", false}, {"Record", true}, {"NOP", true}};
    struct Case {
        int nId;
        bool bShiftF10;
        const std::vector<PopupItem>* pItems;
    };
    // Each kind of button is tried once with each key; IDC_RESET is the counter-case that opens no
    // popup, marked by a null pItems.
    const Case cases[] = {{IDC_M1, false, &memory},
                          {IDC_M5, true, &memory},
                          {IDC_P1, false, &key},
                          {IDC_P3, true, &key},
                          {IDC_RESET, true, nullptr}};
    for (const Case& c : cases) {
        QWidget* control = m_dlg->Control(c.nId);
        control->setFocus();
        ASSERT_EQ(m_dlg->focusWidget(), control);
        // IDC_RESET expects no popup, so the items recorded for the control before it must be gone
        // by then.
        m_popup.clear();
        m_choose.clear();
        if (c.bShiftF10) {
            QTest::keyClick(control, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            // What the window system delivers for the menu key: a keyboard context-menu request
            // to the focused control.
            const QPoint centre = control->rect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, centre,
                                      control->mapToGlobal(centre));
            QApplication::sendEvent(control, &request);
        }
        EXPECT_EQ(m_popup, c.pItems != nullptr ? *c.pItems : std::vector<PopupItem>{}) << c.nId;
    }
}

TEST_F(Accessibility, APassBandIsStoredInM3WithoutAMouse) {
    m_dlg->show();
    ControlsOf(*m_dlg).m_edit1063->SetText("500");
    ControlsOf(*m_dlg).m_edit1062->SetText("900");
    QWidget* m3 = m_dlg->Control(IDC_M3);
    m3->setFocus();
    // The answer to the popup has to be set before the key that opens it, as the save is expected
    // to be done when keyClick returns.
    m_choose = "Save";
    QTest::keyClick(m3, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(Spoken(), "Saved in M3");
    EXPECT_EQ(m_dlg->Presets().m_rec[3].nPassLow, 500);
    EXPECT_EQ(m_dlg->Presets().m_rec[3].nPassHigh, 900);
    // Reset puts the lower edge back to 300; without it the sliders could already stand at 500 and
    // 900 and the recall would prove nothing.
    m_dlg->OnBnClicked1064();  // "Reset"
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1002->Pos(), 300);
    QTest::keyClick(m3, Qt::Key_Space);  // recalls M3
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1002->Pos(), 500);
    EXPECT_EQ(ControlsOf(*m_dlg).m_slider1007->Pos(), 900);
}

TEST_F(Accessibility, SlidersMoveByOneStepAndByAPage) {
    // From the default 300, one step right gives 301, a page adds 500 to make 801, and one step
    // left gives 800. The edit is read too, as it has to follow the slider.
    CSlider* slider = ControlsOf(*m_dlg).m_slider1002;
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->Pos(), 301);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1063->text(), "301");
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->Pos(), 801);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(ControlsOf(*m_dlg).m_edit1063->text(), "800");
}

TEST_F(Accessibility, TheStatusLineIsAStatusBarThatSpeaksEveryChange) {
    // A fixed default status keeps changing engine figures, such as latency and dropouts, out of
    // the texts compared below.
    m_dlg->SetEngineStatusSource([] { return CKelvoDlg::EngineStatus{}; });
    m_dlg->UpdateStatusLine();
    CStatusLine* status = Status();
    ASSERT_NE(status, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    // The same interface is read again after the switch to transmit, so the name must follow the
    // line's text and not be fixed when the interface is made.
    EXPECT_EQ(iface->text(QAccessible::Name), "Sound off | RX");
    EXPECT_NE(status->focusPolicy() & Qt::TabFocus, 0);

    SoundOn();
    EXPECT_EQ(Spoken(), "Sound on");
    // Transmit and back: each heard the moment it happens, before any refresh.
    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_EQ(Spoken(), "TX");
    EXPECT_EQ(iface->text(QAccessible::Name), "Sound on | TX");
    ControlsOf(*m_dlg).m_check1045->click();
    EXPECT_EQ(Spoken(), "RX");
}

TEST(StatusLineSpeech, SpeaksWhatChangedAndSpacesTheDropouts) {
    QWidget window;
    CStatusLine line(&window);
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads now by reference, so each step moves time by assigning to it and the test
    // itself does not wait.
    line.SetClock([&now] { return now; });
    const auto* announcer = window.findChild<CAnnouncer*>("announcer");
    ASSERT_NE(announcer, nullptr);
    struct Step {
        int nSeconds;
        const char* pszStatus;
        const char* pszSpoken;  ///< what was said last after this step
    };
    // At 2 s only the latency changes and nothing new is said. The recording's running time is
    // left out of the speech: REC 0:00 take.wav is heard as REC take.wav. The dropout at 4 s is
    // spoken, the one a second later is not, and at 15 s, 11 s after the last spoken count, the
    // total of 3 is told. At 17 s the latency and dropouts parts vanish in silence, while the
    // device failure is spoken.
    const Step steps[] = {
        {0, "Sound off | RX", ""},  // the first line is read with the window, not spoken
        {1, "Sound on | RX | latency 112 ms | dropouts 0", "Sound on"},
        {2, "Sound on | RX | latency 113 ms | dropouts 0", "Sound on"},
        {3, "Sound on | RX | REC 0:00 take.wav | latency 113 ms | dropouts 0", "REC take.wav"},
        {4, "Sound on | RX | REC 0:01 take.wav | latency 113 ms | dropouts 1", "dropouts 1"},
        {5, "Sound on | RX | REC 0:02 take.wav | latency 113 ms | dropouts 2", "dropouts 1"},
        {15, "Sound on | RX | REC 0:12 take.wav | latency 113 ms | dropouts 3", "dropouts 3"},
        {16, "Sound on | TX | latency 113 ms | dropouts 3", "TX, REC ended"},
        {17, "Sound off | RX | Sound input device failed",
         "Sound off, RX, Sound input device failed"},
    };
    for (const Step& s : steps) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(s.nSeconds);
        line.SetStatus(s.pszStatus);
        // The announcer keeps its last text, so a silent step shows the words of the step before;
        // the same words spoken twice would look no different.
        EXPECT_EQ(announcer->Text(), s.pszSpoken) << s.pszStatus;
    }
    EXPECT_EQ(line.PlainText(), "Sound off | RX | Sound input device failed");
}

TEST_F(Accessibility, F2SpeaksTheDisplayAndTheStatusLine) {
    m_dlg->SetEngineStatusSource([] { return CKelvoDlg::EngineStatus{}; });
    m_dlg->UpdateStatusLine();
    QShortcut* f2 = nullptr;
    for (QShortcut* s : m_dlg->findChildren<QShortcut*>()) {
        if (s->key() == QKeySequence(Qt::Key_F2)) f2 = s;
    }
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(f2->context(), Qt::ApplicationShortcut);
    // Emitting the signal runs what F2 does without a key event or an active window; the key and
    // its application-wide reach are checked above.
    emit f2->activated();
    // Start-up shows the filter curve of the default pass band.
    EXPECT_TRUE(Spoken().startsWith("Filter response: edges ")) << Spoken().toStdString();
    // The edge figures between the two checked ends are not compared. The status line follows the
    // curve's description as a sentence of its own.
    EXPECT_TRUE(Spoken().endsWith("; pass 300 to 2700 Hz; stop off. Sound off | RX"))
        << Spoken().toStdString();
}

}  // namespace
}  // namespace tessaly
