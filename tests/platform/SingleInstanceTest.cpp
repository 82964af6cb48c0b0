#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "platform/system/SingleInstance.h"
#include "support/SystemLacks.h"

namespace tessaly {
namespace {

// Environment variables that turn this test program into a second copy for the tests below.
constexpr char kChildDirVar[] = "TESSALY_INSTANCE_CHILD_DIR";
constexpr char kChildCrashVar[] = "TESSALY_INSTANCE_CHILD_CRASH";
constexpr int kChildSecondary = 3;
constexpr int kChildPrimary = 4;

// Runs this test program again as the child below, in directory dir; returns its exit code
// while the caller's event loop keeps running.
int RunChild(const QString& dir, bool crash) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildDirVar, dir);
    if (crash) env.insert(kChildCrashVar, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_filter=SingleInstanceChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
    if (!child.waitForStarted(10000)) return -1;
    // Let the parent's socket server answer while the child talks to it.
    for (int i = 0; i < 600 && child.state() != QProcess::NotRunning; ++i) {
        QCoreApplication::processEvents();
        child.waitForFinished(50);
    }
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return -2;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -3;
}

// The child: one start of the program in the directory the parent gave. With the crash variable
// it takes the lock and dies without releasing anything, as a crashed copy would.
TEST(SingleInstanceChild, DISABLED_Run) {
    const char* dir = std::getenv(kChildDirVar);
    ASSERT_NE(dir, nullptr) << "only run as a child of the tests below";
    CSingleInstance instance("tessaly", QString::fromLocal8Bit(dir));
    const bool primary = instance.Acquire();
    if (primary && std::getenv(kChildCrashVar) != nullptr) std::_Exit(kChildPrimary);
    std::_Exit(primary ? kChildPrimary : kChildSecondary);
}

TEST(SingleInstance, SecondCopyInAnotherProcessRaisesTheFirstAndEnds) {
    if (const std::string why = test::LacksCloneWithPidfd(); !why.empty()) GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CSingleInstance first("tessaly", dir.path());
    QSignalSpy raised(&first, &CSingleInstance::RaiseRequested);
    ASSERT_TRUE(first.Acquire());

    EXPECT_EQ(RunChild(dir.path(), false), kChildSecondary);
    EXPECT_TRUE(raised.count() == 1 || raised.wait(2000));
    EXPECT_EQ(raised.count(), 1);

    // A third start is treated the same way.
    EXPECT_EQ(RunChild(dir.path(), false), kChildSecondary);
    EXPECT_TRUE(raised.count() == 2 || raised.wait(2000));
}

TEST(SingleInstance, LockLeftByACrashedCopyDoesNotBlockTheNextStart) {
    if (const std::string why = test::LacksCloneWithPidfd(); !why.empty()) GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(RunChild(dir.path(), true), kChildPrimary);
    ASSERT_TRUE(QFile::exists(dir.filePath("tessaly.lock")));
    ASSERT_TRUE(QFile::exists(dir.filePath("tessaly.socket")));

    CSingleInstance next("tessaly", dir.path());
    EXPECT_TRUE(next.Acquire());

    // The next start listens again on the socket the crashed copy left behind.
    QSignalSpy raised(&next, &CSingleInstance::RaiseRequested);
    EXPECT_EQ(RunChild(dir.path(), false), kChildSecondary);
    EXPECT_TRUE(raised.count() == 1 || raised.wait(2000));
}

TEST(SingleInstance, TwoInstancesInOneProcessAndReleaseOnDestruction) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        CSingleInstance first("tessaly", dir.path());
        ASSERT_TRUE(first.Acquire());
        EXPECT_TRUE(first.IsPrimary());
        // The second copy's SignalRunningCopy blocks this thread, so the first copy's server
        // answers only afterwards: the request waits in the socket.
        QSignalSpy raised(&first, &CSingleInstance::RaiseRequested);
        CSingleInstance second("tessaly", dir.path());
        EXPECT_FALSE(second.Acquire());
        EXPECT_FALSE(second.IsPrimary());
        EXPECT_TRUE(raised.wait(2000));
        EXPECT_EQ(raised.count(), 1);
    }
    // The first copy ended normally: the next start is the running copy again.
    CSingleInstance again("tessaly", dir.path());
    EXPECT_TRUE(again.Acquire());
    EXPECT_TRUE(QFile::exists(dir.filePath("tessaly.lock")));
}

TEST(SingleInstance, UnusableDirectoryStillLetsTheProgramStart) {
    CSingleInstance instance("tessaly", "/proc/no-such-directory");
    EXPECT_TRUE(instance.Acquire());
}

}  // namespace
}  // namespace tessaly
