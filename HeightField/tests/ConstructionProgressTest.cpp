// The construction's progress record as another thread would read it: seen from the
// construction's own phase callback (which runs on the constructing thread after each phase),
// the record must name the phase just finished with all its work counted, for both sort kinds
// and with the sweeps on one thread and on two; nothing is recorded without a record.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConstructionProgress.h"
#include "HeightField.h"
#include "TestVolumes.h"

namespace {

struct Seen {
    int phase;
    long done, total;
};

bool Record(void* context, const char* phase) {
    auto& seen = *static_cast<std::map<std::string, Seen>*>(context);
    const ConstructionProgress& p = *CurrentConstructionProgress();
    seen[phase] = {p.phase.load(), p.done.load(), p.total.load()};
    return false;
}

// 64^3 samples: more than a few steps of the sweeps' count.
constexpr long kSide = 64;
constexpr long kSamples = kSide * kSide * kSide;

template <typename T>
std::vector<T> Waves() {
    std::vector<T> samples((size_t)kSamples);
    for (long i = 0; i < kSamples; i++) {
        const long x = i / (kSide * kSide), y = i / kSide % kSide, z = i % kSide;
        samples[(size_t)i] = (T)std::lround(1000 + 400 * std::sin(0.3 * x) * std::cos(0.2 * y) + 3 * z);
    }
    return samples;
}

TEST(ConstructionProgress, EachPhaseIsRecordedWithItsWorkDone) {
    const std::vector<uint16_t> integers = Waves<uint16_t>();
    const std::vector<float> floats = Waves<float>();
    struct Case {
        const char* name;
        const void* samples;
        SampleType type;
        long sortPasses;  // the counting sort's two, the radix sort's five
        int threads;
        bool blocks;  // the sweeps in blocks, which count every sample
    };
    const Case cases[] = {
        {"uint16, one thread", integers.data(), SampleType::kUInt16, 2, 1, false},
        {"float32, two threads", floats.data(), SampleType::kFloat32, 5, 2, false},
        {"uint16, four threads, blocks", integers.data(), SampleType::kUInt16, 2, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstructionProgress progress;
        constructionProgress.store(&progress);
        std::map<std::string, Seen> seen;
        SampleBufferOptions options;
        options.interrupted = Record;
        options.context = &seen;
        options.constructionThreads = c.threads;
        std::unique_ptr<HeightField> field;
        CaptureStdout([&] {
            field = std::make_unique<HeightField>(c.samples, c.type, false, kSide, kSide, kSide, nullptr,
                                                  options);
        });
        constructionProgress.store(nullptr);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->splitBlockTimes.blocks > 0, c.blocks);

        const Seen loading = seen["loading"];
        EXPECT_EQ(loading.phase, ConstructionProgress::kSorting) << "the sort ends the loading";
        EXPECT_EQ(loading.total, c.sortPasses);
        EXPECT_EQ(loading.done, c.sortPasses);
        for (const char* sweep : {"join tree", "split tree"}) {
            SCOPED_TRACE(sweep);
            const Seen s = seen[sweep];
            EXPECT_EQ(s.phase, ConstructionProgress::kSweeps);
            EXPECT_EQ(s.total, 2 * kSamples);
            // Each whole sweep counts whole steps of kStep samples; the blocks count every sample
            // once their local sweeps are done.
            EXPECT_EQ(s.done,
                      c.blocks ? 2 * kSamples
                               : 2 * (kSamples / ConstructionProgress::kStep * ConstructionProgress::kStep));
        }
        EXPECT_EQ(seen["augmentation"].phase, ConstructionProgress::kAugmenting);
        EXPECT_EQ(seen["merge"].phase, ConstructionProgress::kMerging);
        EXPECT_EQ(progress.phase.load(), ConstructionProgress::kDone);
        EXPECT_EQ(progress.Fraction(), -1.0) << "the last phase has no share";
    }

    // Without a record, nothing to write to and nothing written.
    ConstructionProgress untouched;
    CaptureStdout(
        [&] { HeightField(integers.data(), SampleType::kUInt16, false, kSide, kSide, kSide, nullptr); });
    EXPECT_EQ(untouched.phase.load(), ConstructionProgress::kIdle);
    EXPECT_EQ(CurrentConstructionProgress(), nullptr);
}

TEST(ConstructionProgress, FractionAndNames) {
    ConstructionProgress p;
    EXPECT_EQ(p.Fraction(), -1.0);
    p.Enter(ConstructionProgress::kSweeps, 200);
    p.Add(50);
    EXPECT_DOUBLE_EQ(p.Fraction(), 0.25);
    p.Add(500);
    EXPECT_DOUBLE_EQ(p.Fraction(), 1.0) << "never more than the whole";
    EXPECT_STREQ(ConstructionProgress::PhaseName(ConstructionProgress::kSweeps), "sweeping");
    EXPECT_STREQ(ConstructionProgress::PhaseName(99), "");
}

}  // namespace
