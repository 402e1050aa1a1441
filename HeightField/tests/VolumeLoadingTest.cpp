// Loading of every volume format through the real constructor: messages, exit paths, axis order,
// the height order of the counting sort, and the sample sum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"
#include "Timing.h"

namespace {

// The static is initialised on the first call, so the whole test process shares one directory. A
// test that writes a file name already used there replaces the earlier content, which is why each
// case writes its file just before loading it.
std::string TempDir() {
    static const std::string dir = MakeTempDirectory("/tmp/quorlex-loading-XXXXXX");
    return dir;
}

// The result is the path to hand to Load, so tests can nest the two calls.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    return WriteBytesFile(TempDir(), name, bytes);
}

// Little-endian unsigned samples of the given width.
std::string Samples(const std::vector<unsigned>& values, int width) {
    std::string bytes;
    // The low byte goes first: 300 at width 2 becomes 0x2C, 0x01. Bits above the width are dropped
    // without notice, so callers keep values below 256 for one byte and below 65536 for two.
    for (unsigned v : values)
        for (int b = 0; b < width; b++) bytes.push_back((char)((v >> (8 * b)) & 0xff));
    return bytes;
}

// Starts 3, 10, 17 and wraps at the modulus: with 256, index 36 gives 255 and index 37 gives 6.
// Since 7 shares no factor with 256, 251 or 65536, the 120-sample ramps used here hold no value
// twice, and a sample read from the wrong place shows.
std::vector<unsigned> Ramp(long n, unsigned modulus) {
    std::vector<unsigned> v(n);
    for (long i = 0; i < n; i++) v[i] = (unsigned)((i * 7 + 3) % modulus);
    return v;
}

// The output is kept beside the field because a refused volume leaves nothing else to examine;
// tests also stream it into their failure messages.
struct Loaded {
    std::string out;
    std::unique_ptr<HeightField> field;  // null when construction threw
};

// Builds the words of a command line: program name, volume path, then the format's own arguments,
// such as sample size and dimensions for RAW. Without extra words the format has to take
// everything from the file.
std::unique_ptr<Loaded> Load(const std::string& path, const std::vector<std::string>& extra = {}) {
    auto result = std::make_unique<Loaded>();
    std::vector<std::string> words = {"quorlex", path};
    words.insert(words.end(), extra.begin(), extra.end());
    result->field = ConstructHeightField(words, &result->out);
    return result;
}

// Four 16-bit little-endian numbers, 8 bytes in all: (1, 4, 5, 6) becomes 01 00 04 00 05 00 06 00.
// The samples follow directly after it.
std::string BinHeader(unsigned size, unsigned x, unsigned y, unsigned z) {
    return Samples({size, x, y, z}, 2);
}

// One row of the loader table. The content is written under the given file name, the arguments
// follow the path on the command line, and the output and the presence of a field are then
// compared with the last two members.
struct LoaderCase {
    // Also used as the googletest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* file;  // file name; the extension picks the format
    std::string content;
    std::vector<std::string> args;
    // Decides which later messages are required: a loading row must print the sample sum, a
    // failing row must print neither the sum nor the sort timing.
    bool loads;
    std::string expected;  // text that must appear in the output ("%s" stands for the path)
};

// The rows share two payloads for a 4 x 5 x 6 volume. Headers that name z first therefore read "6
// 5 4", while RAW arguments and BIN headers give 4, 5, 6.
std::vector<LoaderCase> LoaderCases() {
    const std::string raw120 = Samples(Ramp(120, 256), 1);
    // These values reach 119 * 7 + 3 = 836, so the high bytes are not all zero; the payload is 240
    // bytes long.
    const std::string raw120x2 = Samples(Ramp(120, 65536), 2);
    return {
        {"raw_loads",
         "a.raw",
         raw120,
         {"1", "4", "5", "6"},
         true,
         "File Type is RAW\nInput size (n): 4 x 5 x 6 = 120\nReading data took "},
        {"raw_i01_is_raw", "a.i01", raw120, {"1", "4", "5", "6"}, true, "File Type is RAW\n"},
        {"raw_img_is_raw", "a.img", raw120, {"1", "4", "5", "6"}, true, "File Type is RAW\n"},
        {"raw_data_is_raw", "a.data", raw120x2, {"2", "4", "5", "6"}, true, "= 120\n"},
        {"raw_too_few_arguments",
         "a.raw",
         raw120,
         {"1", "4", "5"},
         false,
         "File Type is RAW\nUnable to open RAW format file %s unless sample size and dimensions are "
         "specified.\n"},
        {"raw_missing_file",
         "missing.raw",
         "",
         {"1", "4", "5", "6"},
         false,
         "Unable to open RAW format file %s\n"},
        {"raw_sample_size_zero", "a.raw", raw120, {"0", "4", "5", "6"}, false, "Illegal sample size 0\n"},
        {"raw_sample_size_nine", "a.raw", raw120, {"9", "4", "5", "6"}, false, "Illegal sample size 9\n"},
        {"raw_sample_size_four",
         "a.raw",
         raw120,
         {"4", "4", "5", "6"},
         false,
         "Sample sizes greater than 2 not yet implemented.\n"},
        {"raw_x_2049", "a.raw", raw120, {"1", "2049", "5", "6"}, false, "Illegal x dimension 2049\n"},
        {"raw_y_zero", "a.raw", raw120, {"1", "4", "0", "6"}, false, "Illegal y dimension 0\n"},
        {"raw_z_junk", "a.raw", raw120, {"1", "4", "5", "six"}, false, "Illegal z dimension 0\n"},
        {"raw_short",
         "a.raw",
         raw120.substr(0, 119),
         {"1", "4", "5", "6"},
         false,
         "Binary read of input file failed.\n"},
        {"raw_over_grid_limit",
         "a.raw",
         raw120,
         {"1", "2048", "2048", "24"},
         false,
         "Requested array size 2048 x 2048 x 24 has 100663296 elements: more than the 100000000 "
         "elements allowed.\n"},
        {"vol_loads_from_file_end",
         "a.vol",
         "6 5 4\nsome header junk" + raw120,
         {"1"},
         true,
         "Input size (n): 4 x 5 x 6 = 120\n"},
        {"vol_needs_sample_size",
         "a.vol",
         "6 5 4\n" + raw120,
         {},
         false,
         "Unable to open VOL format file %s unless sample size is specified.\n"},
        {"vol_bad_dimension_first", "a.vol", "6 5 2049\n" + raw120, {}, false, "Illegal x dimension 2049\n"},
        {"vol_unparsable_header", "a.vol", "not a header", {"1"}, false, "Illegal x dimension 0\n"},
        {"vol_short",
         "a.vol",
         "6 5 4\n" + raw120.substr(0, 100),
         {"1"},
         false,
         "Binary read of input file failed.\n"},
        {"vol_missing", "missing.vol", "", {"1"}, false, "Unable to open file %s\n"},
        {"mha_loads",
         "a.mha",
         "NDims = 3\nDimSize = 6 5 4\nElementType = MET_UCHAR\n" + raw120,
         {"1"},
         true,
         "Dimensions read: 4 5 6\n"},
        // Without a sample size a .mha is read as a MetaImage, which needs ElementDataFile.
        {"mha_without_sample_size_is_read_as_metaimage",
         "a.mha",
         "NDims = 3\nDimSize = 6 5 4\n" + raw120,
         {},
         false,
         "MetaImage header %s: it has no ElementDataFile line.\n"},
        {"mha_unparsable_header",
         "a.mha",
         "ObjectType = Image\n",
         {"1"},
         false,
         "MHA header of %s not recognised: it needs the lines \"NDims = 3\" and \"DimSize = \" with three "
         "numbers.\n"},
        {"mha_short",
         "a.mha",
         "NDims = 3\nDimSize = 6 5 4\n" + raw120,
         {"2"},
         false,
         "Binary read of input file failed.\n"},
        {"mirg_loads_two_byte",
         "a.mirg",
         "X =6\nY =5\nZ =4\n" + raw120x2,
         {"ignored", "args"},
         true,
         "Dimensions read: 4 5 6\n"},
        {"mirg_bad_z", "a.mirg", "X =0\nY =5\nZ =4\n" + raw120x2, {}, false, "Illegal z dimension 0\n"},
        {"mirg_missing", "missing.mirg", "", {}, false, "Unable to open file %s\n"},
        {"bin_loads", "a.bin", BinHeader(1, 4, 5, 6) + raw120, {}, true, "= 120\n"},
        {"bin_extra_argument",
         "a.bin",
         BinHeader(1, 4, 5, 6) + raw120,
         {"1"},
         false,
         "Too many parameters for BIN file %s.\n"},
        {"bin_sample_size_nine",
         "a.bin",
         BinHeader(9, 4, 5, 6) + raw120,
         {},
         false,
         "Illegal sample size 9\n"},
        {"bin_y_2049", "a.bin", BinHeader(1, 4, 2049, 6), {}, false, "Illegal y dimension 2049\n"},
        {"bin_truncated_header",
         "a.bin",
         std::string("\x01\x00\x04", 3),
         {},
         false,
         "Illegal x dimension 0\n"},
        {"bin_missing", "missing.bin", "", {}, false, "Unable to open file %s\n"},
        {"ascii_loads",
         "a.txt",
         "1 2 3\n0.5 1.5 -2\n7 8 9\n",
         {"extra", "ignored"},
         true,
         "Input size (n): 1 x 2 x 3 = 6\n"},
        {"ascii_uppercase_raw_extension",
         "a.RAW",
         "1 1 2  4 5",
         {"1", "1", "1", "2"},
         true,
         "Input size (n): 1 x 1 x 2 = 2\n"},
        {"ascii_no_extension", "volume", "2 1 1 3 4", {}, true, "= 2\n"},
        {"ascii_missing_dimensions", "a.txt", "3 4", {}, false, "Illegal x dimension 0\n"},
        {"ascii_empty", "a.txt", "", {}, false, "Illegal x dimension 0\n"},
        {"ascii_comment",
         "a.txt",
         "  # made by hand\n1 1 2  3 4",
         {},
         false,
         "ASCII file %s starts with a comment ('#'); a text volume holds numbers only: X Y Z, then the "
         "samples.\n"},
        {"ascii_words_for_dimensions",
         "a.txt",
         "x 4 5\n",
         {},
         false,
         "ASCII file %s does not start with three numbers X Y Z.\n"},
        {"ascii_too_few_samples",
         "a.txt",
         "1 2 3  1 2 3 4",
         {},
         false,
         "ASCII file %s ends after 4 of 6 samples.\n"},
        {"ascii_not_a_number",
         "a.txt",
         "1 1 3  1 x 3",
         {},
         false,
         "ASCII file %s has text that is not a number at sample 1.\n"},
        {"ascii_nan", "a.txt", "1 1 3  1 2 nan", {}, false, "ASCII file %s has a NaN sample at (0, 0, 2).\n"},
        {"ascii_missing", "missing.txt", "", {}, false, "Unable to open file %s\n"},
    };
}

// Googletest finds this overload by argument-dependent lookup and shows the row's name in failure
// reports; without it the struct would be printed as raw bytes.
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

// Each row prepares its own file, runs the real constructor on it and checks three things: the
// expected text occurs somewhere in the output, a field exists exactly when the row says so, and
// the output begins with the start line even when loading fails.
TEST_P(LoaderTable, PrintsItsMessagesAndLoadsOrFails) {
    const LoaderCase& c = GetParam();
    std::string path = TempDir() + "/" + c.file;
    // Names that begin with "missing" stand for absent files: the path is removed rather than
    // written, so the open fails whatever was there before. The row's content is ignored.
    if (std::string(c.file).rfind("missing", 0) == 0)
        std::remove(path.c_str());
    else
        WriteFile(c.file, c.content);
    auto loaded = Load(path, c.args);
    std::string expected = c.expected;
    // Only the first "%s" is replaced, so a row can mention the path once. The real path is known
    // only at run time, because the directory name is generated.
    size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_NE(loaded->out.find(expected), std::string::npos) << loaded->out;
    EXPECT_EQ(loaded->field != nullptr, c.loads) << loaded->out;
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(loaded->out.rfind("Starting contour tree computation at: ", 0), 0u) << loaded->out;
    if (!c.loads) {
        // Every failure is one line after which construction stops: nothing is read or sorted.
        EXPECT_EQ(loaded->out.find("SampleSum"), std::string::npos) << loaded->out;
        EXPECT_EQ(loaded->out.find("Sorting data took"), std::string::npos) << loaded->out;
    } else {
        EXPECT_NE(loaded->out.find("SampleSum: "), std::string::npos) << loaded->out;
    }
}

// The generator turns each row into a test of its own, named after the row, so a single format or
// error can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(AllFormats, LoaderTable, ::testing::ValuesIn(LoaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sample (x, y, z) is sample number (x * yDim + y) * zDim + z of the file, in every format.
TEST(VolumeLoading, AxisOrderIsXSlowestZFastestInEveryFormat) {
    // Three different lengths, so that a loader that swaps two axes fails the dimension checks
    // below.
    const long X = 4, Y = 5, Z = 6;
    // Modulus 251 keeps all 120 values distinct and below 256, so the same numbers can be written
    // in one byte, in two bytes and as text, and compared with one reference.
    std::vector<unsigned> values = Ramp(X * Y * Z, 251);
    std::string one = Samples(values, 1), two = Samples(values, 2);
    std::string ascii = "4 5 6\n";
    for (unsigned v : values) ascii += std::to_string(v) + " ";
    // The VOL, MHA and MIRG headers list z, y, x, whereas the RAW arguments, the BIN header and
    // the text file list x, y, z. Every form must end up as the same 4 x 5 x 6 volume.
    struct Form {
        const char* file;
        std::string content;
        std::vector<std::string> args;
    } forms[] = {
        {"axis.raw", one, {"1", "4", "5", "6"}},
        {"axis2.raw", two, {"2", "4", "5", "6"}},
        {"axis.vol", "6 5 4\n" + one, {"1"}},
        {"axis.mha", "NDims = 3\nDimSize = 6 5 4\n" + two, {"2"}},
        {"axis.mirg", "X =6\nY =5\nZ =4\n" + two, {}},
        {"axis.bin", BinHeader(1, 4, 5, 6) + one, {}},
        {"axis.txt", ascii, {}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.file);
        auto loaded = Load(WriteFile(form.file, form.content), form.args);
        ASSERT_NE(loaded->field, nullptr) << loaded->out;
        HeightField& f = *loaded->field;
        EXPECT_EQ(f.xDim, X);
        EXPECT_EQ(f.yDim, Y);
        EXPECT_EQ(f.zDim, Z);
        // For example, (1, 2, 3) is sample (1 * 5 + 2) * 6 + 3 = 45, whose ramp value is (45 * 7 +
        // 3) % 251 = 67.
        for (long x = 0; x < X; x++)
            for (long y = 0; y < Y; y++)
                for (long z = 0; z < Z; z++)
                    ASSERT_EQ(*f.height(x, y, z), (float)values[(x * Y + y) * Z + z]) << x << y << z;
    }
}

// The counting sort must give exactly the compareHeight order: by value, ties by grid offset.
TEST(VolumeLoading, CountingSortEqualsCompareHeightOrderWithManyTies) {
    // A fixed seed makes the generated volumes the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    for (int width : {1, 2}) {
        // From one value, where every comparison is a tie, up to the full range of the width. With
        // 693 samples, even 256 one-byte values must leave ties.
        for (unsigned distinct : {1u, 3u, 50u, width == 1 ? 256u : 65536u}) {
            SCOPED_TRACE(testing::Message() << width << " bytes, " << distinct << " values");
            const long n = 9 * 7 * 11;
            std::vector<unsigned> values(n);
            double sum = 0;
            for (auto& v : values) {
                // Counts down from the largest value of the width, so the top of the range is
                // exercised: 3 distinct one-byte values are 253, 254 and 255.
                v = (width == 1 ? 255u : 65535u) - random() % distinct;
                sum += v;
            }
            std::string raw = Samples(values, width);
            // Slices of the sort: one; several of uneven length; more than there are samples of
            // some values.
            for (int threads : {1, 2, 7}) {
                SCOPED_TRACE(testing::Message() << threads << " threads");
                std::vector<float> samples(n);
                std::vector<uint32_t> counted(n);
                // The call returns the sum and fills both arrays: the samples as floats in grid
                // order, and their grid offsets in sorted order. The sum is compared exactly, so
                // it may not depend on the number of threads; whole numbers of this size add
                // without rounding in a double.
                EXPECT_EQ(CountingSortSamples((const unsigned char*)raw.data(), width, n, samples.data(),
                                              counted.data(), threads),
                          sum);
                for (long i = 0; i < n; i++) ASSERT_EQ(samples[i], (float)values[i]);
                // The reference sorts pointers into the samples array itself. The comparison
                // breaks ties by address, and within one array address order is grid order, so the
                // result is fully determined although qsort is not stable.
                std::vector<float*> reference(n);
                for (long i = 0; i < n; i++) reference[i] = samples.data() + i;
                std::qsort(reference.data(), n, sizeof(float*), compareHeightVoid);
                // Subtracting the array's start turns each sorted pointer into a grid offset, the
                // form the counting sort delivers.
                for (long i = 0; i < n; i++)
                    ASSERT_EQ(counted[i], reference[i] - samples.data()) << "slot " << i;
            }
        }
    }
}

// Through the loader: the extremes come from the ends of the sorted order.
TEST(VolumeLoading, MinimumAndMaximumOfARandomTwoByteVolume) {
    std::mt19937 random(7);
    std::vector<unsigned> values(6 * 5 * 4);
    // Values lie between 1000 and 60999, so a minimum of 0 or a maximum of 65535 cannot come from
    // the data. Floats hold whole numbers of this size exactly, which allows the equality checks
    // below.
    for (auto& v : values) v = 1000 + random() % 60000;
    auto loaded = Load(WriteFile("extremes.raw", Samples(values, 2)), {"2", "6", "5", "4"});
    ASSERT_NE(loaded->field, nullptr) << loaded->out;
    EXPECT_EQ(loaded->field->minHeight, (float)*std::min_element(values.begin(), values.end()));
    EXPECT_EQ(loaded->field->maxHeight, (float)*std::max_element(values.begin(), values.end()));
}

// The first two samples are equal, so the one at the lower address must sort first, and swapping
// the arguments must flip the sign. The third is lower in value but higher in address, which shows
// that value is compared before address.
TEST(VolumeLoading, CompareHeightBreaksTiesByAddressAndFlagsSelfComparison) {
    float samples[3] = {5.0f, 5.0f, 4.0f};
    EXPECT_EQ(compareHeight(&samples[0], &samples[1]), -1);
    EXPECT_EQ(compareHeight(&samples[1], &samples[0]), 1);
    EXPECT_EQ(compareHeight(&samples[2], &samples[0]), -1);
    EXPECT_EQ(compareHeight(&samples[0], &samples[2]), 1);
    // Comparing a sample with itself leaves neither value nor address to decide; the result is 0
    // and a message goes to standard output, so the call runs inside the capture.
    std::string out = CaptureStdout([&] { EXPECT_EQ(compareHeight(&samples[1], &samples[1]), 0); });
    EXPECT_EQ(out.rfind("Major problem:  neither sorted higher.\n", 0), 0u) << out;
}

// All 60 samples hold the largest two-byte value, so the sort has nothing but ties. Construction
// must still succeed, with minimum and maximum equal.
TEST(VolumeLoading, AllEqualTwoByteSamplesSortInGridOrder) {
    std::vector<unsigned> values(3 * 4 * 5, 65535);
    auto loaded = Load(WriteFile("flat.raw", Samples(values, 2)), {"2", "3", "4", "5"});
    ASSERT_NE(loaded->field, nullptr) << loaded->out;
    EXPECT_EQ(loaded->field->minHeight, 65535.0f);
    EXPECT_EQ(loaded->field->maxHeight, 65535.0f);
}

// The sum is exact in double precision for integer samples; single precision would lose digits.
TEST(VolumeLoading, SampleSumIsExactAndPrinted) {
    // Must equal 100 * 100 * 200, the shape passed to Load below.
    const long n = 2 * 1000 * 1000;
    std::vector<unsigned> values(n);
    double expected = 0;
    for (long i = 0; i < n; i++) {
        // Runs through 60000 to 64999 and repeats 400 times, staying within two bytes. The total
        // is 2000000 * 62499.5 = 124999000000, far beyond the 2^24 up to which a float holds every
        // whole number.
        values[i] = 60000 + (unsigned)(i % 5000);
        expected += values[i];
    }
    auto loaded = Load(WriteFile("sum.raw", Samples(values, 2)), {"2", "100", "100", "200"});
    ASSERT_NE(loaded->field, nullptr) << loaded->out;
    EXPECT_EQ(loaded->field->sampleSum, expected);
    char line[64];
    // The line is formatted here with the width and single decimal expected of the program, so the
    // printed text is checked as well as the stored value.
    std::snprintf(line, sizeof line, "SampleSum: %12.1f\n", expected);
    EXPECT_NE(loaded->out.find(line), std::string::npos) << loaded->out;
}

// Flushing prints the pending text and empties the buffer; printing leaves it in place. So "second
// line" appears for two prints and once more for the flush, after which another flush has nothing
// to show. The order of the calls is the test.
TEST(TimingBuffer, FlushPrintsOnceAndExitPrintRepeatsOnlyUnflushedText) {
    LogSink& log = StandardOutput();
    log.StartTiming();
    log.appendTiming("first %d\n", 1);
    EXPECT_EQ(CaptureStdout([&] { log.flushTimingBuffer(); }), "first 1\n");
    log.appendTiming("second %s\n", "line");
    EXPECT_EQ(CaptureStdout([&] { log.printTimingBuffer(); }), "second line\n");
    EXPECT_EQ(CaptureStdout([&] { log.printTimingBuffer(); }), "second line\n");
    EXPECT_EQ(CaptureStdout([&] { log.flushTimingBuffer(); }), "second line\n");
    EXPECT_EQ(CaptureStdout([&] { log.flushTimingBuffer(); }), "");
}

// Offers 3000 * 1000 = 3000000 characters. The text must stop at exactly two characters below the
// buffer size, and later appends must neither extend nor alter it.
TEST(TimingBuffer, AppendingPastTheEndIsBounded) {
    CapturingLog log;
    std::string chunk(1000, 'x');
    for (int i = 0; i < 3000; i++) log.appendTiming("%s", chunk.c_str());
    EXPECT_EQ(log.TimingText().size(), kTimingBufferSize - 2);
    // Comparing the content as well as the length shows that no terminator or other stray
    // character lies between the chunks or at the cut.
    EXPECT_EQ(log.TimingText(), std::string(kTimingBufferSize - 2, 'x'));
}

}  // namespace
