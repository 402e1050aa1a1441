/*
 * Passes the finished bytes to AtomicFile::Write through a callback that reports a short fwrite as
 * failure.
 */
#include "BatchOutput.h"

#include <cstdio>

#include "AtomicFile.h"

bool WriteOutputFile(const std::string& path, const char* tag, const std::string& bytes, std::string& error) {
    return AtomicFile::Write(
        tag, path,
        [&](FILE* file) { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); }, error);
}
