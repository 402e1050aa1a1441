// The command line of quorlex-batch: dispatch, help, one-line errors and exit statuses.
#include <gtest/gtest.h>

#include "RunBatch.h"

namespace {

const std::string kDensity = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw 2 70 76 96";

// Help must go to stdout and leave stderr empty. rfind with start 0 can match only at position 0,
// so the usage line has to open the output.
TEST(BatchCommandLine, EveryCommandHasHelpThatExitsZero) {
    for (const char* command : {"contours", "info", "mesh", "tree"}) {
        SCOPED_TRACE(command);
        BatchRun run = RunBatch(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(std::string("usage: quorlex-batch ") + command + " ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    BatchRun overview = RunBatch("--help");
    EXPECT_EQ(overview.status, 0);
    EXPECT_NE(overview.out.find("  info "), std::string::npos) << overview.out;
}

// Both streams are compared whole: stderr must hold exactly this one line, with its newline, and
// stdout nothing. Status 2 stands for a wrong command line, as against 1 for a run that fails.
TEST(BatchCommandLine, WrongCommandLinesGiveOneLineAndStatusTwo) {
    struct Case {
        const char* args;
        const char* err;
    } cases[] = {
        {"", "quorlex-batch: missing COMMAND (see quorlex-batch --help)\n"},
        {"frobnicate x.raw", "quorlex-batch: unknown command 'frobnicate' (see quorlex-batch --help)\n"},
        {"info --bogus x.raw", "quorlex-batch info: unknown option --bogus (see --help)\n"},
        {"info", "quorlex-batch info: missing volume FILE (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun run = RunBatch(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// The loader's own message is expected on stdout, possibly among other text, while the command's
// line must be all of stderr.
TEST(BatchCommandLine, AVolumeThatFailsToLoadKeepsTheLoaderLineAndFails) {
    BatchRun run = RunBatch("info /nonexistent/volume.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Unable to open file /nonexistent/volume.txt\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "quorlex-batch info: construction failed for /nonexistent/volume.txt\n");
}

}  // namespace
