// The fixture of the view painting tests: the views' colours, a pixel finder through the views'
// own logical-to-pixel mapping, and a display window without a display thread whose records
// come straight through UpdateData and whose paints are run by hand.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "display/DisplaySettings.h"
#include "display/Graph.h"
#include "display/PaintDc.h"
#include "platform/access/Contrast.h"

namespace tessaly::viewpaint {

constexpr QRgb kTrace = qRgb(0, 255, 0);
constexpr QRgb kGrid1k = qRgb(255, 0, 128);
constexpr QRgb kGrid500 = qRgb(255, 175, 0);
constexpr QRgb kLevel = qRgb(0, 175, 128);
constexpr QRgb kMarker = qRgb(255, 255, 0);
constexpr QRgb kText = qRgb(200, 255, 128);
constexpr QRgb kLabelBack = qRgb(100, 100, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kBand = qRgb(128, 175, 128);
constexpr QRgb kRulerBase = qRgb(0, 0, 4);

// The pixel a view's logical point falls on.
inline QPoint Pixel(int wx, int wy, QSize client, double x, double y) {
    const QPointF p = CPaintDc::LogicalMapping(wx, wy, client).map(QPointF(x, y));
    return QPoint(qRound(p.x()), qRound(p.y()));
}

inline QRgb At(const QImage& image, QPoint p) { return image.pixel(p) | 0xFF000000U; }

// True when a pixel of the colour lies within one pixel of p.
inline bool Near(const QImage& image, QPoint p, QRgb colour) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && At(image, q) == colour) return true;
        }
    }
    return false;
}

inline int CountColour(const QImage& image, QRgb colour, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += At(image, {x, y}) == colour;
    }
    return n;
}

class ViewPaint : public ::testing::Test {
  protected:
    void SetUp() override {
        graph.resize(client);
        graph.SetSettings(&settings);
        graph.SetAfcFreqHook([this](int bin, int other) { clicks.push_back({bin, other}); });
    }
    void Update(const std::vector<double>& values, int kind, int log) {
        graph.UpdateData(values.data(), int(values.size()), kind, log);
    }
    // Runs every paint asked for, including one a view asks for while painting.
    void Paint() {
        for (int i = 0; i < 3 && graph.PaintWanted(); ++i) graph.PaintPending();
    }
    void Click(Qt::MouseButton button, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), button, button,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&graph, &press);
    }
    const QImage& Image() const { return graph.Canvas(); }

    QSize client{1000, 440};
    CFixedDisplaySettings settings;
    CDisplayHistory history;  // fresh for every test: each starts as a run does
    CGraph graph{history, nullptr};
    std::vector<std::pair<int, int>> clicks;
};

}  // namespace tessaly::viewpaint
