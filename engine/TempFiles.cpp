/*
 * Builds message-key file paths, looking the directory up afresh on each call.
 */
#include "engine/TempFiles.h"

#include <cstdlib>

#include "platform/system/UserDirs.h"

namespace tessaly {

std::string MessageKeyDirectory() {
    const char* temp = std::getenv("TEMP");
    // TEMP is returned as given, without creating it or checking that it exists.
    if (temp != nullptr && temp[0] != '\0') return temp;
    const std::filesystem::path dir = XdgBaseDir(XdgBase::Data) / "tessaly";
    MakeDirectories(dir);
    return dir.string();
}

std::string TempFileName(int n) {
    return MessageKeyDirectory() + "/sndbuf_" + std::to_string(n) + ".qln";
}

}  // namespace tessaly
