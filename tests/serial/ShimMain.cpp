// Test main for the serial tests: they need the modem-line shim preloaded, so a run started
// without it (by hand, or by the test runner) re-executes itself once with LD_PRELOAD set.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (dlsym(RTLD_DEFAULT, "tessaly_modem_shim_attach") == nullptr) {
        if (std::getenv("TESSALY_SHIM_REEXEC") != nullptr) {
            std::fprintf(stderr, "the modem-line shim %s did not load\n", TESSALY_MODEM_SHIM);
            return 2;
        }
        std::string preload = TESSALY_MODEM_SHIM;
        if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
        std::string asan = "verify_asan_link_order=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv("TESSALY_SHIM_REEXEC", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 2;
    }
    // The transmit tests run the main dialog: a Qt application on the offscreen platform, with
    // settings in a directory of this run.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    if (config.isValid()) qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
