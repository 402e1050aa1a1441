// Runs quorlex-batch as a user would and collects what it printed and its exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "RunCommand.h"

struct BatchRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, -1 when killed by a signal
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline BatchRun RunBatch(const std::string& args) {
    static int serial = 0;
    std::string errPath = "batch-stderr-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    std::string command = std::string(QUORLEX_BATCH_BIN) + " " + args + " 2>" + errPath + " </dev/null";
    CommandResult result = RunCommand(command);
    BatchRun run{result.out, "", result.status};
    run.err = ReadWholeFile(errPath);
    std::remove(errPath.c_str());
    return run;
}

// Lines of a text, without their line ends.
inline int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}
