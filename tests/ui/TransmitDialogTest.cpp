// Transmit switching from the started main dialog, keying real termios code on pseudo-terminals
// whose DTR and RTS the preloaded modem-line shim emulates: "&Tx", "go Tx on Pn" around a
// message, "General setup" re-keying, choosing "None" or another input card, exit while
// transmitting, and every way out releasing once. Built into test_serial, which runs with the
// shim preloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>

#include "engine/WaveFile.h"
#include "serial/ShimAccess.h"
#include "support/DialogFixture.h"
#include "support/FakeSerialTree.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/Signals.h"
#include "ui/CloseSignals.h"
#include "ui/ConfigDlg.h"
#include "ui/KelvoApp.h"
#include "ui/KelvoDlg.h"
#include "ui/Transmitter.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::ControlsOf;
using test::WaitFor;

using test::kBoth;
using test::ModemShim;
using test::PtyPort;
using test::SameSettings;
using test::WithoutHupcl;

// Answers the "General setup" dialog about to open, after letting `edit` change it.
void AnswerSetup(int buttonId, std::function<void(CconfigDlg&)> edit = {}) {
    QTimer::singleShot(0, [buttonId, edit] {
        auto* dialog = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (edit) edit(*dialog);
        QTest::mouseClick(static_cast<QPushButton*>(dialog->Control(buttonId)), Qt::LeftButton);
    });
}

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

class TransmitDialog : public CDialogFixture {
  protected:
    TransmitDialog()
        : CDialogFixture(SimWaveOptions{
              .inputs = {"Card A", "Card B"}, .outputs = {"Card A"}, .dSpeed = 4.0}) {}

    void SetUp() override {
        ASSERT_NE(m_shim.attach, nullptr) << "the modem-line shim is not loaded";
        m_shim.reset();
        m_log = m_tree.Root() / "lines.log";
        ASSERT_EQ(m_shim.log(m_log.c_str()), 0);
        // COM1 and COM2: two adapters.
        m_tree.AddAdapter("ttyUSB0", "usb-Test_A-if00", m_port1.path);
        m_tree.AddAdapter("ttyUSB1", "usb-Test_B-if00", m_port2.path);
        m_lines1 = m_shim.attach(m_port1.path.c_str());
        m_lines2 = m_shim.attach(m_port2.path.c_str());
        CDialogFixture::SetUp();
    }
    void TearDown() override {
        CDialogFixture::TearDown();
        m_shim.reset();
    }
    tessaly::SerialRoots SerialRoots() const override {
        return {m_tree.SysClassTty(), m_tree.Dev(), m_tree.AssignFile()};
    }
    std::vector<std::string> Log() const {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void Transmit(bool on) {
        if (ControlsOf(*m_dlg).m_check1045->isChecked() != on)
            ControlsOf(*m_dlg).m_check1045->click();
    }

    ModemShim m_shim;
    test::CFakeSerialTree m_tree;
    PtyPort m_port1, m_port2;
    int m_lines1 = -1, m_lines2 = -1;
    std::filesystem::path m_log;
};

// Start-up probes without keying anything and chooses COM1; "&Tx" raises both lines and
// nothing else of the port changes; receive drops them and closes the port.
TEST_F(TransmitDialog, TxKeysTheProbedPortAndReceiveReleasesIt) {
    EXPECT_EQ(m_dlg->m_pConfig->m_nComPort, 1);
    EXPECT_EQ(m_dlg->m_pConfig->m_bComPresent, (std::array<int, 4>{1, 1, 0, 0}));
    EXPECT_TRUE(Log().empty());
    const termios before = m_port1.Settings();
    m_dlg->m_pConfig->m_chkTxSpeechProc = 1;

    Transmit(true);
    EXPECT_EQ(m_shim.lines(m_lines1), kBoth);
    EXPECT_EQ(m_shim.lines(m_lines2), 0);
    EXPECT_TRUE(m_dlg->Transmitter()->PttKeyed());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 1);
    EXPECT_NE(m_port1.Settings().c_cflag & HUPCL, 0u);
    EXPECT_TRUE(SameSettings(WithoutHupcl(m_port1.Settings()), WithoutHupcl(before)));

    Transmit(false);
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_FALSE(m_dlg->Transmitter()->PttKeyed());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 0);
    EXPECT_TRUE(SameSettings(m_port1.Settings(), before));
    EXPECT_EQ(Log(), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
    EXPECT_TRUE(m_messages.Texts().empty());
}

// "go Tx on Pn": the transmitter is keyed for the message and released when it has played.
TEST_F(TransmitDialog, GoTxOnPnKeysAroundAMessage) {
    m_dlg->m_pConfig->m_chkTxOnPn = 1;
    SoundOn();
    {
        CWaveWriter writer;
        ASSERT_TRUE(writer.Create(KeyFile(2), kRateOut));
        const auto tone = test::MakeTone(1000, 3000, 10 * 512, kRateOut);
        writer.Append(tone.data(), tone.size() * 2);
        ASSERT_TRUE(writer.Close());
    }
    ControlsOf(*m_dlg).m_check1111->click();
    EXPECT_EQ(m_shim.lines(m_lines1), kBoth);
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1111->isChecked());
    ASSERT_TRUE(WaitFor([&] { return !ControlsOf(*m_dlg).m_check1111->isChecked(); }));
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_EQ(Log(), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
}

// OK while transmitting re-keys the same port; choosing COM2 moves PTT there; "None" releases
// the transmitter, which keeps transmitting without PTT.
TEST_F(TransmitDialog, GeneralSetupRekeysMovesAndReleasesPtt) {
    Transmit(true);
    AnswerSetup(IDC_SETUP_OK);
    m_dlg->OnGeneralSetup();
    EXPECT_EQ(m_shim.lines(m_lines1), kBoth);
    EXPECT_EQ(Log(), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0", "0 DTR=1 RTS=1"}));

    QStringList items;
    AnswerSetup(IDC_SETUP_OK, [&items](CconfigDlg& d) {
        items = Items(d.m_combo1096);
        EXPECT_EQ(d.m_combo1096->currentText(), "COM1");
        d.m_combo1096->setCurrentIndex(d.m_combo1096->findText("COM2"));
    });
    m_dlg->OnGeneralSetup();
    EXPECT_EQ(items, (QStringList{kCatPttItem, "COM1", "COM2", "None"}));
    EXPECT_EQ(m_dlg->m_pConfig->m_nComPort, 2);
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_EQ(m_shim.lines(m_lines2), kBoth);

    AnswerSetup(IDC_SETUP_OK, [](CconfigDlg& d) {
        EXPECT_EQ(d.m_combo1096->currentText(), "COM2");
        d.m_combo1096->setCurrentIndex(d.m_combo1096->findText("None"));
    });
    m_dlg->OnGeneralSetup();
    EXPECT_EQ(m_dlg->m_pConfig->m_nComPort, 0);
    EXPECT_EQ(m_shim.lines(m_lines2), 0);
    EXPECT_FALSE(m_dlg->Transmitter()->PttKeyed());
    EXPECT_TRUE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_TRUE(m_messages.Texts().empty());
}

// Another input card while the sound and "&Tx" are on: back to receive, sound off, and the
// next "On/Off" opens the new card.
TEST_F(TransmitDialog, ChangingTheInputCardReturnsToReceiveAndSwitchesTheSoundOff) {
    m_dlg->m_pConfig->m_chkTxSpeechProc = 1;
    SoundOn();
    Transmit(true);
    ASSERT_EQ(m_shim.lines(m_lines1), kBoth);

    AnswerSetup(IDC_SETUP_OK, [](CconfigDlg& d) {
        EXPECT_EQ(Items(d.m_combo1097), (QStringList{"Card A", "Card B"}));
        d.m_combo1097->setCurrentIndex(1);
    });
    m_dlg->OnGeneralSetup();
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1045->isChecked());
    EXPECT_FALSE(ControlsOf(*m_dlg).m_check1044->isChecked());
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nTxProc, 0);
    EXPECT_EQ(m_dlg->DevIn(), 1);
    EXPECT_EQ(test::CSpeakerTestAccess(*m_engine).WaveIn(), HWAVEIN{});

    SoundOn();
    EXPECT_NE(test::CSpeakerTestAccess(*m_engine).WaveIn(), HWAVEIN{});
    EXPECT_TRUE(m_messages.Texts().empty());
}

// Closing the program while transmitting releases the transmitter; the next start finds the
// port it used.
TEST_F(TransmitDialog, ExitWhileTransmittingReleasesThePort) {
    Transmit(true);
    ASSERT_EQ(m_shim.lines(m_lines1), kBoth);
    Stop();
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_EQ(Log().back(), "0 DTR=0 RTS=0");
    Start();
    EXPECT_EQ(m_dlg->m_pConfig->m_nComPort, 1);
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
}

// Closing while transmitting with a store that cannot be written: the transmitter is released
// before the box that says so, which waits for a click.
TEST_F(TransmitDialog, ClosingReleasesTheTransmitterBeforeAnythingThatWaits) {
    // Closed as the close box does, and destroyed without a close (its shutdown runs then).
    for (const bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed" : "destroyed");
        if (!m_dlg) {
            std::filesystem::remove(SettingsRoot() / "Quillon");
            Start();
        }
        const std::size_t logged = Log().size();
        Transmit(true);
        ASSERT_EQ(m_shim.lines(m_lines1), kBoth);
        std::filesystem::remove_all(SettingsRoot() / "Quillon");
        std::ofstream(SettingsRoot() / "Quillon") << "in the way";

        struct CLinesAtBox : IMessageSink {
            std::function<int()> lines;
            std::vector<std::pair<std::string, int>> seen;
            int Show(const MessageRequest& r) override {
                seen.emplace_back(r.strText, lines());
                return kIdOk;
            }
        } sink;
        sink.lines = [this] { return m_shim.lines(m_lines1); };
        IMessageSink* previous = SetMessageSink(&sink);
        if (closeFirst) {
            Stop();
        } else {
            m_dlg.reset();
        }
        SetMessageSink(previous);
        EXPECT_EQ(sink.seen, (std::vector<std::pair<std::string, int>>{
                                 {"Could not save preferences to registry.", 0}}));
        const std::vector<std::string> all = Log();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end()),
            (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
    }
}

// Every way back to receive ends each transmission through the transmitter's one release, and
// only once: the transmitter reports each key followed by exactly one release, the lines drop
// once per key, and the close that follows releases nothing more.
TEST_F(TransmitDialog, EveryWayOutReleasesEachTransmissionOnce) {
    struct Way {
        const char* name;
        std::function<void()> out;
        int transmissions;  ///< a set-up that re-keys begins a second one
    };
    const Way ways[] = {
        {"Rx", [this] { Transmit(false); }, 1},
        {"close", [this] { Stop(); }, 1},
        {"General setup, same port",
         [this] {
             AnswerSetup(IDC_SETUP_OK);
             m_dlg->OnGeneralSetup();
             Transmit(false);
         },
         2},
        {"General setup, another input card",
         [this] {
             AnswerSetup(IDC_SETUP_OK, [](CconfigDlg& d) { d.m_combo1097->setCurrentIndex(1); });
             m_dlg->OnGeneralSetup();
         },
         2},
        {"a card that fails",
         [this] {
             m_driver.KillDevices(WaveDir::In);
             ASSERT_TRUE(WaitFor([&] { return !ControlsOf(*m_dlg).m_check1045->isChecked(); }));
         },
         1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!m_dlg) Start();
        std::vector<bool> seen;
        m_dlg->Transmitter()->SetObserver([&seen](bool keyed) { seen.push_back(keyed); });
        const std::size_t logged = Log().size();
        SoundOn();
        Transmit(true);
        ASSERT_EQ(m_shim.lines(m_lines1), kBoth);
        way.out();
        std::vector<bool> expected;
        for (int i = 0; i < way.transmissions; ++i) expected.insert(expected.end(), {true, false});
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(m_shim.lines(m_lines1), 0);
        Stop();
        EXPECT_EQ(seen, expected);
        const std::vector<std::string> all = Log();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(logged),
                                             all.end());
        std::vector<std::string> expectedLines;
        for (int i = 0; i < way.transmissions; ++i) {
            expectedLines.insert(expectedLines.end(), {"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"});
        }
        EXPECT_EQ(lines, expectedLines);
    }
}

// The program as it is assembled, with its own SIGTERM handling: the handler drops the lines at
// once, and the orderly close that follows ends the program without waiting for anyone.
TEST_F(TransmitDialog, SigtermToTheRunningProgramReleasesAtOnceAndCloses) {
    Stop();
    // Whoever started the tests may have left it ignored, which the handling respects.
    struct sigaction current {};
    if (sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        std::signal(SIGTERM, SIG_DFL);
    CCloseSignals::Instance();
    QTemporaryDir lock;
    CKelvoApp app(lock.path());
    app.SetDialogSetUp([this](CKelvoDlg& dialog) {
        dialog.SetSettingsRoot(SettingsRoot());
        dialog.SetSerialRoots(SerialRoots());
    });
    int linesAfterSignal = -1;
    bool ran = false;
    std::vector<bool> seen;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(g_pMainDlg, nullptr);
        g_pMainDlg->Transmitter()->SetObserver([&seen](bool keyed) { seen.push_back(keyed); });
        ControlsOf(*g_pMainDlg).m_check1045->click();
        EXPECT_EQ(m_shim.lines(m_lines1), kBoth);
        raise(SIGTERM);
        // The handler has run; the close itself waits for the event loop.
        linesAfterSignal = m_shim.lines(m_lines1);
        ran = true;
    });
    app.InitInstance();
    EXPECT_TRUE(ran);
    EXPECT_EQ(linesAfterSignal, 0);
    EXPECT_EQ(g_pMainDlg, nullptr);
    EXPECT_EQ(m_shim.lines(m_lines1), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
    // The signal's own release is the lines only; the orderly close releases the transmission.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tessaly
