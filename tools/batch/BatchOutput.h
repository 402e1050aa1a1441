// Whole output files of the batch tool (pictures, diagrams, label volumes), written through
// AtomicFile: a failed run leaves no partial file and never clobbers the target.
#pragma once

#include <string>

// Writes `bytes` to `path` by a scratch file ".quorlex-TAG-*" renamed into place. False, with
// `error` set to one line ("cannot write PATH: REASON[; nothing was changed]"), on any failure.
bool WriteOutputFile(const std::string& path, const char* tag, const std::string& bytes, std::string& error);
