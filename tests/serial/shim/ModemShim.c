/* Modem-line emulation for serial tests, loaded with LD_PRELOAD.
 *
 * Pseudo-terminals answer every modem-control ioctl with ENOTTY, so on its own a pty cannot
 * stand in for a serial port's DTR and RTS. This shim intercepts ioctl() and, for the ttys a
 * test attaches (recognised by device number, so any path or descriptor leading to them
 * counts), keeps DTR and RTS the way a UART driver would: TIOCMGET, TIOCMSET, TIOCMBIS and
 * TIOCMBIC act on the emulated lines. Every change is appended to a log file as
 * "<index> DTR=<0|1> RTS=<0|1>", written with plain write() so that a change made from a signal
 * handler, or by a process that dies right after, is still recorded. Everything else passes
 * through to the real ioctl untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define kMaxTtys 4

static dev_t g_rdev[kMaxTtys];
static int g_lines[kMaxTtys];
static int g_count;
static int g_logFd = -1;

typedef int (*IoctlFn)(int, unsigned long, ...);

static int RealIoctl(int fd, unsigned long request, void* arg) {
    static IoctlFn real;
    if (real == NULL) real = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

/* Index of the emulated tty that fd refers to, or -1. */
static int EmulatedIndex(int fd) {
    struct stat st;
    if (g_count == 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    for (int i = 0; i < g_count; ++i) {
        if (st.st_rdev == g_rdev[i]) return i;
    }
    return -1;
}

static void LogLines(int index) {
    if (g_logFd < 0) return;
    const int lines = g_lines[index];
    char text[] = "0 DTR=0 RTS=0\n";
    text[0] = (char)('0' + index);
    text[6] = (lines & TIOCM_DTR) ? '1' : '0';
    text[12] = (lines & TIOCM_RTS) ? '1' : '0';
    ssize_t ignored = write(g_logFd, text, sizeof text - 1);
    (void)ignored;
}

/* Emulates the tty at path from now on; its lines start dropped. Returns its index or -1. */
int tessaly_modem_shim_attach(const char* path) {
    struct stat st;
    if (g_count == kMaxTtys || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    g_rdev[g_count] = st.st_rdev;
    g_lines[g_count] = 0;
    return g_count++;
}

/* Appends every later change of any emulated tty to the file at path. */
int tessaly_modem_shim_log(const char* path) {
    if (g_logFd >= 0) close(g_logFd);
    g_logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return g_logFd >= 0 ? 0 : -1;
}

/* Current lines of an emulated tty (TIOCM_DTR | TIOCM_RTS bits). */
int tessaly_modem_shim_lines(int index) {
    return index >= 0 && index < g_count ? g_lines[index] : -1;
}

/* Forgets every emulated tty and stops logging. */
void tessaly_modem_shim_reset(void) {
    g_count = 0;
    if (g_logFd >= 0) close(g_logFd);
    g_logFd = -1;
}

/* For trying a whole program by hand: TESSALY_MODEM_SHIM_TTY names a tty to emulate from the
 * start and TESSALY_MODEM_SHIM_LOG the file its changes are appended to. */
__attribute__((constructor)) static void AttachFromEnvironment(void) {
    const char* tty = getenv("TESSALY_MODEM_SHIM_TTY");
    const char* log = getenv("TESSALY_MODEM_SHIM_LOG");
    if (tty != NULL) tessaly_modem_shim_attach(tty);
    if (log != NULL) tessaly_modem_shim_log(log);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) {
        return RealIoctl(fd, request, arg);
    }
    const int index = EmulatedIndex(fd);
    if (index < 0) return RealIoctl(fd, request, arg);
    int* bits = (int*)arg;
    const int mask = TIOCM_DTR | TIOCM_RTS;
    const int before = g_lines[index];
    switch (request) {
        case TIOCMGET:
            *bits = g_lines[index];
            return 0;
        case TIOCMSET:
            g_lines[index] = *bits & mask;
            break;
        case TIOCMBIS:
            g_lines[index] |= *bits & mask;
            break;
        default:
            g_lines[index] &= ~(*bits & mask);
            break;
    }
    if (g_lines[index] != before) LogLines(index);
    return 0;
}
