// The sweeps in blocks give the single sweep's tree, arc for arc and sample for sample, for every
// cut of the grid and every thread count: ties, plateaus and saddles on the cuts included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HeightField.h"
#include "MemoryBudget.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// The threads and the collapse Build constructs with.
Options construction;

// Sets the blocks, the threads and the collapse for one scope.
struct Construction {
    Construction(int x, int y, int z, int threads) {
        construction.sweepBlocks[0] = x;
        construction.sweepBlocks[1] = y;
        construction.sweepBlocks[2] = z;
        construction.constructionThreads = threads;
        construction.collapseEpsilonEdgesOnConstruction = false;
    }
    ~Construction() { construction = Options{}; }
};

struct Built {
    std::unique_ptr<HeightField> field;
    std::vector<int> sampleArcs;
    std::string report;
};

Built Build(const TestVolume& volume) {
    Built built;
    built.sampleArcs.assign((size_t)volume.Count(), -1);
    SampleBufferOptions options;
    static_cast<Options&>(options) = construction;
    options.sampleArcs = built.sampleArcs.data();
    built.report = CaptureStdout([&] {
        try {
            built.field =
                std::make_unique<HeightField>(volume.samples.data(), SampleType::kFloat32, false, volume.xDim,
                                              volume.yDim, volume.zDim, nullptr, options);
        } catch (const ConstructionError& failure) {
            std::printf("%s\n", failure.what());  // as the program prints it
        }
    });
    return built;
}

// Every field of every node and arc the merge made, and every sample's arc.
void ExpectIdentical(const Built& one, const Built& blocks) {
    const HeightField &a = *one.field, &b = *blocks.field;
    ASSERT_EQ(a.nSuperNodes, b.nSuperNodes);
    ASSERT_EQ(a.nextSuperarc, b.nextSuperarc);
    ASSERT_EQ(a.nextSupernode, b.nextSupernode);
    EXPECT_EQ(a.nValidArcs, b.nValidArcs);
    EXPECT_EQ(a.nJoinSupernodes, b.nJoinSupernodes);
    EXPECT_EQ(a.nSplitSupernodes, b.nSplitSupernodes);
    for (long n = 0; n < a.nextSupernode; n++) {
        const Supernode &p = a.supernodes[n], &q = b.supernodes[n];
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(a.SampleOffset(p.value), b.SampleOffset(q.value));
        EXPECT_EQ(p.upList, q.upList);
        EXPECT_EQ(p.downList, q.downList);
        EXPECT_EQ(p.upDegree, q.upDegree);
        EXPECT_EQ(p.downDegree, q.downDegree);
        EXPECT_EQ(p.validID, q.validID);
        EXPECT_EQ(p.xPosn, q.xPosn);
        EXPECT_EQ(p.colour, q.colour);
    }
    for (long i = 0; i < a.nextSuperarc; i++) {
        const Superarc &p = a.superarcs[i], &q = b.superarcs[i];
        SCOPED_TRACE("arc " + std::to_string(i));
        EXPECT_EQ(p.topID, q.topID);
        EXPECT_EQ(p.bottomID, q.bottomID);
        EXPECT_EQ(p.nextUp, q.nextUp);
        EXPECT_EQ(p.lastUp, q.lastUp);
        EXPECT_EQ(p.nextDown, q.nextDown);
        EXPECT_EQ(p.lastDown, q.lastDown);
        EXPECT_EQ(p.validID, q.validID);
        EXPECT_EQ(p.nodesOn, q.nodesOn);
        EXPECT_EQ(p.nodesTop, q.nodesTop);
        EXPECT_EQ(p.nodesBot, q.nodesBot);
        EXPECT_EQ(p.ssOn, q.ssOn);  // summed in the same order: bit for bit
        EXPECT_EQ(p.ssTop, q.ssTop);
        EXPECT_EQ(p.ssBot, q.ssBot);
        EXPECT_EQ(p.flags, q.flags);
        EXPECT_EQ(p.colour, q.colour);
        EXPECT_EQ(p.highSeedFrom, q.highSeedFrom);
        EXPECT_EQ(p.highSeedTo, q.highSeedTo);
        EXPECT_EQ(p.lowSeedFrom, q.lowSeedFrom);
        EXPECT_EQ(p.lowSeedTo, q.lowSeedTo);
    }
    EXPECT_EQ(one.sampleArcs, blocks.sampleArcs);
}

std::vector<TestVolume> Volumes() {
    std::vector<TestVolume> volumes = SmallVolumes();
    volumes.push_back(RandomVolume("random_20_ties", 20, 17, 19, 5, 71));
    volumes.push_back(RandomVolume("random_18_distinct", 18, 15, 16, 0, 72));
    // A plateau of 5 across x = 2..9, which every cut along x below runs through, with a bump on
    // it and pits beside it.
    volumes.push_back(MakeVolume("plateau_across_cuts", 12, 10, 9, [](long x, long y, long z) {
        if (x >= 2 && x < 10) return (x == 5 && y == 4 && z == 4) ? 9.0 : 5.0;
        return (double)((x * 3 + y + z * 2) % 4);
    }));
    // Saddles of a product of cosines at x = 3, 6, 9 and y = 3, 6: on the cuts of (4, 1, 1) and
    // (1, 3, 1) blocks of a 12 x 9 x 8 grid.
    volumes.push_back(MakeVolume("saddles_on_cuts", 12, 9, 8, [](long x, long y, long z) {
        const double pi = 3.14159265358979;
        return std::round(100 * (std::cos(pi * x / 3) * std::cos(pi * y / 3) + 0.3 * std::cos(pi * z / 2)));
    }));
    // Few nodes among many samples: long paths that cross every cut.
    volumes.push_back(MakeVolume("three_bumps_24", 24, 20, 22, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double r) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return std::exp(-d2 / (r * r));
        };
        return std::floor(20000 * bump(6, 7, 8, 5) + 16000 * bump(17, 13, 15, 6) + 9000 * bump(7, 15, 17, 4));
    }));
    // The same few nodes with values that are not whole: the merge's sums on many threads must
    // keep the order of the paths, bit for bit.
    volumes.push_back(MakeVolume("three_bumps_fractional", 24, 20, 22, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double r) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return std::exp(-d2 / (r * r));
        };
        return 20.1 * bump(6, 7, 8, 5) + 16.3 * bump(17, 13, 15, 6) + 9.7 * bump(7, 15, 17, 4) + 0.01 * x;
    }));
    return volumes;
}

TEST(BlockSweeps, GiveTheSingleSweepsTreeForEveryCutAndThreadCount) {
    struct Cut {
        int x, y, z;
    };
    // Two slabs; slabs of one slice each (the count is cut down to the extent); bricks; cuts
    // along y and along z alone; bricks of one sample where the grid is small.
    const Cut cuts[] = {{2, 1, 1}, {2048, 1, 1}, {4, 1, 1}, {3, 2, 2}, {1, 3, 1}, {1, 1, 5}, {7, 7, 7}};
    for (const TestVolume& volume : Volumes()) {
        Built one;
        {
            Construction single(1, 1, 1, 1);
            one = Build(volume);
        }
        ASSERT_NE(one.field, nullptr) << volume.name << one.report;
        for (const Cut& cut : cuts)
            // Every cut on one, two and four threads, and on two without the words of the
            // neighbours met (the sweeps then find out from the grids and the heights).
            for (auto [threads, notes] : {std::pair{1, true}, {2, true}, {4, true}, {2, false}}) {
                SCOPED_TRACE(volume.name + " in " + std::to_string(cut.x) + "x" + std::to_string(cut.y) +
                             "x" + std::to_string(cut.z) + " blocks on " + std::to_string(threads) +
                             " threads" + (notes ? "" : ", no neighbours noted"));
                Construction blocked(cut.x, cut.y, cut.z, threads);
                construction.sweepsNoteNeighbours = notes;
                const Built blocks = Build(volume);
                ASSERT_NE(blocks.field, nullptr) << blocks.report;
                ExpectIdentical(one, blocks);
                if (volume.Count() > 1) {
                    EXPECT_NE(blocks.report.find("Split sweep in "), std::string::npos);
                }
                if (HasFailure()) return;
            }
    }
}

// Left to choose, four threads or more cut a smooth grid of 16 slices or more into blocks, and
// the epsilon collapse that follows sees the same tree; noise, where nearly every sample would
// be kept for the boundary sweep, keeps the single sweeps.
TEST(BlockSweeps, ChosenBlocksGiveTheCollapsedTreeOfOneThread) {
    const TestVolume noise = RandomVolume("random_32_ties", 32, 12, 14, 7, 73);
    {
        Construction chosen(0, 0, 0, 4);
        const Built built = Build(noise);
        ASSERT_NE(built.field, nullptr);
        EXPECT_EQ(built.report.find("sweep in "), std::string::npos) << built.report;
    }
    const TestVolume volume = MakeVolume("two_bumps_32", 32, 12, 14, [](long x, long y, long z) {
        auto bump = [&](double cx, double cy, double cz, double r) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
            return std::exp(-d2 / (r * r));
        };
        return std::floor(3000 * bump(8, 5, 6, 5) + 2500 * bump(23, 7, 8, 6));
    });
    Built one, blocks;
    {
        Construction single(1, 1, 1, 1);
        construction.collapseEpsilonEdgesOnConstruction = true;
        one = Build(volume);
    }
    {
        Construction chosen(0, 0, 0, 4);
        construction.collapseEpsilonEdgesOnConstruction = true;
        blocks = Build(volume);
    }
    ASSERT_NE(one.field, nullptr);
    ASSERT_NE(blocks.field, nullptr);
    EXPECT_NE(blocks.report.find("Join sweep in 8 blocks on 4 threads"), std::string::npos) << blocks.report;
    EXPECT_EQ(one.report.find("sweep in "), std::string::npos);
    ExpectIdentical(one, blocks);
    EXPECT_EQ(one.field->fullTreeSize, blocks.field->fullTreeSize);
    // The report gives every block's own times, and the merge's walks on the threads: one cut per
    // arc, a tree having one arc fewer than nodes.
    for (const char* sweep : {"Join", "Split"}) {
        const size_t line =
            blocks.report.find(std::string(sweep) + " sweep per block, local and labels seconds:");
        ASSERT_NE(line, std::string::npos) << blocks.report;
        const std::string entries = blocks.report.substr(line, blocks.report.find('\n', line) - line);
        EXPECT_NE(entries.find(" 7: "), std::string::npos) << entries;
        EXPECT_EQ(entries.find(" 8: "), std::string::npos) << entries;
    }
    const std::string walks = "Merge: " + std::to_string(blocks.field->nSuperNodes - 1) + " cuts in ";
    EXPECT_NE(blocks.report.find(walks), std::string::npos) << blocks.report;
    EXPECT_NE(blocks.report.find("walks on 4 threads"), std::string::npos) << blocks.report;
    ExpectTreeInvariants(*blocks.field);
}

// A million samples and few nodes: the passes over the height order run in slices (the blocks'
// order, the paths, the augmentation's marks and jumps), and the tree is still that of one
// thread, sample for sample.
TEST(BlockSweeps, SlicedPassesOfAMillionSamplesGiveTheTreeOfOneThread) {
    const TestVolume volume = MakeVolume("waves_104", 104, 100, 104, [](long x, long y, long z) {
        return std::floor(1000 * (std::sin(x / 9.0) * std::cos(y / 11.0) + std::sin(z / 13.0 + x / 17.0)));
    });
    Built one, blocks;
    {
        Construction single(1, 1, 1, 1);
        one = Build(volume);
    }
    {
        Construction chosen(0, 0, 0, 4);
        blocks = Build(volume);
    }
    ASSERT_NE(one.field, nullptr);
    ASSERT_NE(blocks.field, nullptr);
    EXPECT_NE(blocks.report.find("Split sweep in 8 blocks on 4 threads"), std::string::npos) << blocks.report;
    ExpectIdentical(one, blocks);
}

// The blocks are an aid: where the machine had less than their 8 bytes per sample beside the
// construction's peak before loading, the single sweeps run, with the same tree.
// The first answer (before loading) is probedBytes; later ones (for the tree) 1 GB.
long probedBytes = 0;
int probes = 0;
long ProbedMemory() { return probes++ == 0 ? probedBytes : 1L << 30; }

TEST(BlockSweeps, WithoutMemoryToSpareTheSingleSweepsRun) {
    const TestVolume volume = MakeVolume("waves_40", 40, 24, 26, [](long x, long y, long z) {
        return std::floor(1000 * (std::sin(x / 5.0) * std::cos(y / 7.0) + std::sin(z / 6.0 + x / 9.0)));
    });
    struct Restore {
        long (*probe)() = constructionMemoryProbe;
        ~Restore() { constructionMemoryProbe = probe; }
    } restore;
    constructionMemoryProbe = ProbedMemory;
    const long peak = volume.Count() * PerSampleBytesAtPeak();
    for (const auto& [spare, blocksRun] : {std::pair{8L, true}, {7L, false}}) {
        SCOPED_TRACE(std::to_string(spare) + " bytes per sample to spare");
        probedBytes = peak + spare * volume.Count();
        probes = 0;
        // Through a file, whose loader asks the machine before it reads the samples.
        Construction chosen(0, 0, 0, 4);
        const std::string path = WriteVolumeFile(volume);
        std::string report;
        const std::unique_ptr<HeightField> field =
            ConstructHeightField(VolumeArguments(volume, path), &report, construction);
        std::remove(path.c_str());
        ASSERT_NE(field, nullptr) << report;
        EXPECT_EQ(report.find("Join sweep in ") != std::string::npos, blocksRun) << report;
    }
}

}  // namespace
