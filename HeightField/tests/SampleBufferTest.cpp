// Construction from a sample buffer: the same tree as from a file, the merge's per-sample arcs,
// interruption at every phase boundary, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "TreeInvariants.h"

namespace {

// Failures are checked as text: the ConstructionError is caught and printed while standard output
// is captured, and a null pointer or a flag tells the test that it was thrown. The parameterised
// test holds trees built from memory against one loaded through LoadTestVolume, then tallies the
// recorded arcs against the tree's own counts. The other two tests drive the interruption callback
// through its calls in order and run a table of bad arguments. Both compare just the end of the
// captured output, so whatever construction prints earlier does not matter.
const char* const kInterrupted = "Construction interrupted.\n";

// Constructs from the buffer with standard output captured; null when construction threw.
std::unique_ptr<HeightField> FromBuffer(const void* samples, SampleType type, long x, long y, long z,
                                        const SampleBufferOptions& options, std::string* output) {
    // Declared outside the lambda so that the field outlives the capture; a throwing constructor
    // never reaches the assignment, which leaves this null.
    std::unique_ptr<HeightField> field;
    *output = CaptureStdout([&] {
        try {
            field = std::make_unique<HeightField>(samples, type, false, x, y, z, nullptr, options);
        } catch (const ConstructionError& failure) {
            // The expected texts end in one newline, and this printf supplies it, so the
            // exception's own text must carry none.
            std::printf("%s\n", failure.what());  // as the program prints it
        }
    });
    return field;
}

// The counts are asserted before the loop because the file's nValidArcs also bounds the reads from
// the buffer's list. A failed ASSERT leaves this function alone; the calling test goes on with its
// next check.
void ExpectSameValidArcs(const HeightField& file, const HeightField& buffer) {
    ASSERT_EQ(file.nSuperArcs, buffer.nSuperArcs);
    ASSERT_EQ(file.nValidArcs, buffer.nValidArcs);
    EXPECT_EQ(file.fullTreeSize, buffer.fullTreeSize);
    EXPECT_EQ(file.sampleSum, buffer.sampleSum);
    for (long i = 0; i < file.nValidArcs; i++) {
        SCOPED_TRACE(i);
        const Superarc& a = file.superarcs[file.validArcs[i]];
        const Superarc& b = buffer.superarcs[buffer.validArcs[i]];
        EXPECT_EQ(file.validArcs[i], buffer.validArcs[i]);
        EXPECT_EQ(a.topID, b.topID);
        EXPECT_EQ(a.bottomID, b.bottomID);
        EXPECT_EQ(a.nodesOn, b.nodesOn);
        // The value pointers belong to two separate fields, so they are compared as sample offsets
        // and not as addresses.
        EXPECT_EQ(file.SampleOffset(file.supernodes[a.topID].value),
                  buffer.SampleOffset(buffer.supernodes[b.topID].value));
        EXPECT_EQ(file.SampleOffset(file.supernodes[a.bottomID].value),
                  buffer.SampleOffset(buffer.supernodes[b.bottomID].value));
    }
}

class SampleBufferTest : public testing::TestWithParam<TestVolume> {};

TEST_P(SampleBufferTest, GivesTheTreeOfTheFileAndRecordsEverySamplesArc) {
    const TestVolume& volume = GetParam();
    std::unique_ptr<HeightField> file = LoadTestVolume(volume);
    ASSERT_NE(file, nullptr);

    // Floats through the typed conversion and the comparison sort; 16-bit integers, where the
    // volume has them, through the counting sort.
    std::vector<uint16_t> integers;
    if (volume.FitsTwoBytes())
        for (float v : volume.samples) integers.push_back((uint16_t)v);
    for (bool counting : {false, true}) {
        // An empty list means the volume does not fit two bytes, which leaves the float pass
        // alone.
        if (counting && integers.empty()) continue;
        SCOPED_TRACE(counting ? "uint16" : "float32");
        // A sample on an arc that the merge failed to record would keep this -1 and leave that
        // arc's tally below its nodesOn.
        std::vector<int> arcs((size_t)volume.Count(), -1);
        SampleBufferOptions options;
        options.sampleArcs = arcs.data();
        std::string output;
        std::unique_ptr<HeightField> buffer =
            counting ? FromBuffer(integers.data(), SampleType::kUInt16, volume.xDim, volume.yDim, volume.zDim,
                                  options, &output)
                     : FromBuffer(volume.samples.data(), SampleType::kFloat32, volume.xDim, volume.yDim,
                                  volume.zDim, options, &output);
        ASSERT_NE(buffer, nullptr) << output;
        EXPECT_EQ(buffer->sampleSize, counting ? 2 : 0);
        ExpectSameValidArcs(*file, *buffer);
        ExpectTreeInvariants(*buffer);
        EXPECT_EQ(buffer->mergeSampleArcs, nullptr);  // the caller's buffer is not kept

        // Every sample is a node or on exactly the arc whose nodesOn counts it.
        std::vector<long> counted((size_t)buffer->nSuperArcs, 0);
        for (long s = 0; s < volume.Count(); s++)
            if (arcs[(size_t)s] >= 0) {
                // Asserted before the tally, since the recorded number is used as an index into
                // it.
                ASSERT_LT(arcs[(size_t)s], buffer->nSuperArcs);
                counted[(size_t)arcs[(size_t)s]]++;
            }
        for (long node = 0; node < buffer->nSuperNodes; node++)
            EXPECT_EQ(arcs[(size_t)buffer->SampleOffset(buffer->supernodes[node].value)], -1);
        for (long a = 0; a < buffer->nSuperArcs; a++)
            EXPECT_EQ(counted[(size_t)a], buffer->superarcs[a].nodesOn) << a;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, SampleBufferTest, testing::ValuesIn(SmallVolumes()),
                         [](const testing::TestParamInfo<TestVolume>& info) {
                             return VolumeTestName(info.param);
                         });

TEST(SampleBuffer, InterruptionAtEachPhaseBoundaryEndsConstructionCleanly) {
    const TestVolume volume = RandomVolume("random", 6, 5, 4, 0, 11);
    const std::vector<std::string> phases = {"loading", "join tree", "split tree", "augmentation", "merge"};
    // Stops 0 to 4 interrupt at the phase with that index; stop 5 is never reached, so
    // construction must run to its end.
    for (size_t stop = 0; stop <= phases.size(); stop++) {
        SCOPED_TRACE(stop);
        // The callback captures nothing, so its state travels through the context pointer and has
        // to live until FromBuffer returns.
        struct Seen {
            std::vector<std::string> phases;
            size_t stop;
        } seen{{}, stop};
        SampleBufferOptions options;
        options.context = &seen;
        options.interrupted = [](void* context, const char* phase) {
            auto* s = static_cast<Seen*>(context);
            s->phases.push_back(phase);
            // The phase is recorded before the comparison. With stop 2, the calls for loading and
            // join tree return false and the third, split tree, returns true with three names
            // seen.
            return s->phases.size() == s->stop + 1;
        };
        std::string output;
        std::unique_ptr<HeightField> field =
            FromBuffer(volume.samples.data(), SampleType::kFloat32, volume.xDim, volume.yDim, volume.zDim,
                       options, &output);
        if (stop == phases.size()) {
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(seen.phases, phases);
            ExpectTreeInvariants(*field);
        } else {
            EXPECT_EQ(field, nullptr);
            // An exact match also shows that the callback is not called again once it has returned
            // true.
            EXPECT_EQ(seen.phases, std::vector<std::string>(phases.begin(), phases.begin() + (long)stop + 1));
            // Without this check, output shorter than the expected line would make the unsigned
            // subtraction below wrap around.
            ASSERT_GE(output.size(), std::string(kInterrupted).size());
            EXPECT_EQ(output.substr(output.size() - std::string(kInterrupted).size()), kInterrupted);
        }
    }
}

TEST(SampleBuffer, RefusalsPrintTheirLineAndThrow) {
    // The NaN has index 3, which in a 2 x 2 x 2 buffer is 0 * 4 + 1 * 2 + 1, hence the reported
    // (0, 1, 1): the last coordinate runs fastest. Other cases use the array as mere storage; read
    // as kUInt8 it can hold no NaN, so the spacing case has only its spacing to refuse. The "too
    // many" case claims far more samples than the array has, so it must be refused before they are
    // read.
    const float nan[8] = {1, 2, 3, NAN, 5, 6, 7, 8};
    // 1e300 is finite as a double but far above the largest float, about 3.4e38.
    const double huge[8] = {1e300, 0, 0, 0, 0, 0, 0, 0};
    const float spacing[3] = {1.0f, 0.0f, 1.0f};
    struct Case {
        const char* name;
        const void* samples;
        SampleType type;
        long x, y, z;
        const float* spacing;
        std::string line;
    } cases[] = {
        {"empty", nan, SampleType::kFloat32, 2, 0, 2, nullptr,
         "Sample buffer of shape 2 x 0 x 2 has no samples.\n"},
        {"too many", nan, SampleType::kUInt8, 100000, 1000, 2, nullptr,
         "Requested array size 100000 x 1000 x 2 has 200000000 elements: more than the 100000000 elements "
         "allowed.\n"},
        {"no storage", nullptr, SampleType::kUInt8, 2, 2, 2, nullptr,
         "Sample buffer of shape 2 x 2 x 2 has no storage.\n"},
        {"nan", nan, SampleType::kFloat32, 2, 2, 2, nullptr,
         "Sample buffer has a NaN sample at (0, 1, 1).\n"},
        {"beyond float", huge, SampleType::kFloat64, 2, 2, 2, nullptr,
         "Sample buffer has a sample at (0, 0, 0) that is infinite or beyond the range of a float.\n"},
        {"spacing", nan, SampleType::kUInt8, 2, 2, 2, spacing,
         "Sample spacing 1 x 0 x 1 is not three positive finite numbers.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception is caught inside the lambda, so this flag carries the fact out to the
        // check.
        bool threw = false;
        std::string output = CaptureStdout([&] {
            try {
                HeightField field(c.samples, c.type, false, c.x, c.y, c.z, c.spacing);
            } catch (const ConstructionError& failure) {
                std::printf("%s\n", failure.what());  // as the program prints it
                threw = true;
            }
        });
        EXPECT_TRUE(threw);
        ASSERT_GE(output.size(), c.line.size());
        EXPECT_EQ(output.substr(output.size() - c.line.size()), c.line);
    }
}

}  // namespace
