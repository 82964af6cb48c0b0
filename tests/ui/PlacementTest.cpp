// Where the windows stand: at the first start inside the work area, the main dialog below the
// display window and not over it; after a restart both where they were, the display at its size;
// a display window that replaces a closed one takes its place.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "display/Graph.h"
#include "support/DialogFixture.h"

namespace tessaly {
namespace {

using test::CDialogFixture;
using test::WaitFor;

class Placement : public CDialogFixture {};

TEST_F(Placement, FirstStartFitsTheWorkAreaWithTheDialogBelowTheDisplay) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    const QRect display = m_dlg->m_pGraph->geometry();
    const QRect dialog(m_dlg->pos(), m_dlg->size());  // before a window manager frames it
    EXPECT_TRUE(area.contains(display)) << display.x() << "," << display.y();
    EXPECT_GT(display.top(), area.top()) << "room for the title bar";
    EXPECT_TRUE(area.contains(dialog)) << dialog.x() << "," << dialog.y();
    EXPECT_GT(dialog.top(), display.bottom());
    EXPECT_FALSE(dialog.intersects(display));
    EXPECT_GE(display.width(), area.width() * 9 / 10);
}

TEST_F(Placement, BothWindowsKeepTheirPlaceAndTheDisplayItsSize) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect display(area.left() + 40, area.top() + 60, area.width() / 2, area.height() / 3);
    m_dlg->m_pGraph->setGeometry(display);
    m_dlg->show();
    m_dlg->move(area.left() + 20, area.bottom() - m_dlg->height() - 20);
    const QPoint dialogAt = m_dlg->pos();
    Stop();
    Start();
    ASSERT_NE(m_dlg->m_pGraph, nullptr);
    EXPECT_EQ(m_dlg->m_pGraph->geometry(), display);
    EXPECT_EQ(m_dlg->pos(), dialogAt);

    // A closed display window comes back in the same place.
    CGraph* closed = m_dlg->m_pGraph;
    closed->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_pGraph != nullptr && m_dlg->m_pGraph != closed; }));
    EXPECT_EQ(m_dlg->m_pGraph->geometry(), display);
}

}  // namespace
}  // namespace tessaly
