// A started main dialog on a simulated sound card running faster than real time, with its
// settings, message-key files and serial ports in a directory of the test's own, and the popup
// menus answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/QtWait.h"
#include "support/SpeakerTestAccess.h"
#include "ui/KelvoDlg.h"

namespace tessaly::test {

/// Waits until pred holds or ms pass, serving the user-interface thread's hand-overs meanwhile.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    return WaitUntil(pred, ms);
}

/// Lets the program run for ms, serving the user-interface thread.
inline void RunFor(int ms) {
    WaitFor([] { return false; }, ms);
}

/// One item of a popup as the operator saw it.
struct PopupItem {
    std::string text;
    bool enabled;
    friend bool operator==(const PopupItem&, const PopupItem&) = default;
};

class CDialogFixture : public ::testing::Test {
  protected:
    explicit CDialogFixture(SimWaveOptions options = SimWaveOptions{.dSpeed = 4.0})
        : m_driver(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The message-key files go where TEMP names (put back after the test: the standard
        // library's temporary directory follows TEMP too).
        if (const char* old = std::getenv("TEMP")) m_oldTemp = old;
        setenv("TEMP", m_dir.filePath("temp").toLocal8Bit().constData(), 1);
        QDir().mkpath(m_dir.filePath("temp"));
        Start();
    }
    void TearDown() override {
        Stop();
        if (m_oldTemp) {
            setenv("TEMP", m_oldTemp->c_str(), 1);
        } else {
            unsetenv("TEMP");
        }
    }

    /// Builds and starts the dialog on the test's settings directory.
    void Start() {
        m_dlg = std::make_unique<CKelvoDlg>();
        m_dlg->SetSettingsRoot(SettingsRoot());
        m_dlg->SetSerialRoots(SerialRoots());
        m_dlg->SetPopupRunner([this](QMenu& menu, const QPoint&) -> QAction* {
            m_popup.clear();
            QAction* chosen = nullptr;
            for (QAction* action : menu.actions()) {
                if (action->isSeparator()) continue;
                m_popup.push_back({action->text().toStdString(), action->isEnabled()});
                if (action->text().toStdString() == m_choose) chosen = action;
            }
            return chosen;
        });
        BeforeStart();
        m_dlg->OnInitDialog();
        ASSERT_TRUE(m_dlg->Running());
    }
    /// Closes the dialog as the close box does and lets its shutdown run.
    void Stop() {
        if (!m_dlg) return;
        m_dlg->OnClose();
        m_dlg.reset();
    }
    /// Called between construction and start-up.
    virtual void BeforeStart() {}
    virtual tessaly::SerialRoots SerialRoots() const {
        return {m_dir.filePath("sys").toStdString(), m_dir.filePath("dev").toStdString(), {}};
    }
    std::filesystem::path SettingsRoot() const { return m_dir.filePath("config").toStdString(); }
    std::string KeyFile(int n) const {
        return m_dir.filePath("temp/sndbuf_" + QString::number(n) + ".qln").toStdString();
    }

    /// A right click on the control, answered by choosing the item with this text ("" chooses
    /// nothing). The items seen are in m_popup.
    void RightClick(int id, const std::string& choose) {
        QWidget* control = m_dlg->Control(id);
        ASSERT_NE(control, nullptr) << id;
        m_choose = choose;
        m_popup.clear();
        const QPoint at = control->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
        QApplication::sendEvent(control, &event);
    }

    void SoundOn() {
        ControlsOf(*m_dlg).m_check1044->click();
        ASSERT_TRUE(ControlsOf(*m_dlg).m_check1044->isChecked());
    }

    QTemporaryDir m_dir;
    CSimWaveDriver m_driver;
    Speaker::Ptr m_engine = Speaker::Create(m_driver);
    CMessageRecorder m_messages;
    std::unique_ptr<CKelvoDlg> m_dlg;
    std::string m_choose;
    std::vector<PopupItem> m_popup;
    std::optional<std::string> m_oldTemp;
};

}  // namespace tessaly::test
