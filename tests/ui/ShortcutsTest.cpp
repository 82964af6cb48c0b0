// What a newcomer meets on the started program: every key a menu shows runs its command, every
// control says what it does, Help shows the manual and "About" the build's version.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/system/Version.h"
#include "platform/threads/MessageBox.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/QtWait.h"
#include "ui/AboutDlg.h"
#include "ui/Config.h"
#include "ui/ConfigDlg.h"
#include "ui/HelpDlg.h"
#include "ui/KelvoDlg.h"
#include "ui/ToolTips.h"

namespace tessaly {
namespace {

using test::ControlsOf;

// Counts the file dialogs asked for and answers Cancel.
class CCountingFileDialogs : public IFileDialogs {
  public:
    int opened = 0;
    int saved = 0;
    QString OpenFile(QWidget*, const QString&) override {
        ++opened;
        return {};
    }
    QString SaveFile(QWidget*, const QString&) override {
        ++saved;
        return {};
    }
};

class Newcomer : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dlg = std::make_unique<CKelvoDlg>();
        m_dlg->SetFileDialogs(&m_files);
        m_dlg->SetSettingsRoot(m_settings.path().toStdString());
        m_dlg->SetSerialRoots({m_settings.filePath("sys").toStdString(),
                               m_settings.filePath("dev").toStdString(),
                               {}});
        m_dlg->OnInitDialog();
        ASSERT_TRUE(m_dlg->Running());
    }
    void TearDown() override { m_dlg.reset(); }

    CSimWaveDriver m_driver{SimWaveOptions{.dSpeed = 0.0}};
    Speaker::Ptr m_engine = Speaker::Create(m_driver);
    CMessageRecorder m_messages;
    CCountingFileDialogs m_files;
    QTemporaryDir m_settings;
    std::unique_ptr<CKelvoDlg> m_dlg;
};

}  // namespace

TEST_F(Newcomer, EveryShownShortcutRunsItsCommand) {
    m_dlg->show();
    m_dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));

    // Every item that shows a key, in menu order, with "E&xit" last (it closes the program).
    std::vector<QAction*> items;
    QAction* exit = nullptr;
    for (QAction* action : m_dlg->findChild<QMenuBar*>()->findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        // The key the item shows is the key bound to it.
        const QString text = action->text();
        if (text.contains('\t')) {
            EXPECT_EQ(QKeySequence::fromString(text.mid(text.indexOf('\t') + 1)),
                      action->shortcut())
                << text.toStdString();
        }
        if (action->data().toInt() == ID_FILE_EXIT) {
            exit = action;
        } else {
            items.push_back(action);
        }
    }
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_GE(items.size(), 5u);  // Select file, Play, Record, Save As, Manual
    items.push_back(exit);

    for (QAction* action : items) {
        SCOPED_TRACE(action->text().toStdString());
        QSignalSpy spy(action, &QAction::triggered);
        // The menus update the items' states as they open; a key press finds them as they are.
        const bool enabled = action->isEnabled();
        QTest::keySequence(m_dlg.get(), action->shortcut());
        test::WaitUntil([&] { return spy.count() > 0; }, enabled ? 2000 : 100);
        EXPECT_EQ(spy.count(), enabled ? 1 : 0);
        switch (action->data().toInt()) {
            case ID_FILE_SELECT:
                EXPECT_EQ(m_files.opened, 1);
                break;
            case ID_FILE_RECORD:
                EXPECT_EQ(m_files.saved, 1);
                break;
            case ID_HELP_MANUAL: {
                auto* help = m_dlg->findChild<CHelpDlg*>();
                ASSERT_NE(help, nullptr);
                EXPECT_TRUE(help->isVisible());
                // Back to the main dialog for the next key.
                help->close();
                m_dlg->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
                break;
            }
            case ID_FILE_EXIT:
                // The program closes the orderly way: the display window goes, not replaced.
                EXPECT_EQ(m_dlg->m_pGraph, nullptr);
                break;
            default:
                break;
        }
        if (action->data().toInt() == ID_FILE_PLAY) {
            // Playing the (empty) file choice ends at once and leaves the transport idle.
            EXPECT_TRUE(test::WaitUntil([&] { return m_dlg->m_nTransport == kTransportIdle; }));
        }
        if (action == items[0]) {
            // "On/Off" has a key of its own.
            QTest::keySequence(m_dlg.get(), QKeySequence::fromString(kOnOffKey));
            EXPECT_TRUE(ControlsOf(*m_dlg).m_check1044->isChecked());
            QTest::keySequence(m_dlg.get(), QKeySequence::fromString(kOnOffKey));
            EXPECT_FALSE(ControlsOf(*m_dlg).m_check1044->isChecked());
        }
    }
}

TEST_F(Newcomer, EveryControlSaysWhatItDoesInOneLine) {
    Cconfig config;
    CconfigDlg setup(config);
    for (QWidget* dialog : {static_cast<QWidget*>(m_dlg.get()), static_cast<QWidget*>(&setup)}) {
        int controls = 0;
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            bool numbered = false;
            w->objectName().toInt(&numbered);
            if (!numbered || qobject_cast<QGroupBox*>(w) != nullptr) continue;
            ++controls;
            const QString tip = w->toolTip();
            EXPECT_FALSE(tip.isEmpty()) << w->objectName().toStdString();
            EXPECT_FALSE(tip.contains('\n')) << tip.toStdString();
            EXPECT_LE(tip.size(), 100) << tip.toStdString();
        }
        EXPECT_GE(controls, 25) << dialog->windowTitle().toStdString();
    }
    // The ones a newcomer asked about.
    EXPECT_TRUE(m_dlg->Control(IDC_OUTPUT)->toolTip().contains("display"));
    EXPECT_TRUE(setup.Control(IDC_SETUP_DECONV)->toolTip().contains("noise snapshot"));
    EXPECT_TRUE(setup.Control(IDC_SETUP_AVG_SPIN)->toolTip().contains("spectra"));
    for (int command : {ID_MEMORY_SAVE, ID_MEMORY_IGNORE, ID_KEY_STOP, ID_KEY_RECORD, ID_KEY_NOP})
        EXPECT_FALSE(PopupToolTip(command).isEmpty()) << command;
}

TEST_F(Newcomer, HelpShowsTheManualAndAboutTheBuildsVersion) {
    m_dlg->MenuCommand(ID_HELP_MANUAL)->trigger();
    auto* help = m_dlg->findChild<CHelpDlg*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isModal());
    EXPECT_TRUE(help->Text().contains("On/Off")) << help->Text().toStdString();
    // A second request shows the same window.
    m_dlg->OnHelpManual();
    EXPECT_EQ(m_dlg->findChildren<CHelpDlg*>().size(), 1);

    CAboutDlg about;
    auto* version = about.findChild<QLabel*>(QString::number(IDC_ABOUT_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QString("Tessaly - Version ") + kVersion);
}

}  // namespace tessaly
