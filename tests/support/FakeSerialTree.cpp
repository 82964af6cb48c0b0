/*
 * Builds a throwaway directory tree under the system's temporary directory and changes it as ports
 * come and go. The constructor makes the empty directories that AddUart and AddAdapter write into.
 * Remove takes one entry out again, and the destructor deletes whatever is left.
 */
#include "support/FakeSerialTree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace tessaly::test {
namespace fs = std::filesystem;

CFakeSerialTree::CFakeSerialTree() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-serial-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_root = pattern;
    fs::create_directories(SysClassTty());
    fs::create_directories(Dev() / "serial/by-id");
}

CFakeSerialTree::~CFakeSerialTree() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void CFakeSerialTree::AddUart(const std::string& name, int type) {
    fs::create_directories(SysClassTty() / name);
    std::ofstream(SysClassTty() / name / "type") << type << "\n";
    std::ofstream(Dev() / name) << "";
}

void CFakeSerialTree::AddAdapter(const std::string& kernelName, const std::string& byId,
                                 const fs::path& node) {
    fs::create_directories(SysClassTty() / kernelName);
    std::ofstream(SysClassTty() / kernelName / "dev") << "188:0\n";
    if (node.empty()) {
        std::ofstream(Dev() / kernelName) << "";
    } else {
        fs::create_symlink(node, Dev() / kernelName);
    }
    // The target resolves from by-id, two levels down: ../../ttyUSB0 is Dev()/ttyUSB0.
    if (!byId.empty()) fs::create_symlink("../../" + kernelName, Dev() / "serial/by-id" / byId);
}

void CFakeSerialTree::Remove(const std::string& kernelName) {
    std::error_code ec;
    fs::remove_all(SysClassTty() / kernelName, ec);
    fs::remove(Dev() / kernelName, ec);
    // Links are gathered first so the directory does not change while it is listed; read_symlink
    // still reads a link whose node is gone.
    std::vector<fs::path> links;
    for (const auto& link : fs::directory_iterator(Dev() / "serial/by-id", ec)) {
        if (fs::read_symlink(link.path(), ec).filename() == kernelName) links.push_back(link);
    }
    for (const auto& link : links) fs::remove(link, ec);
}

}  // namespace tessaly::test
