// Devices that come while the program runs (the private sound server): a sink loaded after
// start-up is offered when "General setup" opens, can be chosen, and "On" then plays into it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sstream>

#include "engine/Speaker.h"
#include "platform/MessageBox.h"
#include "platform/PortAudioWave.h"
#include "support/LoadedSink.h"
#include "support/PulsePipes.h"
#include "support/Signals.h"
#include "ui/ConfigDlg.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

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
    if (!testsig::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
    testsig::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    pipes.Feed(testsig::MakeTone(1000, 3000, 8000));
    pipes.SetRepeat(true);

    CMessageRecorder messages;
    CPortAudioWaveDriver driver;
    Speaker::Ptr engine = Speaker::Create(driver);
    QTemporaryDir settings;
    auto dlg = std::make_unique<CKelvoDlg>();
    dlg->SetSettingsRoot(settings.path().toStdString());
    dlg->SetSerialRoots(
        {settings.filePath("sys").toStdString(), settings.filePath("dev").toStdString(), {}});
    dlg->OnInitDialog();
    dlg->m_check1044->click();
    ASSERT_TRUE(dlg->m_check1044->isChecked());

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
    EXPECT_FALSE(dlg->m_check1044->isChecked());
    ASSERT_GE(dlg->m_nDevOut, 0);
    EXPECT_EQ(dlg->m_pConfig->m_strDevOut[static_cast<std::size_t>(dlg->m_nDevOut)], "RigCodec");

    dlg->m_check1044->click();
    ASSERT_TRUE(dlg->m_check1044->isChecked());
    const std::string index = SinkIndex("tessaly_rig");
    ASSERT_FALSE(index.empty());
    EXPECT_TRUE(SomethingPlaysInto(index));
    dlg->m_check1044->click();
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
    dlg->OnClose();
    dlg.reset();
}

}  // namespace
}  // namespace tessaly
