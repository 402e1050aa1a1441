// quorlex-batch against a hostile user and a machine that runs out: bad input, lost output,
// a memory limit, a full disk and a signal during a write. Each case says what the tool must
// print, how it must exit and what it must leave on disk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FreshDirectoryTest.h"
#include "MemoryBudget.h"
#include "RunBatch.h"

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A 4 x 4 x 4 one-byte volume of scattered values: a tree of a dozen arcs or so.
std::string BumpyBytes() {
    std::string bytes;
    for (int i = 0; i < 64; i++) bytes.push_back((char)((i * 37 + 11) % 251));
    return bytes;
}

bool ScratchFilesIn(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
        found |= std::strncmp(e->d_name, ".quorlex-", 9) == 0;
    if (d != nullptr) closedir(d);
    return found;
}

std::string ReplaceLine(const std::string& text, int index, const std::string& line) {
    std::string out;
    size_t start = 0;
    for (int i = 0; start < text.size(); i++) {
        size_t end = text.find('\n', start);
        out += i == index ? line + "\n" : text.substr(start, end - start + 1);
        start = end + 1;
    }
    return out;
}

class BatchReliability : public FreshDirectoryTest {
  protected:
    void SetUp() override {
        FreshDirectoryTest::SetUp();
        WriteBytes("ok.raw", BumpyBytes());
        WriteBytes("two.raw", BumpyBytes() + BumpyBytes());  // two-byte samples read as one-byte
        WriteBytes("ok.vol", "4 4 4\n" + BumpyBytes());
        WriteBytes("newline.vol", "1 1 1\n");
        std::string mha = "NDims = 3\nDimSize = 16 16 16\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
        WriteBytes("trunc50.mha", mha + std::string(16 * 16 * 16 - 50, '\x07'));
        WriteBytes("unknown.mha", "ObjectType = Image\nDims = 4 4 4\n" + BumpyBytes());
        WriteBytes("huge.txt", "1 1 3\n1 1e39 3\n");
        WriteBytes("trailing.txt", "1 1 2\n1 2 3\n");
        WriteBytes("--dashed.raw", BumpyBytes());
        WriteBytes("n\xff.raw", BumpyBytes());
        mkdir("directory.vol", 0777);
        mkfifo("fifo.mha", 0666);
        WriteBytes("readonly.ply", "keep");
        chmod("readonly.ply", 0444);
        WriteBytes("readonly.layout", "keep");
        chmod("readonly.layout", 0444);
        WriteBytes("private.ply", "old");
        chmod("private.ply", 0600);
        symlink("private.ply", "link.ply");

        BatchRun save = RunBatch("layout --save good.layout ok.raw 1 4 4 4");
        ASSERT_EQ(save.status, 0) << save.err;
        good_ = ReadWholeFile("good.layout");
        ASSERT_EQ(good_.rfind("Nodes in this file: ", 0), 0u) << good_;
        WriteBytes("count-wraps.layout", ReplaceLine(good_, 0, "Nodes in this file: 4294967317"));
        WriteBytes("node-wraps.layout", ReplaceLine(good_, 1, "Node 4294967334: X-Position 0.5 Colour: 1"));
        // The last line is an arc line; activate it far above any sample.
        std::string arcLine = good_.substr(good_.rfind("Arc "));
        long arc = std::stol(arcLine.substr(4));
        int lines = CountLines(good_);
        WriteBytes("outside.layout", ReplaceLine(good_, lines - 1,
                                                 "Arc " + std::to_string(arc) +
                                                     " (0,0) Colour: 2 Active Contour Value: 100000.0"));
    }
    std::string good_;
};

struct Left {
    const char* path;
    const char* content;  // nullptr: must not exist
};

struct BadInput {
    const char* name;
    std::string args;  // may redirect standard output
    std::string expected;
    bool onStderr;  // where `expected` must appear
    int status;
    std::vector<Left> left;
};

TEST_F(BatchReliability, EveryBadInputGetsItsLineItsStatusAndLeavesFilesWhole) {
    const std::string ok = " ok.raw 1 4 4 4";
    const BadInput cases[] = {
        {"tree onto a full device",
         "tree --size 2" + ok + " >/dev/full",
         "quorlex-batch tree: cannot write standard output: No space left on device\n",
         true,
         1,
         {}},
        {"info onto a full device",
         "info" + ok + " >/dev/full",
         "quorlex-batch info: cannot write standard output: No space left on device\n",
         true,
         1,
         {}},
        {"contours onto a full device",
         "contours --iso 100.5" + ok + " >/dev/full",
         "quorlex-batch contours: cannot write standard output: No space left on device\n",
         true,
         1,
         {}},
        {"layout to stdout onto a full device",
         "layout --save stdout" + ok + " >/dev/full",
         "Unable to write the tree layout to standard output: No space left on device\n",
         true,
         1,
         {}},
        {"VOL header newline is no sample",
         "info newline.vol 1",
         "Binary read of input file failed.\n",
         false,
         1,
         {}},
        {"MHA samples reaching into its header",
         "info trunc50.mha 1",
         "Binary read of input file failed.\n",
         false,
         1,
         {}},
        {"MHA header without DimSize",
         "info unknown.mha 1",
         "MHA header of unknown.mha not recognised: it needs the lines \"NDims = 3\" and \"DimSize = \" with "
         "three numbers.\n",
         false,
         1,
         {}},
        {"sample size with junk", "info ok.raw 1abc 4 4 4", "Illegal sample size 1abc\n", false, 1, {}},
        {"dimension in exponent notation",
         "info ok.raw 1 1e3 4 4",
         "Illegal x dimension 1e3\n",
         false,
         1,
         {}},
        {"fractional dimension", "info ok.raw 1 4 2.5 4", "Illegal y dimension 2.5\n", false, 1, {}},
        {"dimension beyond 64 bits",
         "info ok.raw 1 4 4 99999999999999999999",
         "Illegal z dimension 99999999999999999999\n",
         false,
         1,
         {}},
        {"sample size the loader cannot read on a short file",
         "info ok.vol 3",
         "Sample sizes greater than 2 not yet implemented.\n",
         false,
         1,
         {}},
        {"a FIFO where samples are read from the end",
         "info fifo.mha 1",
         "fifo.mha is not a regular file; VOL, MHA and MIRG volumes must be files that can be read from the "
         "end.\n",
         false,
         1,
         {}},
        {"a directory",
         "info directory.vol 1",
         "directory.vol is a directory, not a volume file.\n",
         false,
         1,
         {}},
        {"text sample beyond float range",
         "info huge.txt",
         "ASCII file huge.txt has a sample out of float range at (0, 0, 1).\n",
         false,
         1,
         {}},
        {"bytes after the samples",
         "info two.raw 1 4 4 4",
         "Warning: two.raw has 64 bytes after its 64 samples; they were ignored.\n",
         false,
         0,
         {}},
        {"text after the samples",
         "info trailing.txt",
         "Warning: ASCII file trailing.txt has text after its 2 samples; it was ignored.\n",
         false,
         0,
         {}},
        {"layout node count that would wrap",
         "layout --load count-wraps.layout" + ok,
         "Layout file count-wraps.layout holds 4294967317 nodes, more than the ",
         true,
         1,
         {{"count-wraps.layout", nullptr}}},
        {"layout node number that would wrap",
         "layout --load node-wraps.layout" + ok,
         "Bad node number 4294967334\n",
         true,
         0,
         {}},
        {"active contour outside its arc",
         "layout --load outside.layout" + ok,
         " lies outside the arc's range ",
         true,
         0,
         {}},
        {"-- ends the options", "tree --size 1 -- --dashed.raw 1 4 4 4", "arc\ttop\t", false, 0, {}},
        {"JSON for a file name that is not UTF-8",
         "tree --json --size 1 -- n$(printf '\\377').raw 1 4 4 4",
         "{\"file\": \"n\\u00ff.raw\", ",
         false,
         0,
         {}},
        {"mesh onto a read-only file",
         "mesh --iso 100.5 --out readonly.ply" + ok,
         "quorlex-batch mesh: cannot write readonly.ply: is read-only\n",
         true,
         1,
         {{"readonly.ply", "keep"}}},
        {"a directory as the layout to load",
         "layout --load directory.vol" + ok,
         "Unable to open file directory.vol\n",
         true,
         1,
         {}},
        {"layout onto a read-only file",
         "layout --save readonly.layout" + ok,
         "Unable to open file readonly.layout\n",
         true,
         1,
         {{"readonly.layout", "keep"}}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        BatchRun run = RunBatch(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string& where = c.onStderr ? run.err : run.out;
        EXPECT_NE(where.find(c.expected), std::string::npos) << where;
        for (const Left& left : c.left) {
            if (left.content == nullptr) continue;  // the file is an input here: only checked for presence
            EXPECT_EQ(ReadWholeFile(left.path), left.content) << left.path;
        }
        EXPECT_FALSE(ScratchFilesIn("."));
    }
    // Refused layout files and the saved one are untouched.
    EXPECT_EQ(ReadWholeFile("good.layout"), good_);
    struct stat info;
    EXPECT_EQ(stat("readonly.ply", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST_F(BatchReliability, AMeshThroughALinkReplacesItsTargetAndKeepsItsMode) {
    BatchRun run = RunBatch("mesh --iso 100.5 --out link.ply ok.raw 1 4 4 4");
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info;
    ASSERT_EQ(lstat("link.ply", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat("private.ply", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadWholeFile("private.ply").rfind("ply\n", 0), 0u);
}

// The machine's memory and swap in bytes (MemTotal + SwapTotal), or -1: a bound on what any
// process can ever find available, whatever the other processes do.
long InstalledMemoryBytes() {
    std::ifstream info("/proc/meminfo");
    long total = -1, swap = 0;
    for (std::string line; std::getline(info, line);) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %ld kB", &kib) == 1) total = kib;
        if (std::sscanf(line.c_str(), "SwapTotal: %ld kB", &kib) == 1) swap = kib;
    }
    return total < 0 ? -1 : (total + swap) * 1024L;
}

// n^3 bytes of a fixed linear congruential sequence: a noisy field, about one node per three
// samples.
std::string NoiseBytes(int n) {
    std::string bytes;
    unsigned state = 12345;
    for (long i = 0; i < (long)n * n * n; i++) {
        state = state * 1103515245u + 12345u;
        bytes.push_back((char)(state >> 16));
    }
    return bytes;
}

// A smooth 64^3 field: a small tree, so that the per-sample grids are what fills memory.
std::string SmoothBytes(int n) {
    std::string bytes;
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            for (int z = 0; z < n; z++)
                bytes.push_back(
                    (char)(int)(127 + 60 * std::sin(x / 9.0) + 60 * std::cos(y / 11.0) * std::sin(z / 13.0)));
    return bytes;
}

// Under an address-space limit raised 1 MB at a time, each allocation of the construction in
// turn is the one that fails: the loader's (sample grid, flags, height order, read buffer), then
// the join sweep's grids, then the split sweep's. Every run must end with the memory line and
// exit 1, or succeed; none may be killed.
// The batch tool limits volumes by memory, not by the window's 10^8 samples: a volume past what
// the machine can hold is refused from the estimate, with its one line and status 1, before
// anything of its size is allocated (the file is sparse and costs no disk). The volume is the
// largest the grids can index, so the test runs only where the machine's whole memory and swap
// are short of it: what is available moves while other tests run, and a machine that holds it
// could find room by the time the tool asks, and build it.
TEST_F(BatchReliability, AVolumePastWhatTheMachineHoldsIsRefusedByTheEstimate) {
    const long samples = 2048L * 2048 * 170;
    const long installed = InstalledMemoryBytes();
    if (installed < 0 || installed >= samples * PerSampleBytesAtPeak())
        GTEST_SKIP() << "this machine's memory and swap could hold a volume of " << samples << " samples";
    { std::ofstream out("huge.raw", std::ios::binary); }
    ASSERT_EQ(truncate("huge.raw", samples), 0);
    const CommandResult run = RunCommand(std::string("exec ") + QUORLEX_BATCH_BIN +
                                         " info huge.raw 1 2048 2048 170 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    const long mb = 1L << 20;
    EXPECT_NE(run.out.find("Not enough memory: 713031680 samples need about " +
                           std::to_string((samples * PerSampleBytesAtPeak() + mb - 1) / mb) +
                           " MB at the peak of construction, and "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("quorlex-batch info: construction failed for huge.raw\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("elements allowed"), std::string::npos) << run.out;
}

TEST_F(BatchReliability, UnderAMemoryLimitEachGridFailsWithItsLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; ulimit -v cannot apply";
#endif
    WriteBytes("smooth.raw", SmoothBytes(64));
    const char* const stages[] = {"Input size (n)", "Join Tree has", "Split Tree has"};
    std::vector<int> failedAfter(4, 0);  // runs that failed after 0..3 of the stages
    bool succeeded = false;
    int started = 0;
    for (long limitKb = 4096; limitKb < 4096 + 400 * 1024 && !succeeded; limitKb += 1024) {
        std::string command = "ulimit -v " + std::to_string(limitKb) + " && exec " + QUORLEX_BATCH_BIN +
                              " info smooth.raw 1 64 64 64 2>&1 </dev/null";
        CommandResult run = RunCommand(command);
        // Below a few MB the dynamic loader itself fails, before the program runs.
        if (run.out.find("error while loading shared libraries") != std::string::npos) continue;
        SCOPED_TRACE("ulimit -v " + std::to_string(limitKb));
        ASSERT_NE(run.status, -1) << "killed by a signal\n" << run.out;
        started++;
        if (run.status == 0) {
            succeeded = true;
            break;
        }
        ASSERT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("Not enough memory"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("quorlex-batch info: construction failed for smooth.raw\n"), std::string::npos)
            << run.out;
        if (run.out.find("File Type is RAW\n") == std::string::npos) continue;  // not yet at the loader
        int reached = 0;
        while (reached < 3 && run.out.find(stages[reached]) != std::string::npos) reached++;
        failedAfter[reached]++;
    }
    EXPECT_TRUE(succeeded) << "no limit below 404 MB let a 64^3 volume load";
    EXPECT_GT(started, 0);
    EXPECT_GT(failedAfter[0], 0) << "no failure while loading";
    EXPECT_GT(failedAfter[1], 0) << "no failure in the join sweep's grids";
    EXPECT_GT(failedAfter[2], 0) << "no failure in the split sweep's grids";
}

// The union-find store reserves address space for its worst case, a record per sample for each
// of its three writers (120 bytes per sample), and touches only what the sweeps use. Under an
// address-space limit below that reservation but well above what a smooth volume needs, the
// volume must still load, with the tree it has without a limit. A noisy volume, whose records
// fill much of a reduced store, must load with its tree or fail with the memory line.
TEST_F(BatchReliability, UnderAnAddressLimitBelowTheWorstCaseReservationAVolumeStillLoads) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; ulimit -v cannot apply";
#endif
    // 128^3 one-byte samples: 252 MB of worst-case records, about 70 MB resident at the peak.
    WriteBytes("smooth.raw", SmoothBytes(128));
    WriteBytes("noise.raw", NoiseBytes(128));
    struct Case {
        const char* file;
        long limitMb;
        bool mustLoad;
    };
    const Case cases[] = {{"smooth.raw", 200, true}, {"noise.raw", 300, false}, {"noise.raw", 700, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " under " + std::to_string(c.limitMb) + " MB");
        // The tree alone on standard output; the construction's report goes to a file.
        const std::string tree = std::string(" tree ") + c.file + " 1 128 128 128 2>report.txt </dev/null";
        CommandResult free = RunCommand(std::string("exec ") + QUORLEX_BATCH_BIN + tree);
        ASSERT_EQ(free.status, 0) << ReadWholeFile("report.txt");
        CommandResult limited = RunCommand("ulimit -v " + std::to_string(c.limitMb * 1024) + " && exec " +
                                           QUORLEX_BATCH_BIN + tree);
        const std::string report = limited.out + ReadWholeFile("report.txt");
        ASSERT_NE(limited.status, -1) << "killed by a signal\n" << report;
        if (c.mustLoad || limited.status == 0) {
            ASSERT_EQ(limited.status, 0) << report;
            EXPECT_EQ(limited.out, free.out);
        } else {
            EXPECT_EQ(limited.status, 1) << report;
            EXPECT_NE(report.find("Not enough memory"), std::string::npos) << report;
        }
    }
}

// A 64 KB tmpfs filled to the last block: a save that does not fit must leave the good file
// byte for byte and say why. Needs root for the mount.
TEST_F(BatchReliability, AFullDiskLeavesTheGoodFileAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a private tmpfs; the full-disk test did not run";
    mkdir("full", 0777);
    if (mount("tmpfs", "full", "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full-disk test did not run";
    struct Unmount {
        ~Unmount() { umount("full"); }
    } unmount;
    WriteBytes("full/kept.layout", good_);
    {
        std::ofstream fill("full/fill", std::ios::binary);
        std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; i++) fill << block;
    }
    WriteBytes("smooth.raw", SmoothBytes(16));
    BatchRun layout = RunBatch("layout --save full/kept.layout ok.raw 1 4 4 4");
    EXPECT_EQ(layout.status, 1) << layout.err;
    EXPECT_NE(layout.err.find("Unable to write file full/kept.layout: No space left on device; nothing was "
                              "changed.\n"),
              std::string::npos)
        << layout.err;
    EXPECT_EQ(ReadWholeFile("full/kept.layout"), good_);

    BatchRun mesh = RunBatch("mesh --iso 100.5 --out full/mesh.obj smooth.raw 1 16 16 16");
    EXPECT_EQ(mesh.status, 1) << mesh.err;
    EXPECT_NE(mesh.err.find("quorlex-batch mesh: cannot write full/mesh.obj: No space left on device"),
              std::string::npos)
        << mesh.err;
    struct stat info;
    EXPECT_NE(stat("full/mesh.obj", &info), 0);
    EXPECT_FALSE(ScratchFilesIn("full"));
}

// SIGTERM or SIGINT while a mesh is being written removes the scratch file beside the target.
TEST_F(BatchReliability, ASignalDuringAWriteRemovesTheScratchFile) {
    WriteBytes("noise.raw", NoiseBytes(32));
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        bool caught = false;
        // The write takes a good part of a second; should the process finish before the scratch
        // file is seen, try again.
        for (int attempt = 0; attempt < 5 && !caught; attempt++) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                execl(QUORLEX_BATCH_BIN, QUORLEX_BATCH_BIN, "mesh", "--iso", "127.5", "--out", "noise.obj",
                      "noise.raw", "1", "32", "32", "32", (char*)nullptr);
                _exit(127);
            }
            bool seen = false;
            for (int poll = 0; poll < 20000 && !seen; poll++) {
                seen = ScratchFilesIn(".");
                if (!seen) {
                    int status;
                    if (waitpid(child, &status, WNOHANG) == child) break;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            }
            if (seen) kill(child, signal);
            int status = 0;
            waitpid(child, &status, 0);
            caught = seen && WIFSIGNALED(status) && WTERMSIG(status) == signal;
            std::remove("noise.obj");
        }
        EXPECT_TRUE(caught) << "the write was never caught while the scratch file existed";
        EXPECT_FALSE(ScratchFilesIn("."));
    }
}

// Under an address-space limit the outcome follows from the limit alone: the same run twice
// gives the same status and the same refusal, and a run that loads under one limit loads under
// every higher one (the shipped density map; once a limit of 80 MB failed where 40 MB loaded).
TEST_F(BatchReliability, UnderAnAddressLimitTheOutcomeFollowsFromTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; ulimit -v cannot apply";
#endif
    const std::string density = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw 2 70 76 96";
    long firstLoad = -1;
    for (long limitMb = 16; limitMb <= 132; limitMb += 4) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limitMb) + " MB");
        const std::string command = "ulimit -v " + std::to_string(limitMb * 1024) + " && exec " +
                                    QUORLEX_BATCH_BIN + " tree --size 5 " + density + " 2>&1 </dev/null";
        CommandResult first = RunCommand(command), second = RunCommand(command);
        ASSERT_NE(first.status, -1) << first.out;
        EXPECT_EQ(first.status, second.status) << first.out << second.out;
        if (first.status != 0) {
            EXPECT_EQ(firstLoad, -1) << "loaded under " << firstLoad << " MB, not under this\n" << first.out;
            const size_t at = first.out.find("Not enough memory");
            ASSERT_NE(at, std::string::npos) << first.out;
            EXPECT_EQ(first.out.substr(at, first.out.find('\n', at) - at),
                      second.out.substr(second.out.find("Not enough memory"),
                                        second.out.find('\n', second.out.find("Not enough memory")) -
                                            second.out.find("Not enough memory")));
        } else if (firstLoad < 0) {
            firstLoad = limitMb;
        }
    }
    EXPECT_GT(firstLoad, 0) << "no limit up to 132 MB let the density map load";
}

// Inputs that once waited forever: a detached NRRD header whose data file is a FIFO (opened to
// skip its lines before it was checked) and an endless text volume of NUL bytes. Each must be
// refused with its line; `timeout` ends a run that hangs (status 124).
TEST_F(BatchReliability, InputsThatNeverEndAreRefusedPromptly) {
    mkfifo("data.fifo", 0666);
    WriteBytes("fifo.nhdr",
               "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 4 4\nencoding: raw\nline skip: 1\n"
               "data file: data.fifo\n");
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"info fifo.nhdr", "NRRD header fifo.nhdr: cannot open its data file data.fifo.\n"},
        {"info /dev/zero", "ASCII file /dev/zero does not start with three numbers X Y Z.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult run =
            RunCommand(std::string("timeout 20 ") + QUORLEX_BATCH_BIN + " " + c.args + " 2>&1 </dev/null");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

// A .nii.gz of 60 float samples whose header extension is `extension` bytes of zeros: they
// compress to a small file, whatever their size.
void WriteNIfTIWithExtension(const char* path, long extension, double voxOffset) {
    unsigned char header[348] = {};
    auto put = [&header](size_t at, const void* value, size_t bytes) {
        std::memcpy(header + at, value, bytes);
    };
    const int32_t size = 348;
    put(0, &size, 4);
    const int16_t dims[8] = {3, 5, 4, 3, 1, 1, 1, 1}, type[2] = {16, 32};
    put(40, dims, sizeof dims);
    put(70, type, sizeof type);
    const float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1}, offset = (float)voxOffset;
    put(76, pixdim, sizeof pixdim);
    put(108, &offset, 4);
    put(344, "n+1", 4);
    gzFile out = gzopen(path, "wb1");
    gzwrite(out, header, sizeof header);
    const unsigned char flag[4] = {1, 0, 0, 0};
    gzwrite(out, flag, 4);
    const int32_t extensionHead[2] = {(int32_t)extension, 0};
    gzwrite(out, extensionHead, 8);
    std::vector<char> zeros(1 << 20, 0);
    for (long left = extension - 8; left > 0; left -= (long)zeros.size())
        gzwrite(out, zeros.data(), (unsigned)std::min(left, (long)zeros.size()));
    float samples[60];
    for (int i = 0; i < 60; i++) samples[i] = (float)((i * 37) % 60);
    gzwrite(out, samples, sizeof samples);
    gzclose(out);
}

// What a compressed header extension may cost is bounded: one of 48 MB is passed over without
// being held (peak memory far below its size, under an address-space cap that would not hold
// it twice), and one that claims 1.5 GB (a decompression bomb) is refused before it is inflated.
TEST_F(BatchReliability, ACompressedHeaderExtensionIsNotHeldAndABombIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; ulimit -v cannot apply";
#endif
    const long extension = 48L << 20;
    WriteNIfTIWithExtension("extension.nii.gz", extension, 352.0 + extension);
    WriteNIfTIWithExtension("bomb.nii.gz", 16L << 20, 352.0 + 1.5e9);
    const std::string capped = "ulimit -v " + std::to_string(96 * 1024) + " && exec " + QUORLEX_BATCH_BIN;
    CommandResult run = RunCommand(capped + " info extension.nii.gz 2>&1 </dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    const size_t at = run.out.find("peak memory");
    ASSERT_NE(at, std::string::npos) << run.out;
    const long peak = std::atol(run.out.c_str() + run.out.find_first_of("0123456789", at));
    EXPECT_LT(peak, 24L << 20) << run.out;
    EXPECT_NE(run.out.find("Input size (n): 3 x 4 x 5 = 60"), std::string::npos) << run.out;

    run = RunCommand(capped + " info bomb.nii.gz 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(
        run.out.find("NIfTI file bomb.nii.gz: vox_offset 1.5e+09 does not lie at or after the header and "
                     "its extensions (byte 352) and within the file.\n"),
        std::string::npos)
        << run.out;
}

}  // namespace
