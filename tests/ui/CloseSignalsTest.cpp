// SIGTERM, SIGINT and SIGHUP become one orderly close on the user-interface thread.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>

#include "ui/CloseSignals.h"

namespace tessaly {

TEST(CloseSignals, ASignalRunsTheCloseOnTheEventLoopAndASignalBeforeAHandlerWaits) {
    // Signals ignored by whoever started the tests would stay ignored.
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    CCloseSignals& closeSignals = CCloseSignals::Instance();
    int closes = 0;
    // A signal that arrives before the window exists is kept until a handler is set, and the
    // handler then runs from the event loop, not inside SetHandler.
    closeSignals.SetHandler(nullptr);
    raise(SIGHUP);
    QTRY_VERIFY(closeSignals.Received());
    closeSignals.SetHandler([&] { ++closes; });
    EXPECT_EQ(closes, 0);
    QTRY_COMPARE(closes, 1);

    raise(SIGTERM);
    QTRY_COMPARE(closes, 2);
    closeSignals.SetHandler(nullptr);
}

}  // namespace tessaly
