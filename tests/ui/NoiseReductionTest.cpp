// The "NR" switch and its depth in the main dialog: what the engine runs, and what the settings
// keep beside the block.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>

#include "dsp/NoiseReducer.h"
#include "support/DialogFixture.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

using NoiseReductionControls = test::CDialogFixture;

// Off at the first start; the switch and the depth drive the engine's depth (0 while off); both
// come back at the next start, and "Reset" leaves them alone.
TEST_F(NoiseReductionControls, DriveTheEngineAndAreKeptForTheNextStart) {
    auto* nr = qobject_cast<QCheckBox*>(m_dlg->Control(IDC_NR));
    auto* depth = qobject_cast<QSpinBox*>(m_dlg->Control(IDC_NR_DEPTH));
    ASSERT_NE(nr, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_FALSE(nr->isChecked());
    EXPECT_EQ(depth->value(), kNrDepthDefault);
    EXPECT_EQ(depth->minimum(), kNrDepthMin);
    EXPECT_EQ(depth->maximum(), kNrDepthMax);
    EXPECT_FALSE(nr->toolTip().isEmpty());
    EXPECT_FALSE(depth->toolTip().isEmpty());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 0);

    nr->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), kNrDepthDefault);
    depth->setValue(18);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 18);
    m_dlg->OnBnClicked1064();  // "Reset"
    EXPECT_TRUE(nr->isChecked());
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 18);

    Stop();
    test::ParamsOf(*m_engine).m_nNrDepth = 0;
    Start();
    nr = qobject_cast<QCheckBox*>(m_dlg->Control(IDC_NR));
    depth = qobject_cast<QSpinBox*>(m_dlg->Control(IDC_NR_DEPTH));
    EXPECT_TRUE(nr->isChecked());
    EXPECT_EQ(depth->value(), 18);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 18);
    nr->click();
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 0);
}

// Noise reduction runs in the block path only: with "Low latency" on, both controls are greyed.
TEST_F(NoiseReductionControls, GreyedOutWhileLowLatencyIsOn) {
    EXPECT_TRUE(m_dlg->Control(IDC_NR)->isEnabled());
    Stop();
    RequestLowLatency();  // as "tessaly --low-latency" does
    Start();
    EXPECT_FALSE(m_dlg->Control(IDC_NR)->isEnabled());
    EXPECT_FALSE(m_dlg->Control(IDC_NR_DEPTH)->isEnabled());
}

}  // namespace
}  // namespace tessaly
