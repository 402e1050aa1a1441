// The quorlex binary's own exit paths, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "RunCommand.h"

namespace {

// Arguments are pasted in unquoted, so callers must quote anything the shell would split. Stderr
// joins stdout in the captured text, and the empty stdin gives any read end-of-file instead of
// blocking.
CommandResult RunQuorlex(const std::string& args) {
    return RunCommand(std::string(QUORLEX_BIN) + " " + args + " 2>&1 </dev/null");
}

// The exact match also rules out extra output; the usage line must repeat the path the binary was
// invoked by.
TEST(ProgramEntry, WithoutAFileNamePrintsUsageAndExitsZero) {
    CommandResult r = RunQuorlex("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Usage: ") + QUORLEX_BIN + " filename [options]\n");
}

// Failure still exits with 0, so only the text reveals it. The search allows other output around
// the two lines but requires them adjacent and in this order.
TEST(ProgramEntry, UnopenableFilePrintsLoaderLineThenConstructionFailed) {
    CommandResult r = RunQuorlex("/nonexistent/volume.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Unable to open file /nonexistent/volume.txt\nConstruction failed.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
