// quorlex-mpi under mpirun against quorlex-batch: the same listing, byte for byte, on 1, 2 and 4
// ranks, for volumes whose ties, plateaus and saddles lie on the slabs' cuts; bad input refused
// with the batch tool's lines from rank 0 and a failing status, never a hang.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FreshDirectoryTest.h"
#include "RunCommand.h"
#include "TestVolumes.h"

namespace {

// Open MPI refuses root and more ranks than cores unless told; CI runs as root on two cores. A
// hang is a failure: timeout ends it with 124.
std::string Mpirun(int ranks) {
    return "timeout 120 mpirun --allow-run-as-root --oversubscribe --mca btl self,vader -np " +
           std::to_string(ranks) + " " + QUORLEX_MPI_BIN + " ";
}

struct ToolRun {
    std::string out, err;
    int status;
};

ToolRun RunShell(const std::string& command) {
    static int serial = 0;
    const std::string errPath = "stderr-" + std::to_string(serial++);
    CommandResult result = RunCommand(command + " 2>" + errPath + " </dev/null");
    std::ifstream in(errPath);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errPath.c_str());
    return {result.out, err, result.status};
}

// Writes one-byte samples, x slowest, as `name`.raw; returns the loader words.
std::string WriteBytes(const std::string& name, long x, long y, long z, const std::vector<unsigned char>& v) {
    std::ofstream out(name + ".raw", std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)v.size());
    return name + ".raw 1 " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
}

template <typename F>
std::string ByteVolume(const std::string& name, long x, long y, long z, F f) {
    std::vector<unsigned char> v;
    for (long i = 0; i < x; i++)
        for (long j = 0; j < y; j++)
            for (long k = 0; k < z; k++) v.push_back((unsigned char)f(i, j, k));
    return WriteBytes(name, x, y, z, v);
}

// The volumes: what each puts on the cuts between slabs (2, 4 and 6 of 8 slices; 4 of 8).
std::vector<std::string> Volumes() {
    std::vector<std::string> words;
    // Few values: ties and plateaus everywhere, saddles on every slice.
    words.push_back(WriteVolumeFile(RandomVolume("ties", 8, 5, 6, 3, 11)) + " 2 8 5 6");
    words.push_back(WriteVolumeFile(RandomVolume("distinct", 8, 4, 5, 0, 5)) + " 2 8 4 5");
    // A plateau through every cut, with bumps above and pits below it on both sides.
    words.push_back(ByteVolume("plateau", 8, 6, 5, [](long x, long y, long z) {
        if (y == 2) return 50;
        return (int)(50 + ((x + z) % 3 == 0 ? 20 : -20) * (y < 2 ? 1 : -1) + x);
    }));
    // Saddles of both kinds on the slices x = 2, 4 and 6: two hills in y meet over a valley.
    words.push_back(ByteVolume("saddles", 8, 7, 6, [](long x, long y, long z) {
        const double s = std::cos(x * M_PI / 2.0) * 40.0;
        return (int)std::lround(120 + s * std::cos((y - 3) * M_PI / 3.0) - 30 * std::cos(z * M_PI / 2.5));
    }));
    // Fewer slices than ranks: some ranks hold nothing.
    words.push_back(WriteVolumeFile(RandomVolume("thin", 3, 4, 4, 4, 7)) + " 2 3 4 4");
    // A real scan: many separate blobs.
    words.push_back(std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw 2 70 76 96");
    // Read by rank 0's loader and sent out in slabs: a typed header, and a text volume.
    {
        // BIN: sample size, x, y, z as 16-bit words, then 2-byte samples.
        const TestVolume v = RandomVolume("bin", 9, 4, 3, 6, 2);
        std::ofstream out("typed.bin", std::ios::binary);
        for (long word : {2L, v.xDim, v.yDim, v.zDim}) out.put((char)word).put((char)(word >> 8));
        for (float sample : v.samples) out.put((char)sample).put((char)0);
        words.push_back("typed.bin");
    }
    TestVolume text = RandomVolume("text", 6, 4, 5, 5, 3);
    text.samples[7] = 0.5f;  // a fraction: built whole on rank 0, the sums' order mattering
    words.push_back(WriteVolumeFile(text));
    TestVolume negative = RandomVolume("negative", 7, 3, 4, 4, 9);
    negative.samples[5] = -2.0f;  // whole numbers as text: sent out in slabs as floats
    words.push_back(WriteVolumeFile(negative));
    // Signed zeros and negatives on every cut, as text: -0 and 0 tie, as the floats compare.
    TestVolume zeros = RandomVolume("zeros", 8, 3, 4, 4, 13);
    for (float& sample : zeros.samples) sample = sample == 1.0f ? -0.0f : sample - 2.0f;
    words.push_back(WriteVolumeFile(zeros));
    return words;
}

class MpiTool : public FreshDirectoryTest {};

TEST_F(MpiTool, ListsTheBatchToolsTreeOnOneTwoAndFourRanks) {
    const char* const options[] = {"", "--measure height --size 5", "--json --measure 4 --size 3"};
    for (const std::string& volume : Volumes()) {
        for (const char* option : options) {
            const ToolRun batch = RunShell(std::string(QUORLEX_BATCH_BIN) + " tree " + option + " " + volume);
            ASSERT_EQ(batch.status, 0) << volume << "\n" << batch.err;
            for (int ranks : {1, 2, 4}) {
                SCOPED_TRACE(volume + " " + option + " on " + std::to_string(ranks) + " ranks");
                const ToolRun mpi = RunShell(Mpirun(ranks) + "tree " + option + " " + volume);
                EXPECT_EQ(mpi.status, 0) << mpi.err;
                EXPECT_EQ(mpi.out, batch.out);
            }
        }
    }
}

TEST_F(MpiTool, InfoSummarisesTheSameTree) {
    const std::string volume = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw 2 70 76 96";
    const ToolRun batch = RunShell(std::string(QUORLEX_BATCH_BIN) + " info " + volume);
    const ToolRun mpi = RunShell(Mpirun(2) + "info " + volume);
    ASSERT_EQ(mpi.status, 0) << mpi.err;
    for (const char* line : {"  dimensions            70 x 76 x 96 = 510720 samples\n", "  superarcs   "}) {
        const size_t at = batch.out.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        const std::string whole = batch.out.substr(at, batch.out.find('\n', at) + 1 - at);
        EXPECT_NE(mpi.out.find(whole), std::string::npos) << whole << mpi.out;
    }
    EXPECT_NE(mpi.out.find("  ranks                 2,"), std::string::npos) << mpi.out;
}

// The batch tool's lines for the same bad volume, with the tool's own name: what the loader
// said and the command's line, after the construction's opening lines (the time of day).
std::string AsMpi(std::string text) {
    for (size_t at; (at = text.find("quorlex-batch")) != std::string::npos;)
        text.replace(at, 13, "quorlex-mpi");
    const char* const opening = "Starting Construction\n";
    const size_t at = text.find(opening);
    if (at != std::string::npos) text.erase(0, at + std::strlen(opening));
    return text;
}

TEST_F(MpiTool, RefusesBadInputOnEveryRankWithTheBatchToolsLines) {
    {
        std::ofstream out("short.raw", std::ios::binary);
        out << std::string(100, '\x07');  // 4 x 5 x 6 needs 120
    }
    const char* const cases[] = {"short.raw 1 4 5 6", "short.raw 1 4 0 6", "missing.raw 1 4 5 6"};
    for (const char* volume : cases) {
        const ToolRun batch = RunShell(std::string(QUORLEX_BATCH_BIN) + " tree " + volume);
        ASSERT_NE(batch.status, 0) << volume;
        for (int ranks : {1, 4}) {
            SCOPED_TRACE(std::string(volume) + " on " + std::to_string(ranks) + " ranks");
            const ToolRun mpi = RunShell(Mpirun(ranks) + "tree " + volume);
            EXPECT_NE(mpi.status, 0);
            EXPECT_NE(mpi.status, 124) << "timed out";
            EXPECT_EQ(mpi.out, "");
            EXPECT_NE(mpi.err.find(AsMpi(batch.err)), std::string::npos) << mpi.err << "\nwanted:\n"
                                                                         << batch.err;
        }
    }
}

}  // namespace
