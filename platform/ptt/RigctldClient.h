// A rig behind a rigctld, spoken to in rigctld's own line protocol on a plain TCP connection:
// one write per round of questions and one buffered read per answer. Hamlib's network backend
// reads an answer a byte at a time, a select and a read for each, which made every poll of the
// rig link cost a quarter of a millisecond of processor time; the CAT link uses this client for
// a rigctld instead, for PTT and the rig's state alike, so both share its one connection.
//
// Owned and used by the CAT link's worker thread only (CatPtt.cpp). Every call returns RIG_OK
// or a Hamlib error code: rigctld answers with Hamlib's own codes ("RPRT -n"), and a timeout, a
// closed connection or a reply that is no answer map onto the nearest of them. Anything but a
// clean answer closes the connection, so that a late answer can never be read as the next one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/ptt/RigState.h"

namespace tessaly {

/// host and port of "host:port", "[v6]:port" or a bare host (rigctld's own port then).
std::pair<std::string, std::string> SplitHostPort(const std::string& text);

/// A non-blocking TCP connection to `where`, or -1 with errno set, within `timeout`.
int ConnectPlain(const std::string& where, std::chrono::milliseconds timeout);

class CRigctldClient {
  public:
    CRigctldClient() = default;
    ~CRigctldClient();
    CRigctldClient(const CRigctldClient&) = delete;
    CRigctldClient& operator=(const CRigctldClient&) = delete;

    /// Connects and asks whether this rigctld wants a VFO named in each command (its -o
    /// mode). Empty, or why it could not.
    std::string Open(const std::string& where);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    int SetPtt(bool on);
    int GetPtt(bool& on);
    /// Frequency and mode with passband asked in one write, and in a CW mode the CW pitch
    /// (a rig without the level leaves it 0). Fills the reading's values.
    int AskState(RigState& state);

  private:
    int Send(const std::string& commands);
    /// Reads one command's answer: `values` lines, or one "RPRT n" line.
    int ReadAnswer(std::size_t values, std::vector<std::string>& out);
    int ReadLine(std::string& line, std::chrono::steady_clock::time_point until);
    /// The command with the VFO argument a rigctld in -o mode expects.
    std::string Command(const char* name, const char* args = "") const;
    int Fail(int code);

    int m_fd = -1;
    bool m_bVfoArgument = false;
    std::string m_received;  // read beyond the last whole line
};

}  // namespace tessaly
