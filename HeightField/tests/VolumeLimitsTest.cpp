// Volumes at the edges of what the loaders accept: degenerate shapes, the 2048 dimension
// limit, the grid's element limit, and headers that declare far more samples than the file has.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"
#include "MemoryBudget.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

std::string ScratchPath(const std::string& name) {
    return std::string(QUORLEX_BINARY_DIR) + "/limits-" + std::to_string(getpid()) + "-" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string Le16(unsigned v) { return std::string{(char)(v & 255), (char)(v >> 8)}; }

std::string BinHeader(unsigned size, unsigned x, unsigned y, unsigned z) {
    return Le16(size) + Le16(x) + Le16(y) + Le16(z);
}

// Distinct bytes in grid order, so that a misplaced sample shows.
std::string Ramp(long n) {
    std::string bytes;
    for (long i = 0; i < n; i++) bytes += (char)(i * 7 % 251);
    return bytes;
}

struct Outcome {
    std::unique_ptr<HeightField> field;  // null when construction threw
    std::string out;
};

Outcome Construct(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"quorlex", path};
    words.insert(words.end(), extra.begin(), extra.end());
    Outcome outcome;
    outcome.field = ConstructHeightField(words, &outcome.out);
    return outcome;
}

struct LimitCase {
    const char* name;
    const char* extension;
    std::vector<std::string> args;
    std::string bytes;
    long x, y, z;         // expected shape when it loads
    const char* refusal;  // expected last line when it is refused, nullptr when it loads
};

TEST(VolumeLimits, DegenerateAndLimitShapesLoadAndOversizedOnesAreRefused) {
    const LimitCase cases[] = {
        {"1x1xN", ".raw", {"1", "1", "1", "9"}, Ramp(9), 1, 1, 9, nullptr},
        {"Nx1x1", ".raw", {"1", "9", "1", "1"}, Ramp(9), 9, 1, 1, nullptr},
        {"1x1x1", ".bin", {}, BinHeader(1, 1, 1, 1) + "\x05", 1, 1, 1, nullptr},
        {"x at the limit", ".bin", {}, BinHeader(1, 2048, 1, 1) + Ramp(2048), 2048, 1, 1, nullptr},
        {"z at the limit", ".vol", {"1"}, "2048 1 1\n" + Ramp(2048), 1, 1, 2048, nullptr},
        {"x over the limit", ".raw", {"1", "2049", "1", "1"}, Ramp(4), 0, 0, 0, "Illegal x dimension 2049\n"},
        {"zero y in a BIN header",
         ".bin",
         {},
         BinHeader(1, 3, 0, 3) + Ramp(9),
         0,
         0,
         0,
         "Illegal y dimension 0\n"},
        {"just over 1e8 samples",
         ".raw",
         {"1", "2048", "2048", "24"},
         Ramp(16),
         0,
         0,
         0,
         "Requested array size 2048 x 2048 x 24 has 100663296 elements: more than the "
         "100000000 elements allowed.\n"},
        {"1e8 samples declared in a BIN header of a tiny file",
         ".bin",
         {},
         BinHeader(2, 2000, 2000, 25) + Ramp(16),
         0,
         0,
         0,
         "Binary read of input file failed.\n"},
        {"huge RAW shape on a tiny file",
         ".raw",
         {"2", "2048", "2048", "23"},
         Ramp(16),
         0,
         0,
         0,
         "Binary read of input file failed.\n"},
        {"huge VOL header on a tiny file",
         ".vol",
         {"1"},
         "23 2048 2048\n" + Ramp(16),
         0,
         0,
         0,
         "Binary read of input file failed.\n"},
        {"huge MHA header on a tiny file",
         ".mha",
         {"2"},
         "NDims = 3\nDimSize = 23 2048 2048\n" + Ramp(16),
         0,
         0,
         0,
         "Binary read of input file failed.\n"},
        {"huge text header on a tiny file",
         ".txt",
         {},
         "2048 2048 23\n1 2 3\n",
         0,
         0,
         0,
         "ends after 3 of 96468992 samples.\n"},
        {"infinite text sample",
         ".txt",
         {},
         "1 1 3\n1 inf 3\n",
         0,
         0,
         0,
         "has an infinite sample at (0, 0, 1).\n"},
        {"text sample beyond float range",
         ".txt",
         {},
         "1 1 3\n1 1e39 3\n",
         0,
         0,
         0,
         "has a sample out of float range at (0, 0, 1).\n"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = ScratchPath(std::string("case") + c.extension);
        WriteFile(path, c.bytes);
        Outcome outcome = Construct(path, c.args);
        std::remove(path.c_str());
        if (c.refusal != nullptr) {
            EXPECT_EQ(outcome.field, nullptr);
            std::string tail = c.refusal;
            ASSERT_GE(outcome.out.size(), tail.size()) << outcome.out;
            EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail) << outcome.out;
            continue;
        }
        ASSERT_NE(outcome.field, nullptr) << outcome.out;
        HeightField& field = *outcome.field;
        EXPECT_EQ(field.xDim, c.x);
        EXPECT_EQ(field.yDim, c.y);
        EXPECT_EQ(field.zDim, c.z);
        ASSERT_EQ(field.nVertices, c.x * c.y * c.z);
        // Binary samples are the file's last bytes, in grid order.
        const std::string samples = c.bytes.substr(c.bytes.size() - (size_t)field.nVertices);
        for (long i = 0; i < field.nVertices; i++)
            ASSERT_EQ(field.height.block[i], (float)(unsigned char)samples[(size_t)i]) << "sample " << i;
        ExpectTreeInvariants(field);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define QUORLEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORLEX_UNDER_ASAN 1
#endif
#endif

// A header that declares about 10^8 samples on a tiny file must be refused before memory of
// that size is asked for: the child may not grow its address space by more than 256 MB.
TEST(VolumeLimits, HugeDeclaredShapesAreRefusedWithoutAllocatingForThem) {
#ifdef QUORLEX_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#else
    struct Huge {
        const char* extension;
        std::vector<std::string> args;
        std::string bytes;
        std::string refusal;  // the last line the child must print
    } cases[] = {
        {".bin", {}, BinHeader(2, 2000, 2000, 25) + Ramp(64), "Binary read of input file failed.\n"},
        {".raw", {"2", "2000", "2000", "25"}, Ramp(64), "Binary read of input file failed.\n"},
        {".vol", {"2"}, "25 2000 2000\n" + Ramp(64), "Binary read of input file failed.\n"},
        {".txt", {}, "2000 2000 25\n1 2 3 4\n", "ends after 4 of 100000000 samples.\n"},
    };
    for (const Huge& c : cases) {
        SCOPED_TRACE(c.extension);
        std::string path = ScratchPath(std::string("huge") + c.extension);
        std::string report = ScratchPath("huge-report.txt");
        WriteFile(path, c.bytes);
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            if (std::freopen(report.c_str(), "w", stdout) == nullptr) _exit(3);
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // Current size of the address space, read from /proc.
            long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
            std::fclose(statm);
            limit.rlim_cur = (rlim_t)(pages * sysconf(_SC_PAGESIZE) + (256L << 20));
            setrlimit(RLIMIT_AS, &limit);
            std::vector<std::string> words = {"quorlex", path};
            words.insert(words.end(), c.args.begin(), c.args.end());
            std::vector<char*> argv;
            argv.reserve(words.size() + 1);
            for (std::string& w : words) argv.push_back(&w[0]);
            int code = 1;  // must not load
            try {
                HeightField field((int)words.size(), argv.data());
            } catch (const ConstructionError& failure) {
                std::printf("%s\n", failure.what());  // as the program prints it
                code = 0;
            }
            std::fflush(stdout);
            _exit(code);
        }
        int status = -1;
        waitpid(child, &status, 0);
        std::remove(path.c_str());
        FILE* file = std::fopen(report.c_str(), "rb");
        std::string out;
        char buffer[4096];
        size_t n;
        while (file != nullptr && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
        if (file != nullptr) std::fclose(file);
        std::remove(report.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        ASSERT_GE(out.size(), c.refusal.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.refusal.size()), c.refusal) << out;
    }
#endif
}

}  // namespace

namespace {

long probeAnswers[2];
int probeCalls = 0;
long ScriptedMemory() { return probeAnswers[probeCalls++ < 1 ? 0 : 1]; }

// The estimate stands between a volume and a machine too small for it: from the shape before
// the samples are read, and from the node count after the sweeps. A machine just large enough
// passes both.
TEST(VolumeLimits, AConstructionTheMachineCannotHoldIsRefusedUpFront) {
    const std::string path = ScratchPath("estimate.raw");
    std::string slices;  // one value per x slice: a tree of one arc, built fast
    for (long i = 0; i < 64 * 64 * 64; i++) slices += (char)(i / 4096);
    WriteFile(path, slices);
    const std::vector<std::string> args = {"1", "64", "64", "64"};
    // The peak of the per-sample grids, from their element sizes (36 bytes per sample as the
    // grids are typed today: 4 for height, 8 each for the flags and the height order, 4 each for
    // the four sweep grids); a machine one byte short of it is refused.
    const long peak = 64 * 64 * 64 * PerSampleBytesAtPeak();
    EXPECT_GE(PerSampleBytesAtPeak(), (long)(sizeof(float) + sizeof(unsigned long) + sizeof(float*)));
    const long mb = 1L << 20;
    const std::string samplesRefusal =
        "Not enough memory: 262144 samples need about " + std::to_string((peak + mb - 1) / mb) +
        " MB at the peak of construction, and " + std::to_string((peak - 1) / mb) + " MB are available.\n";
    struct Case {
        const char* name;
        long beforeLoading, afterSweeps;  // bytes the machine offers at each check
        const char* refusal;              // nullptr: loads
    } cases[] = {
        {"too small for the samples", peak - 1, 1L << 40, samplesRefusal.c_str()},
        {"too small for the tree", 1L << 40, 0, " MB more, and 0 MB are available.\n"},
        {"exactly large enough", peak, 1L << 30, nullptr},
    };
    long (*saved)() = constructionMemoryProbe;
    constructionMemoryProbe = ScriptedMemory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probeAnswers[0] = c.beforeLoading;
        probeAnswers[1] = c.afterSweeps;
        probeCalls = 0;
        Outcome outcome = Construct(path, args);
        EXPECT_EQ(probeCalls, c.beforeLoading < peak ? 1 : 2);
        if (c.refusal == nullptr) {
            EXPECT_NE(outcome.field, nullptr) << outcome.out;
            continue;
        }
        EXPECT_EQ(outcome.field, nullptr);
        std::string tail = c.refusal;
        ASSERT_GE(outcome.out.size(), tail.size()) << outcome.out;
        EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail) << outcome.out;
    }
    constructionMemoryProbe = saved;
    std::remove(path.c_str());
}

// Past the window's 10^8 samples, the front ends that limit volumes by memory leave the refusal
// to the construction's estimate, made before anything of the volume's size is allocated; the
// window's limit stays for the others, and the indices' own limit for all. The file is sparse:
// a shape the machine cannot hold costs no disk.
TEST(VolumeLimits, PastTheWindowsLimitTheMemoryEstimateDecides) {
    const std::string path = ScratchPath("sparse.raw");
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), 2048L * 2048 * 171), 0);
        std::fclose(file);
    }
    struct Restore {
        long (*probe)() = constructionMemoryProbe;
        ~Restore() {
            LimitGridSamplesByMemory(false);
            constructionMemoryProbe = probe;
        }
    } restore;
    constructionMemoryProbe = ScriptedMemory;
    const long samples = 2048L * 2048 * 30;  // 125829120
    const long mb = 1L << 20;
    const long needed = (samples * PerSampleBytesAtPeak() + mb - 1) / mb;
    const std::string memoryRefusal = "Not enough memory: 125829120 samples need about " +
                                      std::to_string(needed) +
                                      " MB at the peak of construction, and 1024 MB are available.\n";
    struct Case {
        bool byMemory;
        long z;
        std::string refusal;  // the last line
    } cases[] = {
        {false, 30,
         "Requested array size 2048 x 2048 x 30 has 125829120 elements: more than the 100000000 "
         "elements allowed.\n"},
        {true, 30, memoryRefusal},
        {true, 171,
         "Requested array size 2048 x 2048 x 171 has 717225984 elements: more than the 715000000 "
         "elements allowed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.byMemory ? "by memory, z = " : "the window's limit, z = ") +
                     std::to_string(c.z));
        LimitGridSamplesByMemory(c.byMemory);
        probeAnswers[0] = probeAnswers[1] = 1024 * mb;
        probeCalls = 0;
        const Outcome outcome = Construct(path, {"1", "2048", "2048", std::to_string(c.z)});
        EXPECT_EQ(outcome.field, nullptr);
        ASSERT_GE(outcome.out.size(), c.refusal.size()) << outcome.out;
        EXPECT_EQ(outcome.out.substr(outcome.out.size() - c.refusal.size()), c.refusal) << outcome.out;
        EXPECT_EQ(probeCalls, c.byMemory && c.z == 30 ? 1 : 0);
    }
    std::remove(path.c_str());
}

#ifndef QUORLEX_UNDER_ASAN
// Bytes the allocator has handed out and not taken back: arena chunks and mapped blocks.
long HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return (long)(info.uordblks + info.hblkhd);
}
#endif

// The tree estimate must cover what construction allocates once the node count is known: what
// the augmentation adds to the sweeps' memory (records, sets, leaf queue, union-find records; the
// merge adds only supernodeIndex, a per-sample grid), and what the tree keeps afterwards beyond
// the samples and their flags. The allocator's own count is the judge. Noise, so that nodes are
// many (a third of the samples) and the blocks of union-find records small beside the tree.
TEST(VolumeLimits, TheTreeEstimateCoversWhatTheTreeAllocates) {
#ifdef QUORLEX_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator keeps accounts of its own";
#else
    constexpr long kSide = 64;
    std::vector<unsigned char> samples((size_t)(kSide * kSide * kSide));
    unsigned state = 12345;
    for (unsigned char& s : samples) {
        state = state * 1103515245u + 12345u;
        s = (unsigned char)(state >> 16);
    }
    struct Heap {
        long afterLoading = 0, afterSweeps = 0, afterAugmentation = 0;
    } heap;
    SampleBufferOptions options;
    options.context = &heap;
    options.interrupted = [](void* context, const char* phase) {
        auto* h = static_cast<Heap*>(context);
        const std::string name = phase;
        if (name == "loading") h->afterLoading = HeapInUse();
        if (name == "split tree") h->afterSweeps = HeapInUse();
        if (name == "augmentation") h->afterAugmentation = HeapInUse();
        return false;
    };
    std::unique_ptr<HeightField> field;
    const std::string out = CaptureStdout([&] {
        try {
            field = std::make_unique<HeightField>(samples.data(), SampleType::kUInt8, false, kSide, kSide,
                                                  kSide, nullptr, options);
        } catch (const ConstructionError& failure) {
            std::printf("%s\n", failure.what());  // as the program prints it
        }
    });
    ASSERT_NE(field, nullptr) << out;
    EXPECT_GT(field->nSuperNodes, field->nVertices / 4);
    const long estimate = TreeBytesForNodes(field->nSuperNodes);
    EXPECT_LE(heap.afterAugmentation - heap.afterSweeps, estimate);
    const long heightOrder = field->nVertices * (long)sizeof(float*);
    EXPECT_LE(HeapInUse() - (heap.afterLoading - heightOrder), estimate);
#endif
}

}  // namespace
