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

// Noise reduction runs on the low-latency path too: with "Low latency" on, both controls stay
// usable and drive the engine as before.
TEST_F(NoiseReductionControls, UsableWhileLowLatencyIsOn) {
    EXPECT_TRUE(m_dlg->Control(IDC_NR)->isEnabled());
    Stop();
    RequestLowLatency();  // as "tessaly --low-latency" does
    Start();
    auto* nr = qobject_cast<QCheckBox*>(m_dlg->Control(IDC_NR));
    auto* depth = qobject_cast<QSpinBox*>(m_dlg->Control(IDC_NR_DEPTH));
    ASSERT_NE(nr, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(nr->isEnabled());
    EXPECT_TRUE(depth->isEnabled());
    if (!nr->isChecked()) nr->click();
    depth->setValue(15);
    EXPECT_EQ(test::ParamsOf(*m_engine).m_nNrDepth.load(), 15);
}

}  // namespace
}  // namespace tessaly
