// A directory of a test's own in the temporary directory, removed with everything in it when the
// test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tessaly::test {

class CTempDir {
  public:
    /// Makes <temporary directory>/<prefix>XXXXXX; a directory that cannot be made fails the
    /// test.
    explicit CTempDir(const std::string& prefix) {
        std::string pattern = std::filesystem::temp_directory_path() / (prefix + "XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << pattern;
            return;
        }
        m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace tessaly::test
