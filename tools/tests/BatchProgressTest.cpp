// Construction's progress in quorlex-batch: a line on standard error that rewrites itself, only
// when standard error is a terminal; never in the results on standard output, and never in a file
// or pipe that standard error goes to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "RunBatch.h"

namespace {

// 128^3 two-byte samples: sweeps long enough to be seen at a few redraws a second.
std::string WaveVolume() {
    static const std::string path = [] {
        const std::string name = "progress_waves_128.raw";
        FILE* file = std::fopen(name.c_str(), "wb");
        for (long i = 0; i < 128L * 128 * 128; i++) {
            const long x = i >> 14, y = i >> 7 & 127, z = i & 127;
            const unsigned v = (unsigned)((x * 37 + y * 11 + z * 3 + (x * y + y * z) % 251) & 0xFFFF);
            std::fputc((int)(v & 255), file);
            std::fputc((int)(v >> 8), file);
        }
        std::fclose(file);
        return name;
    }();
    return path;
}

TEST(BatchProgress, OnATerminalOnlyAndNeverInTheResults) {
    const std::string arguments = "info " + WaveVolume() + " 2 128 128 128";
    // Standard error a file: no progress anywhere.
    const BatchRun plain = RunBatch(arguments);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("Progress: "), std::string::npos);
    EXPECT_EQ(plain.err.find("Progress: "), std::string::npos);

    // Standard error a terminal (script(1) gives the command one), standard output a file.
    const std::string results = "progress-results.txt", transcript = "progress-terminal.txt";
    const CommandResult run = RunCommand("script -qec \"" + std::string(QUORLEX_BATCH_BIN) + " " + arguments +
                                         " >" + results + "\" " + transcript + " </dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string out = ReadWholeFile(results), terminal = ReadWholeFile(transcript);
    EXPECT_EQ(out.find("Progress: "), std::string::npos) << "no progress among the results";
    EXPECT_NE(out.find("Summary of "), std::string::npos) << out;
    EXPECT_NE(terminal.find("\rProgress: "), std::string::npos) << terminal;
    // The last thing on the line is its clearing, so that the prompt comes back clean.
    const size_t last = terminal.rfind("\rProgress: ");
    EXPECT_NE(terminal.find("\r                                        \r", last), std::string::npos);
    std::remove(results.c_str());
    std::remove(transcript.c_str());
}

}  // namespace
