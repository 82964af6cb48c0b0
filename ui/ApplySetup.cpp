#include "ui/ApplySetup.h"

#include <QAbstractButton>

#include "display/Graph.h"
#include "ui/Config.h"

namespace tessaly {

void ApplySetup(const Cconfig& config, SetupTargets& t) {
    // The port may have changed: the transmitter lets go of the old one first.
    if (t.Release) t.Release();
    if (t.SetSetupValues) {
        t.SetSetupValues(SetupValues{.nAvgSamples = config.m_nAvg,
                                     .nWindow = config.m_cbWindow,
                                     .bDeconv = config.m_chkDeconv != 0,
                                     .bLowLatency = config.m_chkLowLatency != 0});
    }
    if (t.m_check1045.isChecked()) {
        if (t.Key) t.Key();
        if (t.SetTransmitProcessing) {
            t.SetTransmitProcessing({.bSpeechProcessor = config.m_chkTxSpeechProc != 0});
        }
    }
    if (t.m_pGraph != nullptr) {
        t.m_pGraph->SetWaterfallOptions(config.m_chkScroll, config.m_chkHorizontal);
        // WM_APP_GRAPHREFRESH: erase and repaint with the new options.
        t.m_pGraph->OnGraphRefresh(1, config.m_chkDtmf);
    }
    if (config.m_nDevInSel != t.m_nDevIn || config.m_nDevOutSel != t.m_nDevOut) {
        // The cards in use are about to be forgotten: leave transmit and close them while
        // their indices still name them.
        if (t.m_check1045.isChecked()) {
            t.m_check1045.setChecked(false);
            if (t.SwitchTxRx) t.SwitchTxRx();
        }
        if (t.m_check1044.isChecked()) {
            t.m_check1044.setChecked(false);
            if (t.OnBnClicked1044) t.OnBnClicked1044();
        }
        t.m_nDevIn = config.m_nDevInSel;
        t.m_nDevOut = config.m_nDevOutSel;
    }
}

}  // namespace tessaly
