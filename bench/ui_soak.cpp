// bench_ui_soak: hours of audio through the engine with the display attached, faster than real
// time, for bench/soak.sh.
//
//   bench_ui_soak AUDIO_SECONDS [SPEED]
//       Starts the main dialog (offscreen, settings in $HOME) on a simulated sound card running
//       SPEED times real time (default 64), switches "On" and changes a setting at random every
//       few seconds of audio: the display kind, the notcher, AFC, the shift mode, mute, the
//       input or output side of the display, averaging, the log scale, the window, now and then
//       "On/Off" or, with the cards off, closing the display window (the dialog makes a new
//       one). Every hour of audio the program is suspended: the card's clocks stand still for a
//       moment and the engine's clock jumps 20 s, as after a closed lid; the engine must come
//       back by itself, with "On" still on. Prints the resident size, the thread count, the
//       open descriptors and the buffers at the start and at the end, each once with the cards
//       on and once after switching off (every buffer is then back in its pool or held by a
//       display feed's open windows), after the first hour and at half time; the growth of the
//       resident size over the second half tells whether it is flat. What the simulated card
//       plays is thrown away as it comes, or the card's recording of it would grow by 16 kB a
//       second of audio.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "display/Graph.h"
#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/KelvoDlgTestAccess.h"
#include "ui/KelvoDlg.h"

namespace tessaly {
namespace {

using test::ControlsOf;

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(status, line))
        if (line.rfind(k, 0) == 0) return std::atol(line.c_str() + k.size());
    return -1;
}

long OpenDescriptors() {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// The engine's clock: the steady clock plus the suspends made so far.
std::atomic<int64_t> g_nSuspendedMs{0};
int64_t SoakClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           g_nSuspendedMs.load();
}
constexpr int64_t kSuspendMs = 20000;

// Resident size in MB, as the report prints it.
double Report(const char* when, double audioSeconds) {
    CBuffpool& pool = *g_pBuffPool;
    const double rss = StatusKb("VmRSS:") / 1024.0;
    std::printf(
        "%-22s audio %8.0f s  RSS %6.1f MB  threads %3ld  fds %3ld  free small %2zu/%d  free big "
        "%2zu/%d\n",
        when, audioSeconds, rss, StatusKb("Threads:"), OpenDescriptors(), pool.q_Pool.size(),
        kSmallBuffers, pool.q_PoolBig.size(), kBigBuffers);
    std::fflush(stdout);
    return rss;
}

// Growth of the resident size over the second half above which it is not called flat.
constexpr double kFlatMb = 4.0;

// Runs the event loop for ms of real time.
void RunFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Two tones and a little noise, ten seconds long, fed again whenever the card has used it up.
std::vector<int16_t> Signal() {
    std::vector<int16_t> s(8000 * 10);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 8000.0;
        s[i] = static_cast<int16_t>(4000.0 * std::sin(2 * M_PI * 700 * t) +
                                    2000.0 * std::sin(2 * M_PI * 1850 * t) + noise(rng));
    }
    return s;
}

int RunProgram(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s AUDIO_SECONDS [SPEED]\n", argv[0]);
        return 2;
    }
    const double total = std::atof(argv[1]);
    const double speed = argc > 2 ? std::atof(argv[2]) : 64.0;
    CSimWaveDriver driver{SimWaveOptions{.dSpeed = speed}};
    const std::vector<int16_t> signal = Signal();
    Speaker::Ptr engine = Speaker::Create(driver);
    engine->SetClock(&SoakClock);
    {
        QApplication app(argc, argv);
        // Messages are counted and printed at the end, not shown: nobody is there to answer.
        CMessageRecorder messages;
        CKelvoDlg dlg;
        dlg.SetSettingsRoot((QDir::homePath() + "/settings").toStdString());
        if (!dlg.OnInitDialog()) return 1;
        dlg.show();
        auto on = [&](bool want) {
            if (ControlsOf(dlg).m_check1044->isChecked() != want)
                ControlsOf(dlg).m_check1044->click();
        };
        const auto start = std::chrono::steady_clock::now();
        auto audio = [&] {
            return speed *
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        driver.FeedInput(signal);
        on(true);
        RunFor(2000);
        Report("start, on", audio());
        on(false);
        RunFor(500);
        Report("start, off", audio());
        on(true);

        std::mt19937 rng(20261215);
        int changes = 0;
        int suspends = 0;
        double halfRss = 0.0;
        bool firstHour = false;
        while (audio() < total) {
            if (halfRss == 0.0 && audio() >= total / 2) halfRss = Report("half, on", audio());
            if (audio() >= 3600.0 * (suspends + 1)) {
                // A suspend: the card stands still a moment, the clock jumps.
                driver.HoldClocks(true);
                RunFor(300);
                g_nSuspendedMs += kSuspendMs;
                driver.HoldClocks(false);
                ++suspends;
                RunFor(static_cast<int>(3000 / speed) + 200);
                if (!firstHour) {
                    firstHour = true;
                    Report("first hour, on", audio());
                }
            }
            if (driver.InputPending() < signal.size() / 2) driver.FeedInput(signal);
            driver.TakeOutput();
            switch (rng() % 12) {
                case 0: {
                    const int kind = static_cast<int>(rng() % 3);
                    ControlsOf(dlg).m_combo1113->setCurrentIndex(kind);
                    emit ControlsOf(dlg).m_combo1113->activated(kind);
                    break;
                }
                case 1:
                    engine->ChangeReceiveOptions(
                        [](ReceiveSettings& o) { o.bNotcher = !o.bNotcher; });
                    break;
                case 2:
                    engine->ChangeReceiveOptions([](ReceiveSettings& o) { o.bAfc = !o.bAfc; });
                    break;
                case 3:
                    engine->SetShiftMode(static_cast<int>(rng() % 3));
                    break;
                case 4:
                    engine->ChangeReceiveOptions([](ReceiveSettings& o) { o.bMute = !o.bMute; });
                    break;
                case 5:
                    engine->ChangeReceiveOptions(
                        [](ReceiveSettings& o) { o.bShowInput = !o.bShowInput; });
                    break;
                case 6: {
                    SetupValues v = engine->GetSetupValues();
                    v.nAvgSamples = 1 + static_cast<int>(rng() % 9);
                    engine->SetSetupValues(v);
                } break;
                case 7:
                    engine->ChangeReceiveOptions([](ReceiveSettings& o) { o.bLog = !o.bLog; });
                    break;
                case 8: {
                    SetupValues v = engine->GetSetupValues();
                    v.nWindow = static_cast<int>(rng() % 4);
                    engine->SetSetupValues(v);
                } break;
                case 9:
                    if (rng() % 8 == 0) {
                        on(false);
                        on(true);
                    }
                    break;
                case 10:
                    // The display window closed, with the cards off: the dialog makes a new one.
                    // With them on, at this speed blocks come faster than a window is replaced
                    // and the big buffers would run out.
                    if (dlg.m_pGraph != nullptr) {
                        on(false);
                        dlg.m_pGraph->close();
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                        on(true);
                    }
                    break;
                default:
                    engine->RequestSnapshot();
                    break;
            }
            ++changes;
            // A change every two to six seconds of audio.
            RunFor(static_cast<int>((2000 + rng() % 4000) / speed) + 1);
        }
        const double endRss = Report("end, on", audio());
        std::printf("suspends %d, come back from %llu, sound %s at the end\n", suspends,
                    static_cast<unsigned long long>(engine->Pauses()),
                    ControlsOf(dlg).m_check1044->isChecked() ? "on" : "OFF");
        if (halfRss > 0.0) {
            const double growth = endRss - halfRss;
            std::printf("RSS %s: %+.1f MB over the second half (flat: under %.0f MB)\n",
                        growth < kFlatMb ? "flat" : "GROWS", growth, kFlatMb);
        }
        on(false);
        RunFor(500);
        Report("end, off", audio());
        std::printf("%d setting changes; CPU %.0f s\n", changes, [] {
            rusage ru{};
            getrusage(RUSAGE_SELF, &ru);
            return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec);
        }());
        for (const std::string& text : messages.Texts()) std::printf("message: %s\n", text.c_str());
        dlg.OnClose();
    }
    engine.reset();
    return 0;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
