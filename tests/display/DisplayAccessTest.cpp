// The display window for screen readers and the keyboard: its state in words (the view, the
// peak with its level, the filter's settings, the filter response's edges), its accessible
// description, and the frequency cursor the keys move, which Enter turns into a band-stop pick
// as a click does. No display thread: records come straight through UpdateData.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <vector>

#include "display/Graph.h"
#include "platform/access/Contrast.h"

namespace tessaly {
namespace {

constexpr double kBinHz = 8000.0 / 4096.0;

}  // namespace
}  // namespace tessaly

// Texts in the failure messages as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tessaly {
namespace {

class DisplayAccess : public ::testing::Test {
  protected:
    DisplayAccess() : graph(history, nullptr) {
        // One pixel per bin of the spectrum: a pixel's frequency is exact.
        graph.resize(kDisplayValues, 300);
        graph.SetFilterDescriber([] { return QStringLiteral("pass 300 to 2700 Hz; stop off"); });
        graph.SetAfcFreqHook([this](int bin, int) { picked.push_back(bin); });
    }

    // A logarithmic spectrum with a peak at the frequency and level given, -20 dB elsewhere.
    void Spectrum(double hz, double db, int kind = kKindSpectrum) {
        std::vector<double> values(kDisplayValues, -20.0);
        values[static_cast<std::size_t>(std::lround(hz / kBinHz))] = db;
        graph.UpdateData(values.data(), kDisplayValues, kind, 1);
        graph.PaintPending();
    }

    CDisplayHistory history;
    CGraph graph;
    std::vector<int> picked;
};

TEST_F(DisplayAccess, TheSummaryNamesTheViewThePeakAndTheFilter) {
    EXPECT_EQ(graph.AccessibleSummary(), "Display: nothing shown yet");
    Spectrum(1000.0, -12.0);
    EXPECT_EQ(graph.AccessibleSummary(),
              "Spectrum: peak 1000 Hz, -12 dB; pass 300 to 2700 Hz; stop off");
    Spectrum(2500.0, 30.0, kKindWaterfall);
    EXPECT_EQ(graph.AccessibleSummary(),
              "Waterfall: peak 2500 Hz, 30 dB; pass 300 to 2700 Hz; stop off");

    // A linear record's level in the dB of the logarithmic view: 20 log10(magnitude + 0.01).
    std::vector<double> linear(kDisplayValues, 0.0);
    linear[512] = 0.99;
    graph.UpdateData(linear.data(), kDisplayValues, kKindSpectrum, 0);
    EXPECT_EQ(graph.AccessibleSummary(),
              "Spectrum: peak 1000 Hz, 0 dB; pass 300 to 2700 Hz; stop off");

    // The filter response: where it comes within 6 dB of its top (512 points, 7.8125 Hz each).
    std::vector<double> response(512, -60.0);
    for (int i = 40; i <= 345; ++i) response[static_cast<std::size_t>(i)] = 0.0;
    response[41] = -5.0;
    graph.UpdateData(response.data(), 512, kKindFilterShape, 0);
    EXPECT_EQ(graph.AccessibleSummary(),
              "Filter response: edges 313 and 2695 Hz; pass 300 to 2700 Hz; stop off");
}

TEST_F(DisplayAccess, TheDescriptionFollowsTheSummaryWhenRefreshed) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&graph);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    Spectrum(1000.0, -12.0);
    // Taken afresh by the window's once-a-second refresh, not at every spectrum.
    EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty());
    graph.RefreshAccessibleDescription();
    EXPECT_EQ(iface->text(QAccessible::Description), graph.AccessibleSummary());
    EXPECT_EQ(iface->text(QAccessible::Name), "Kernel");
}

TEST_F(DisplayAccess, KeysMoveTheCursorAndSpeakWhereItStands) {
    Spectrum(1000.0, -12.0);
    EXPECT_EQ(graph.CursorHz(), -1);
    struct Step {
        Qt::Key key;
        int nHz;
        const char* pszSpoken;
    };
    const Step steps[] = {
        {Qt::Key_Right, 1000, "cursor 1000 Hz, -12 dB"},  // starts at the peak
        {Qt::Key_Right, 1010, "cursor 1010 Hz, below -20 dB"},
        {Qt::Key_Left, 1000, "cursor 1000 Hz, -12 dB"},
        {Qt::Key_PageUp, 1100, "cursor 1100 Hz, below -20 dB"},
        {Qt::Key_PageDown, 1000, "cursor 1000 Hz, -12 dB"},
        {Qt::Key_End, 4000, "cursor 4000 Hz, below -20 dB"},
        {Qt::Key_Up, 4000, "cursor 4000 Hz, below -20 dB"},  // held at the end
        {Qt::Key_Home, 0, "cursor 0 Hz, below -20 dB"},
        {Qt::Key_Down, 0, "cursor 0 Hz, below -20 dB"},
    };
    for (const Step& s : steps) {
        QTest::keyClick(&graph, s.key);
        EXPECT_EQ(graph.CursorHz(), s.nHz) << s.pszSpoken;
        EXPECT_EQ(graph.LastAnnouncement(), s.pszSpoken);
    }
    QTest::keyClick(&graph, Qt::Key_Escape);
    EXPECT_EQ(graph.CursorHz(), -1);
    EXPECT_EQ(graph.LastAnnouncement(), "cursor off");
}

TEST_F(DisplayAccess, EnterPicksTheBandStopAtTheCursorAsAClickDoes) {
    Spectrum(1000.0, -12.0);
    QTest::keyClick(&graph, Qt::Key_Return);  // no cursor yet: nothing
    graph.PaintPending();
    EXPECT_TRUE(picked.empty());
    QTest::keyClick(&graph, Qt::Key_Right);
    QTest::keyClick(&graph, Qt::Key_PageUp);
    QTest::keyClick(&graph, Qt::Key_Return);
    EXPECT_EQ(graph.LastAnnouncement(), "band-stop to 1100 Hz");
    graph.PaintPending();
    ASSERT_EQ(picked.size(), 1U);
    EXPECT_NEAR(picked[0] * kBinHz, 1100.0, kBinHz);

    // The filter response takes no clicks: Enter says where the band-stop is set instead.
    std::vector<double> response(512, 0.0);
    graph.UpdateData(response.data(), 512, kKindFilterShape, 0);
    graph.PaintPending();
    QTest::keyClick(&graph, Qt::Key_Enter);
    graph.PaintPending();
    EXPECT_EQ(picked.size(), 1U);
    EXPECT_EQ(graph.LastAnnouncement(), "The band-stop is set on the spectrum or the waterfall");
}

TEST(DisplayContrast, UnderHighContrastTheLabelsAreWhiteOnBlack) {
    // The peak readout and the kHz labels: light green on blue as the views define them, which
    // reads at 3.8:1; white on black under the high-contrast palette (which the program puts on
    // before it makes its windows).
    auto labelPixels = [](const QImage& image, QRgb colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) | 0xFF000000U) == colour;
        }
        return n;
    };
    auto paint = [](CGraph& graph) {
        graph.resize(1000, 300);
        std::vector<double> values(kDisplayValues, -20.0);
        values[512] = -12.0;
        graph.UpdateData(values.data(), kDisplayValues, kKindSpectrum, 1);
        graph.PaintPending();
    };
    CDisplayHistory history;
    {
        CGraph graph(history, nullptr);
        paint(graph);
        EXPECT_GT(labelPixels(graph.Canvas(), qRgb(100, 100, 255)), 100);
    }
    SetHighContrast(true);
    {
        CGraph graph(history, nullptr);
        paint(graph);
        EXPECT_EQ(labelPixels(graph.Canvas(), qRgb(100, 100, 255)), 0);
        EXPECT_EQ(labelPixels(graph.Canvas(), qRgb(200, 255, 128)), 0);
        EXPECT_GT(labelPixels(graph.Canvas(), qRgb(255, 255, 255)), 50);
    }
    SetHighContrast(false);
    EXPECT_FALSE(HighContrastOn());
}

}  // namespace
}  // namespace tessaly
