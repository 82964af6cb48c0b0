// bench_ui_rig_live: the program's main dialog with live audio, with or without the rig link, for
// bench/rig_link.sh.
//
//   bench_ui_rig_live SECONDS [--rig=MODEL,PORT[,BAUD]] [--polls=N]
//       Starts the dialog as the program does (settings in $HOME; --rig as `tessaly --rig` does,
//       at N polls a second, 4 unless said), switches "On" with the system's default devices,
//       lets it run SECONDS, then prints the process's CPU time as a percentage of one core over
//       that stretch; with the rig link, also the polls answered a second and the round trip of
//       the rounds of questions (median, 99th percentile, largest of one sampled a second), and
//       the CAT worker thread's own processor time.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Speaker.h"
#include "platform/sound/SystemDriver.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/Config.h"
#include "ui/KelvoDlg.h"
#include "ui/RigLink.h"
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

// The processor time so far of this process's thread named `name` (the CAT link's worker is
// "tessaly-cat"), from the scheduler's own count; 0 while there is none.
double ThreadCpuSeconds(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        unsigned long long ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        return static_cast<double>(ns) * 1e-9;
    }
    return 0;
}

int RunProgram(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SECONDS [--rig=MODEL,PORT[,BAUD]] [--polls=N]\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    int polls = kRigPollsDefault;
    bool rig = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rig=", 6) == 0) {
            const std::optional<CatPttSettings> settings = ParseRigArgument(argv[i] + 6);
            if (!settings) return 2;
            RequestRigLink(settings);
            rig = true;
        } else if (std::strncmp(argv[i], "--polls=", 8) == 0) {
            polls = std::clamp(std::atoi(argv[i] + 8), kRigPollsMin, kRigPollsMax);
        }
    }
    std::unique_ptr<IWaveDriver> driver = MakeSystemWaveDriver();
    Speaker::Ptr engine = Speaker::Create(*driver);
    int result = 0;
    {
        QApplication app(argc, argv);
        CKelvoDlg dlg;
        dlg.SetSettingsRoot((QDir::homePath() + "/settings").toStdString());
        if (!dlg.OnInitDialog()) return 1;
        dlg.show();
        if (rig) {
            dlg.m_pConfig->m_rigLink.nPollsPerSecond = polls;
            dlg.RigLink()->Apply(dlg.m_pConfig->m_rigLink, dlg.m_pConfig->m_catPtt);
        }
        ControlsOf(dlg).m_check1044->click();
        if (!ControlsOf(dlg).m_check1044->isChecked()) {
            std::fprintf(stderr, "the sound cards did not open\n");
            result = 1;
        }
        // The latest reading's round trip, taken once a second as the dialog sees it: a sample
        // of the polls. The look runs with and without the link, so that its own wake-ups do
        // not count as the link's.
        std::vector<int> roundTrips;
        uint64_t lastReading = 0;
        QTimer sampler;
        sampler.setInterval(1000);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const RigState& state = dlg.RigLink()->State();
            if (state.nReading != lastReading && state.link == RigState::Link::Answering) {
                lastReading = state.nReading;
                roundTrips.push_back(state.nRoundTripUs);
            }
        });
        // A few seconds to settle, then the measured stretch.
        double cpu0 = 0;
        double worker0 = 0;
        uint64_t reading0 = 0;
        auto t0 = std::chrono::steady_clock::now();
        QTimer::singleShot(3000, [&] {
            cpu0 = CpuSeconds();
            worker0 = ThreadCpuSeconds("tessaly-cat");
            t0 = std::chrono::steady_clock::now();
            reading0 = dlg.RigLink()->State().nReading;
            roundTrips.clear();
            sampler.start();
        });
        QTimer::singleShot(3000 + seconds * 1000, [&] {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double cpu = CpuSeconds() - cpu0;
            const double worker = ThreadCpuSeconds("tessaly-cat") - worker0;
            std::printf("%s: CPU %.3f %% of one core over %.0f s", rig ? "rig link" : "no rig link",
                        100.0 * cpu / wall, wall);
            if (rig) {
                const uint64_t answered = dlg.RigLink()->State().nReading - reading0;
                std::sort(roundTrips.begin(), roundTrips.end());
                const auto at = [&](double q) {
                    return roundTrips.empty()
                               ? 0
                               : roundTrips[static_cast<std::size_t>(
                                     q * static_cast<double>(roundTrips.size() - 1))];
                };
                std::printf(
                    ", %.2f polls/s answered, round trip per poll median %.2f ms, p99 %.2f ms, "
                    "max %.2f ms (%zu sampled)",
                    static_cast<double>(answered) / wall, at(0.5) / 1000.0, at(0.99) / 1000.0,
                    roundTrips.empty() ? 0.0 : roundTrips.back() / 1000.0, roundTrips.size());
                // The worker's own share: what the link costs on that side, apart from the
                // run-to-run spread of the rest of the program.
                std::printf("; CAT worker %.3f %% of one core, %.3f ms a poll",
                            100.0 * worker / wall,
                            answered > 0 ? 1000.0 * worker / static_cast<double>(answered) : 0.0);
            }
            std::printf("\n");
            std::fflush(stdout);
            sampler.stop();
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
