// Hamlib's dummy rig served by a rigctld of the test's own on a loopback port, and its PTT read
// back with rigctl, the way an operator would look at it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

/// Whether rigctld and rigctl are installed (package libhamlib-utils).
bool HaveRigctld();

/// A loopback TCP port nothing listens on at the moment of asking.
int FreeLoopbackPort();

/// A plain (blocking) TCP connection to this loopback port, or -1.
int ConnectLoopback(int port);

/// A TCP socket listening on a free loopback port, which goes to `port`; -1 when none could be
/// made.
int ListenOnLoopback(int& port);

/// Runs a program (searched in PATH) with arguments, returns its standard output; nothing when
/// it cannot be started or does not exit with 0.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv);

/// `rigctld -m 1 -P RIG` on 127.0.0.1 at a free port, started by the constructor and killed by
/// the destructor; `options` are added to its command line (say {"-o"} for its VFO mode).
class CRigctld {
  public:
    explicit CRigctld(std::vector<std::string> options = {});
    ~CRigctld();
    CRigctld(const CRigctld&) = delete;
    CRigctld& operator=(const CRigctld&) = delete;

    bool Running() const { return m_pid > 0; }
    int Port() const { return m_nPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

    /// The rig's PTT as `rigctl -m 2 -r 127.0.0.1:PORT t` prints it; nothing when no answer.
    std::optional<int> Ptt() const;

    /// `rigctl -m 2 -r 127.0.0.1:PORT <args>` (say "M CW 500" as {"M", "CW", "500"}): its
    /// output, or nothing when it failed.
    std::optional<std::string> Rigctl(const std::vector<std::string>& args) const;

    /// Waits up to ms for Ptt() to read `value`; true when it did.
    bool WaitPtt(int value, int ms = 5000) const;

    void Kill();     ///< SIGKILL and reap: the server is gone
    void Restart();  ///< a new server on the same port
    void Suspend();  ///< SIGSTOP: the server holds its connections but answers nothing
    void Resume();   ///< SIGCONT

  private:
    bool StartOn(int port);

    std::vector<std::string> m_options;
    pid_t m_pid = -1;
    int m_nPort = 0;
};

}  // namespace tessaly::test
