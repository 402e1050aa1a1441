#include "BatchOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AtomicFile.h"

namespace {

const char* const kMsgCannotCreate = "cannot write %s: %s";
const char* const kMsgCannotWrite = "cannot write %s: %s; nothing was changed";

}  // namespace

bool WriteOutputFile(const std::string& path, const char* tag, const std::string& bytes, std::string& error) {
    char text[1024];
    AtomicFile out(tag);
    std::string reason;
    if (!out.Open(path.c_str(), reason)) {
        std::snprintf(text, sizeof text, kMsgCannotCreate, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.File()) == bytes.size();
    if (!written) reason = std::strerror(errno);
    if (!written || !out.Commit(reason)) {
        out.Abort();
        std::snprintf(text, sizeof text, kMsgCannotWrite, path.c_str(), reason.c_str());
        error = text;
        return false;
    }
    return true;
}
