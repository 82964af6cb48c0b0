// Devices that come and go while the program runs: a sink loaded on the private sound server
// after start-up is offered when "General setup" opens, can be chosen, and "On" then plays into
// it; a sound server of the test's own killed while "On" and transmitting by CAT ends transmit
// and sound with one message and every buffer home, and once it is back "On" works again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/BuffPool.h"
#include "engine/Speaker.h"
#include "platform/sound/SystemDriver.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/KelvoDlgTestAccess.h"
#include "support/LoadedSink.h"
#include "support/PulsePipes.h"
#include "support/QtWait.h"
#include "support/Rigctld.h"
#include "support/Signals.h"
#include "ui/ConfigDlg.h"
#include "ui/KelvoDlg.h"
#include "ui/Transmitter.h"

namespace tessaly {
namespace {

using test::ControlsOf;

// The server's index of a sink, and whether any stream plays into it now.
std::string SinkIndex(const std::string& name) {
    const auto out = test::RunProgram({"pactl", "list", "short", "sinks"});
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        fields >> index >> sink;
        if (sink == name) return index;
    }
    return {};
}

bool SomethingPlaysInto(const std::string& sinkIndex) {
    const auto out = test::RunProgram({"pactl", "list", "short", "sink-inputs"});
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string input, sink;
        fields >> input >> sink;
        if (sink == sinkIndex) return true;
    }
    return false;
}

TEST(DeviceRescan, GeneralSetupOffersASinkLoadedWhileRunning) {
    if (!test::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
    test::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    pipes.Feed(test::MakeTone(1000, 3000, 8000));
    pipes.SetRepeat(true);

    CMessageRecorder messages;
    const std::unique_ptr<IWaveDriver> system = MakeSystemWaveDriver();
    IWaveDriver& driver = *system;
    Speaker::Ptr engine = Speaker::Create(driver);
    QTemporaryDir settings;
    auto dlg = std::make_unique<CKelvoDlg>();
    dlg->SetSettingsRoot(settings.path().toStdString());
    dlg->SetSerialRoots(
        {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
    dlg->OnInitDialog();
    ControlsOf(*dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());

    test::CLoadedSink sink("tessaly_rig", "RigCodec");
    ASSERT_TRUE(sink.Ok());
    QStringList offered;
    QTimer::singleShot(0, [&offered] {
        auto* d = qobject_cast<CconfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        for (int i = 0; i < d->m_combo1098->count(); ++i) offered << d->m_combo1098->itemText(i);
        d->m_combo1098->setCurrentIndex(d->m_combo1098->findText("RigCodec"));
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_SETUP_OK)), Qt::LeftButton);
    });
    dlg->OnGeneralSetup();
    EXPECT_TRUE(offered.contains("RigCodec")) << offered.join(", ").toStdString();
    // Another output was chosen: the sound is off until "On" opens it.
    EXPECT_FALSE(ControlsOf(*dlg).m_check1044->isChecked());
    ASSERT_GE(dlg->DevOut(), 0);
    EXPECT_EQ(dlg->m_pConfig->m_strDevOut[static_cast<std::size_t>(dlg->DevOut())], "RigCodec");

    ControlsOf(*dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());
    const std::string index = SinkIndex("tessaly_rig");
    ASSERT_FALSE(index.empty());
    EXPECT_TRUE(SomethingPlaysInto(index));
    ControlsOf(*dlg).m_check1044->click();
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
    dlg->OnClose();
    dlg.reset();
}

// A PulseAudio server of this test's own on a socket in a fresh directory, reached through
// PULSE_SERVER while it lives; killed and started again on the same socket at will.
class COwnPulse {
  public:
    COwnPulse() {
        char tmpl[] = "/tmp/tessaly-own-pulse.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        m_dir = tmpl;
        std::filesystem::create_directory(m_dir / "xdg");
        m_socket = (m_dir / "native").string();
        // The socket comes last, so a client finds the devices in place once it exists.
        std::ofstream(m_dir / "pa.conf")
            << "load-module module-null-sink sink_name=ns rate=8000 channels=1 format=s16le\n"
            << "set-default-sink ns\nset-default-source ns.monitor\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_socket
            << "\n";
        if (const char* old = std::getenv("PULSE_SERVER")) m_saved = old;
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        Start();
    }
    ~COwnPulse() {
        Kill();
        if (m_saved.empty()) {
            unsetenv("PULSE_SERVER");
        } else {
            setenv("PULSE_SERVER", m_saved.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool Start() {
        std::filesystem::remove(m_socket);
        const std::string conf = (m_dir / "pa.conf").string();
        const std::string log = "--log-target=file:" + (m_dir / "pa.log").string();
        const std::string xdg = "XDG_RUNTIME_DIR=" + (m_dir / "xdg").string();
        m_pid = fork();
        if (m_pid == 0) {
            putenv(const_cast<char*>(xdg.c_str()));
            execlp("pulseaudio", "pulseaudio", "-n", "-F", conf.c_str(), "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", log.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0 &&
               test::WaitUntil([&] { return std::filesystem::exists(m_socket); }, 10000);
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    std::filesystem::path m_dir;
    std::string m_socket;
    std::string m_saved;
    pid_t m_pid = -1;
};

TEST(DeviceComeAndGo, ServerKilledWhileOnThenBackAndOnWorksAgain) {
    if (!std::filesystem::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "no pulseaudio";
    if (!test::HaveRigctld()) GTEST_SKIP() << "rigctld/rigctl not installed (libhamlib-utils)";
    test::CRigctld rig;
    ASSERT_TRUE(rig.Running());
    COwnPulse server;
    CMessageRecorder messages;
    const std::unique_ptr<IWaveDriver> system = MakeSystemWaveDriver();
    IWaveDriver& driver = *system;
    Speaker::Ptr engine = Speaker::Create(driver);
    QTemporaryDir settings;
    auto dlg = std::make_unique<CKelvoDlg>();
    dlg->SetSettingsRoot(settings.path().toStdString());
    dlg->SetSerialRoots(
        {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
    dlg->OnInitDialog();
    dlg->m_pConfig->m_bCatPtt = 1;
    dlg->m_pConfig->m_catPtt = {kRigModelNetRigctl, rig.Address(), 0};
    ASSERT_TRUE(dlg->Transmitter()->PrepareCat(10000));

    ControlsOf(*dlg).m_check1044->click();
    ASSERT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());
    ControlsOf(*dlg).m_check1045->click();
    EXPECT_EQ(rig.Ptt(), 1);
    QTest::qWait(500);
    ASSERT_TRUE(messages.Texts().empty()) << messages.Texts().front();

    // The server goes: one message, receive (the rig released), sound off, buffers home.
    server.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return !messages.Texts().empty(); }, 5000));
    EXPECT_FALSE(ControlsOf(*dlg).m_check1045->isChecked());
    EXPECT_FALSE(ControlsOf(*dlg).m_check1044->isChecked());
    EXPECT_EQ(rig.Ptt(), 0);
    // Home: free, or (the input's last blocks, handed back as it closed) waiting in q_In_rx;
    // the engine keeps one for its noise snapshot once it has taken one.
    CBuffpool& pool = test::PoolOf(*engine);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return pool.q_Pool.size() + pool.q_In_rx.size() >=
                   static_cast<std::size_t>(kSmallBuffers - 1);
        },
        3000))
        << "free " << pool.q_Pool.size() << ", waiting " << pool.q_In_rx.size();

    // The server is back: "On" opens the devices again and sound runs without a word.
    ASSERT_TRUE(server.Start());
    ControlsOf(*dlg).m_check1044->click();
    EXPECT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());
    QTest::qWait(1500);
    EXPECT_TRUE(ControlsOf(*dlg).m_check1044->isChecked());
    EXPECT_EQ(messages.Texts().size(), 1u) << messages.Texts().back();
    ControlsOf(*dlg).m_check1044->click();
    dlg->OnClose();
    dlg.reset();
}

}  // namespace
}  // namespace tessaly
