// Runs a shell command as a user would and collects its standard output and exit status; shared
// by every suite that drives a real binary (quorlex, quorlex-batch, xdotool, import).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandResult {
    std::string out;  // standard output
    int status;       // exit status, -1 when the command could not start or was killed by a signal
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result{"", -1};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
