// The quorlex binary's own exit paths, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct RunResult {
    std::string out;
    int status;
};

RunResult RunQuorlex(const std::string& args) {
    std::string command = std::string(QUORLEX_BIN) + " " + args + " 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    RunResult result{"", -1};
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(ProgramEntry, WithoutAFileNamePrintsUsageAndExitsZero) {
    RunResult r = RunQuorlex("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Usage: ") + QUORLEX_BIN + " filename [options]\n");
}

TEST(ProgramEntry, UnopenableFilePrintsLoaderLineThenConstructionFailed) {
    RunResult r = RunQuorlex("/nonexistent/volume.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Unable to open file /nonexistent/volume.txt\nConstruction failed.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
