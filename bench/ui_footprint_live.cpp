// bench_ui_footprint_live: the program's main dialog and display window on a real screen (Xvfb)
// with live audio, for bench/footprint.sh.
//
//   bench_ui_footprint_live KIND SECONDS [--low-latency]
//       KIND: spectrum, rows (waterfall, a line per row), columns (waterfall, a line per column,
//       scrolling), quatro (four-filter) or off (the display selection "OFF": the window shown
//       but fed nothing, so what is left is the audio path's own cost). Starts the dialog as the
//       program does (settings in $HOME; --low-latency as `tessaly --low-latency` does), shows the
//       display window at 1900 x 1000, switches "On" with the system's default devices, lets it run
//       SECONDS, then prints the process's CPU time as a percentage of one core over that stretch
//       and its peak resident size.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "display/Graph.h"
#include "engine/Speaker.h"
#include "platform/sound/SystemDriver.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/KelvoDlg.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

using test::ControlsOf;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int RunProgram(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s spectrum|rows|columns|quatro|off SECONDS\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const int seconds = std::atoi(argv[2]);
    if (argc > 3 && std::strcmp(argv[3], "--low-latency") == 0) RequestLowLatency();
    std::unique_ptr<IWaveDriver> driver = MakeSystemWaveDriver();
    Speaker::Ptr engine = Speaker::Create(*driver);
    int result = 0;
    {
        QApplication app(argc, argv);
        CKelvoDlg dlg;
        dlg.SetSettingsRoot((QDir::homePath() + "/settings").toStdString());
        if (!dlg.OnInitDialog()) return 1;
        dlg.show();
        const int index = kind == "off" ? 3 : kind == "quatro" ? 2 : (kind == "spectrum" ? 0 : 1);
        ControlsOf(dlg).m_combo1113->setCurrentIndex(index);
        emit ControlsOf(dlg).m_combo1113->activated(index);
        if (kind == "rows") dlg.m_pGraph->SetWaterfallOptions(0, 0);
        if (kind == "columns") dlg.m_pGraph->SetWaterfallOptions(1, 1);
        dlg.m_pGraph->resize(1900, 1000);
        dlg.m_pGraph->show();
        ControlsOf(dlg).m_check1044->click();
        if (!ControlsOf(dlg).m_check1044->isChecked()) {
            std::fprintf(stderr, "the sound cards did not open\n");
            result = 1;
        }
        // A few seconds to settle, then the measured stretch.
        double cpu0 = 0;
        auto t0 = std::chrono::steady_clock::now();
        QTimer::singleShot(3000, [&] {
            cpu0 = CpuSeconds();
            t0 = std::chrono::steady_clock::now();
        });
        QTimer::singleShot(3000 + seconds * 1000, [&] {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double cpu = CpuSeconds() - cpu0;
            const LiveAudioStats live = engine->LiveStats();
            std::printf(
                "%s: CPU %.2f %% of one core over %.0f s, peak RSS %.1f MB, "
                "latency estimate %d ms, output dropouts %llu, input overruns %llu\n",
                kind.c_str(), 100.0 * cpu / wall, wall, PeakRssKb() / 1024.0, live.nLatencyMs,
                static_cast<unsigned long long>(live.nOutputDropouts),
                static_cast<unsigned long long>(live.nInputOverruns));
            std::fflush(stdout);
            ControlsOf(dlg).m_check1044->click();
            dlg.OnClose();
            QApplication::quit();
        });
        QApplication::exec();
    }
    engine.reset();
    driver.reset();
    return result;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
