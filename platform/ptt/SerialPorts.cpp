/*
 * Finds serial ports by walking sysfs and the device directory and ties them to COM numbers by
 * stable id. CComPorts loads the remembered ids when constructed; Scan matches them against what
 * ListSerialPorts finds, gives new ports a number and saves if anything changed. m_assigned
 * remembers ports that are unplugged, while m_present is rebuilt at each Scan. PortOf and Describe
 * read m_present, so they know no port until a Scan has run.
 */
#include "platform/ptt/SerialPorts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <sstream>
#include <system_error>

#include "platform/system/AtomicFile.h"

namespace tessaly {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxSmallFile = 64 * 1024;

// The number after a kernel name's prefix ("ttyUSB12" with "ttyUSB" gives 12), or -1.
int KernelNumber(const std::string& name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    int value = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // The digits must reach the end of the name: "ttySAC0" starts with "ttyS" but leaves "AC0",
    // which is no number.
    if (ec != std::errc() || ptr != last || value < 0) return -1;
    return value;
}

// A UART that the serial driver found at its address reports a port type other than 0
// (PORT_UNKNOWN); the driver registers absent ones too, with type 0.
bool UartAnswers(const fs::path& sysEntry) {
    std::string text;
    if (!ReadSmallFile(sysEntry / "type", 64, text)) return false;
    int type = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
    // Text after the digits is accepted, since sysfs ends its values with a newline.
    return ec == std::errc() && type != 0;
}

// The link in dir (a udev by-id or by-path directory) that leads to the kernel name, if any.
std::optional<std::string> LinkTo(const fs::path& dir, const std::string& kernelName) {
    std::error_code ec;
    std::vector<std::string> names;
    // A missing directory sets ec at once, so the loop does not run and the answer is nothing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        // The link's target is relative, such as "../../ttyUSB0", so its last component is
        // compared.
        if (!ec && target.filename() == kernelName) names.push_back(it->path().filename());
    }
    if (names.empty()) return std::nullopt;
    // Directory order is not specified. Where several links lead to one device, sorting makes the
    // same one win each time, and with it the same stable id.
    std::sort(names.begin(), names.end());
    return names.front();
}

bool Exists(const fs::path& p) {
    // With an error code the check does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SerialRoots& roots) {
    struct Found {
        SerialPortInfo info;
        int nNumber;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(roots.sysClassTty, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename();
        SerialPortInfo info;
        info.strKernelName = name;
        int number = KernelNumber(name, "ttyS");
        if (number >= 0) {
            if (!UartAnswers(it->path())) continue;
            info.bBuiltIn = true;
        } else if ((number = KernelNumber(name, "ttyUSB")) < 0 &&
                   (number = KernelNumber(name, "ttyACM")) < 0) {
            continue;
        }
        const fs::path node = roots.dev / name;
        if (!Exists(node)) continue;
        info.devicePath = node;
        // Stays the id of a built-in port, and of an adapter that has neither kind of udev link.
        info.strStableId = "tty:" + name;
        if (!info.bBuiltIn) {
            // Adapters are renumbered as they come and go; udev's links are not.
            if (auto id = LinkTo(roots.dev / "serial" / "by-id", name)) {
                info.strStableId = "by-id:" + *id;
                info.devicePath = roots.dev / "serial" / "by-id" / *id;
            } else if (auto path = LinkTo(roots.dev / "serial" / "by-path", name)) {
                info.strStableId = "by-path:" + *path;
                info.devicePath = roots.dev / "serial" / "by-path" / *path;
            }
        }
        found.push_back({std::move(info), number});
    }
    // Scan hands out free numbers in this order, so on a first run built-in ports come before
    // adapters. Built-in ports compare by number because as text "ttyS10" would come before
    // "ttyS2".
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.info.bBuiltIn != b.info.bBuiltIn) return a.info.bBuiltIn;
        if (a.info.bBuiltIn) return a.nNumber < b.nNumber;
        return a.info.strStableId < b.info.strStableId;
    });
    std::vector<SerialPortInfo> ports;
    ports.reserve(found.size());
    for (auto& f : found) ports.push_back(std::move(f.info));
    return ports;
}

CComPorts::CComPorts(SerialRoots roots) : m_roots(std::move(roots)) { LoadAssignments(); }

void CComPorts::LoadAssignments() {
    m_assigned.fill({});
    std::string text;
    if (m_roots.assignments.empty() || !ReadSmallFile(m_roots.assignments, kMaxSmallFile, text)) {
        return;
    }
    // One line per number: "COM<n> <stable id>". Anything else is skipped.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The shortest line that passes has six characters: "COM", one digit, a space and an id of
        // one character.
        if (line.size() < 6 || line.compare(0, 3, "COM") != 0 || line[4] != ' ') continue;
        const int n = line[3] - '0';
        if (n < 1 || n > kComPortCount) continue;
        const std::string id = line.substr(5);
        // The first line naming an id wins. Scan does not stop at its first match, so a repeated
        // id would put one port under two numbers. A repeated number with another id replaces the
        // earlier one.
        if (id.empty() || std::find(m_assigned.begin(), m_assigned.end(), id) != m_assigned.end()) {
            continue;
        }
        m_assigned[static_cast<std::size_t>(n - 1)] = id;
    }
}

void CComPorts::SaveAssignments() const {
    if (m_roots.assignments.empty()) return;
    std::string text;
    for (int n = 1; n <= kComPortCount; ++n) {
        const std::string& id = m_assigned[static_cast<std::size_t>(n - 1)];
        if (!id.empty()) text += "COM" + std::to_string(n) + " " + id + "\n";
    }
    // Not being able to keep the numbers only costs their stability; nothing to report.
    WriteFileAtomically(m_roots.assignments, std::as_bytes(std::span(text.data(), text.size())));
}

void CComPorts::Scan() {
    std::vector<SerialPortInfo> ports = ListSerialPorts(m_roots);
    // Only presence is forgotten; m_assigned keeps the number of an unplugged port for its return.
    m_present.fill(std::nullopt);
    std::vector<bool> placed(ports.size(), false);
    // Remembered ports are all placed before a new one is considered; otherwise a new port early
    // in the list could take the number of a remembered one further down.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (std::size_t n = 0; n < kComPortCount; ++n) {
            if (m_assigned[n] == ports[i].strStableId) {
                m_present[n] = ports[i];
                placed[i] = true;
            }
        }
    }
    bool changed = false;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (placed[i]) continue;
        // A new port takes the lowest number nobody holds; failing that, the lowest number of
        // a remembered port that is absent now.
        std::optional<std::size_t> slot;
        for (std::size_t n = 0; n < kComPortCount && !slot; ++n) {
            if (!m_present[n] && m_assigned[n].empty()) slot = n;
        }
        // With four remembered ports and COM2 absent, the new port becomes COM2. The absent port's
        // id is overwritten, so it counts as new when it returns.
        for (std::size_t n = 0; n < kComPortCount && !slot; ++n) {
            if (!m_present[n]) slot = n;
        }
        // All four numbers belong to ports present now, so the rest of the list would find none
        // either.
        if (!slot) break;
        m_assigned[*slot] = ports[i].strStableId;
        m_present[*slot] = ports[i];
        changed = true;
    }
    // A scan that hands out no number leaves the file untouched.
    if (changed) SaveAssignments();
}

std::optional<SerialPortInfo> CComPorts::PortOf(int n) const {
    // Checked before the conversion below, where 0 would wrap to a huge index.
    if (n < 1 || n > kComPortCount) return std::nullopt;
    return m_present[static_cast<std::size_t>(n - 1)];
}

std::string CComPorts::Describe(int n) const {
    const auto port = PortOf(n);
    if (!port) return {};
    // Shows the kernel's device name even where devicePath is a udev link; the link's name follows
    // in brackets, without its "by-id:" or "by-path:" prefix.
    std::string text = (m_roots.dev / port->strKernelName).string();
    const std::string& id = port->strStableId;
    if (port->bBuiltIn) {
        text += " (built-in serial port)";
    } else if (id.rfind("by-id:", 0) == 0) {
        text += " (" + id.substr(6) + ")";
    } else if (id.rfind("by-path:", 0) == 0) {
        text += " (" + id.substr(8) + ")";
    }
    return text;
}

bool IsRs232Port(CComPorts& ports, int n) {
    if (n < 1 || n > kComPortCount) return false;
    // Looks afresh, so a port unplugged since the last scan is not reported. This can also give
    // out numbers and write the assignment file.
    ports.Scan();
    return ports.PortOf(n).has_value();
}

void ProbeComPorts(CComPorts& ports, std::array<int32_t, kComPortCount>& bComPresent,
                   int32_t& nComPort) {
    ports.Scan();
    int32_t lowest = 0;
    // Counting down leaves the lowest port in the variable: with COM2 and COM4 present it holds 4,
    // then 2.
    for (int n = kComPortCount; n >= 1; --n) {
        if (ports.PortOf(n)) {
            bComPresent[static_cast<std::size_t>(n - 1)] = 1;
            lowest = n;
        }
    }
    nComPort = lowest;
}

}  // namespace tessaly
