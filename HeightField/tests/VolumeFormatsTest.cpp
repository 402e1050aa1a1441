// The typed volume formats (NIfTI-1/-2, NRRD, MetaImage) and their sample types, loaded through
// the real constructor from small files written here byte by byte: shape, a known sample at an
// asymmetric position, the sample sum and the spacing; then a table of bad files with their
// lines. The exact radix sort of float samples is checked against the plain comparison sort.
#include <gtest/gtest.h>
#include <nifti1.h>
#include <nifti2.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HeightField.h"
#include "TestVolumes.h"

namespace {

// One sample formula feeds both sides of the format tests: ValueAt gives the number for a grid
// position, Encode and SampleBytes turn the numbers into file bytes, the header builders wrap
// them, and the good-file test asks ValueAt again for what the loaded grid must hold. FormatCases
// and BadCases build whole files in memory, and a test writes its row's files just before
// ConstructHeightField loads them. The directory is created on the first call and shared by the
// tests here. File names can recur between the tables, as b.nii does, so a test must not rely on
// files another one left behind. The sort, stretch and exact-ranking tests stand apart from the
// tables.
std::string TempDir() {
    static const std::string dir = MakeTempDirectory("/tmp/quorlex-formats-XXXXXX");
    return dir;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
    return WriteBytesFile(TempDir(), name, bytes);
}

// The shape every good file has: x = 3 slices of y = 4 rows of z = 5 samples, file order z
// fastest, so the file's first extent is 5 and its last 3.
constexpr long X = 3, Y = 4, Z = 5;

// The order of the enumerators is an index: NiftiType, MetType, NrrdType, the sample type names in
// the load test and the test name suffixes look up (int)t in arrays laid out the same way. A new
// type has to be added at the same position in all of them, and in Width, ValueAt and Encode.
enum class T { u8, i8, u16, i16, u32, i32, f32, f64 };

// Types that are not named here fall through to 4 bytes, which is right for u32, i32 and f32; a
// new type of another width needs its own branch.
int Width(T t) { return t == T::u8 || t == T::i8 ? 1 : t == T::u16 || t == T::i16 ? 2 : t == T::f64 ? 8 : 4; }

// The value of sample (x, y, z) of a volume of type t: distinct, and negative for signed types.
double ValueAt(T t, long x, long y, long z) {
    // The base is the sample's index in the file, since 20 = Y * Z and 5 = Z: (2, 1, 3) gives 40 +
    // 5 + 3 = 48. Every formula below grows with it, so the first sample is the minimum and the
    // last the maximum, which the load test relies on.
    const double base = (double)(x * 20 + y * 5 + z);  // 0..59
    switch (t) {
        case T::u8:
            // Reaches 59 * 4 = 236, above 127, so bytes read as signed would show up as negative
            // numbers.
            return base * 4;
        case T::i8:
            // Runs from -60 to 58, within a signed byte and on both sides of zero.
            return base * 2 - 60;
        case T::u16:
            // Reaches 59000, above 32767, so a reader that takes the samples for signed shorts
            // fails.
            return base * 1000;
        case T::i16:
            return base * 500 - 15000;
        case T::u32:
            // Reaches 14750000, still below 2^24 = 16777216, so every value survives the
            // conversion to float unchanged.
            return base * 250000;
        case T::i32:
            return base * 100000 - 3000000;
        case T::f32:
            // Quarters and eighths from -7.125 to 7.625 are exact in a float, so encoding loses
            // nothing.
            return base * 0.25 - 7.125;
        case T::f64:
            // These values are generally not exact in a float, so the grid holds rounded samples
            // while the expected sum is built from the doubles.
            return base * 1.5e-3 - 0.0441;
    }
    return 0;
}

// One sample's bytes in the given order.
std::string Encode(T t, double v, bool big) {
    unsigned char b[8];
    // Every type is first reduced to its bit pattern in the low bytes of u, so one loop at the end
    // can write any width in either byte order.
    uint64_t u = 0;
    switch (t) {
        case T::u8:
            u = (uint8_t)v;
            break;
        case T::i8:
            // The value passes through the signed type first because converting a negative double
            // straight to an unsigned integer is undefined. The second cast then wraps it: -60
            // becomes 196, or 0xC4.
            u = (uint8_t)(int8_t)v;
            break;
        case T::u16:
            u = (uint16_t)v;
            break;
        case T::i16:
            u = (uint16_t)(int16_t)v;
            break;
        case T::u32:
            u = (uint32_t)v;
            break;
        case T::i32:
            u = (uint32_t)(int32_t)v;
            break;
        case T::f32: {
            float f = (float)v;
            uint32_t w;
            // Copies the bits of the float; a cast would convert the number to an integer instead.
            std::memcpy(&w, &f, 4);
            u = w;
            break;
        }
        case T::f64:
            std::memcpy(&u, &v, 8);
            break;
    }
    const int w = Width(t);
    // Byte k, counted from the least significant, goes to position k, or to w - 1 - k for
    // big-endian. The 16-bit value 1000 = 0x03E8 is written E8 03 or 03 E8. Shifting keeps this
    // independent of the byte order of the host.
    for (int k = 0; k < w; k++) b[big ? w - 1 - k : k] = (unsigned char)(u >> (8 * k));
    return std::string((const char*)b, (size_t)w);
}

// Sample (x, y, z) lands at index (x * Y + y) * Z + z, because z is the innermost loop. The result
// is 60 samples long, so 120 bytes for a 16-bit type.
std::string SampleBytes(T t, bool big) {
    std::string s;
    for (long x = 0; x < X; x++)
        for (long y = 0; y < Y; y++)
            for (long z = 0; z < Z; z++) s += Encode(t, ValueAt(t, x, y, z), big);
    return s;
}

std::string Deflate(const std::string& data, bool gzip) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Adding 16 to the window bits makes zlib write a gzip header and trailer; without it the
    // stream gets the zlib wrapper. The .nii.gz and NRRD files here use the first, the compressed
    // MetaImage files the second.
    deflateInit2(&s, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case before compressing, so a single deflate call with
    // Z_FINISH can write the whole stream; the resize afterwards cuts it to the bytes produced.
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = (Bytef*)data.data();
    s.avail_in = (uInt)data.size();
    s.next_out = (Bytef*)&out[0];
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

int NiftiType(T t) {
    const int codes[] = {DT_UINT8, DT_INT8, DT_UINT16, DT_INT16, DT_UINT32, DT_INT32, DT_FLOAT32, DT_FLOAT64};
    return codes[(int)t];
}

// A single-file NIfTI-1 volume (header, 4 bytes of empty extension, samples).
std::string Nifti1(T t, const float pixdim[3], long nt = 1, float slope = 0, float inter = 0,
                   int datatype = 0) {
    nifti_1_header h;
    std::memset(&h, 0, sizeof h);
    h.sizeof_hdr = 348;
    // A fourth dimension is declared just for more than one volume, so a plain file has dim[0] =
    // 3.
    h.dim[0] = nt > 1 ? 4 : 3;
    // NIfTI lists the fastest axis first, and that is z here, so the extents and pixdim run in the
    // order z, y, x.
    h.dim[1] = Z;
    h.dim[2] = Y;
    h.dim[3] = X;
    h.dim[4] = (short)nt;
    h.dim[5] = h.dim[6] = h.dim[7] = 1;
    // A non-zero datatype replaces the type code alone; bitpix and the samples still follow t. The
    // complex row passes T::f64 with DT_COMPLEX64, both 8 bytes wide, so the file stays consistent
    // in size and the type is what gets it refused.
    h.datatype = (short)(datatype ? datatype : NiftiType(t));
    h.bitpix = (short)(8 * Width(t));
    h.pixdim[0] = 1;
    for (int i = 0; i < 3; i++) h.pixdim[i + 1] = pixdim[i];
    // The samples begin after the 348-byte header and the 4 extension bytes: 348 + 4 = 352.
    h.vox_offset = 352;
    h.scl_slope = slope;
    h.scl_inter = inter;
    std::memcpy(h.magic, "n+1\0", 4);
    std::string s((const char*)&h, sizeof h);
    s += std::string(4, '\0');
    std::string data = SampleBytes(t, false);
    // Appends nt - 1 copies and the return adds the last one, so the file holds exactly the nt
    // volumes that dim[4] declares.
    for (long k = 1; k < nt; k++) s += data;
    return s + data;
}

std::string Nifti2(T t, const float pixdim[3], bool big) {
    nifti_2_header h;
    std::memset(&h, 0, sizeof h);
    h.sizeof_hdr = 540;
    // The magic is copied by length because it has a zero byte in the middle, where a string copy
    // would stop.
    std::memcpy(h.magic, "n+2\0\r\n\032\n", 8);
    h.datatype = (int16_t)NiftiType(t);
    h.bitpix = (int16_t)(8 * Width(t));
    h.dim[0] = 3;
    h.dim[1] = Z;
    h.dim[2] = Y;
    h.dim[3] = X;
    h.dim[4] = h.dim[5] = h.dim[6] = h.dim[7] = 1;
    h.pixdim[0] = 1;
    for (int i = 0; i < 3; i++) h.pixdim[i + 1] = pixdim[i];
    h.vox_offset = 544;
    std::string s((const char*)&h, sizeof h);
    if (big) {  // every field of the header swapped, as a big-endian writer leaves it
        // Reverses one field in place, given its byte offset and width. The magic is a byte string
        // and keeps its order, and the fields not listed are zero, which reads the same either
        // way. Any further field that is given a value above needs its own swap here, or the
        // big-endian file would carry it in the wrong order.
        auto swap = [&s](size_t at, int width) { std::reverse(s.begin() + at, s.begin() + at + width); };
        swap(0, 4);
        swap(12, 2);
        swap(14, 2);
        for (int i = 0; i < 8; i++) swap(16 + 8 * i, 8);
        for (int i = 0; i < 8; i++) swap(104 + 8 * i, 8);
        swap(168, 8);
        swap(176, 8);
        swap(184, 8);
    }
    // The four extension bytes are zero and need no swapping; the samples get the byte order of
    // the header from Encode.
    return s + std::string(4, '\0') + SampleBytes(t, big);
}

const char* MetType(T t) {
    const char* names[] = {"MET_UCHAR", "MET_CHAR", "MET_USHORT", "MET_SHORT",
                           "MET_UINT",  "MET_INT",  "MET_FLOAT",  "MET_DOUBLE"};
    return names[(int)t];
}

const char* NrrdType(T t) {
    const char* names[] = {"uchar", "signed char", "ushort", "short", "uint", "int", "float", "double"};
    return names[(int)t];
}

// One row of the good-file table. `files` can hold more than one entry, because a detached header
// needs its data file beside it, and `file` must be one of the names written.
struct FormatCase {
    // Left empty in the NIfTI-1 rows, where FormatCaseName builds a name from the type instead.
    const char* name;
    T type;
    std::string file;  // the path handed to the loader, relative to the temp directory
    std::vector<std::pair<std::string, std::string>> files;  // written before loading
    // Extra command-line words, placed after the path; the rows below leave it empty.
    std::vector<std::string> args;
    float spacing[3];  // expected, x y z
    const char* format;
};

std::vector<FormatCase> FormatCases() {
    const float px[3] = {0.5f, 0.75f, 2.0f};  // file order: along z, y, x
    std::vector<FormatCase> cases;
    auto add = [&](FormatCase c) { cases.push_back(std::move(c)); };
    // NIfTI: every type little-endian, NIfTI-2 big-endian, gzip.
    for (T t : {T::u8, T::i8, T::u16, T::i16, T::u32, T::i32, T::f32, T::f64}) {
        // The type's number in the name gives each of the eight NIfTI-1 files its own path.
        std::string n = std::string("nifti1_") + std::to_string((int)t) + ".nii";
        // The expected spacing is px reversed: the file gives 0.5 for its first axis, which is z,
        // while the grid lists x first.
        add({"", t, n, {{n, Nifti1(t, px)}}, {}, {2.0f, 0.75f, 0.5f}, "NIfTI-1"});
    }
    add({"nifti2_i16_big",
         T::i16,
         "b.nii",
         {{"b.nii", Nifti2(T::i16, px, true)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "NIfTI-2"});
    add({"nifti2_f32_little_gz",
         T::f32,
         "c.nii.gz",
         {{"c.nii.gz", Deflate(Nifti2(T::f32, px, false), true)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "NIfTI-2"});
    // MetaImage: detached .mhd with MSB data, .mha LOCAL compressed, .mha LOCAL plain with HeaderSize.
    auto meta = [&](T t, const std::string& tail) {
        // The tail must end with the ElementDataFile line, since for LOCAL the sample bytes are
        // appended directly after its newline.
        return std::string("ObjectType = Image\nNDims = 3\nDimSize = 5 4 3\nElementSpacing = 0.5 0.75 2\n") +
               "ElementType = " + MetType(t) + "\n" + tail;
    };
    add({"mhd_u16_msb",
         T::u16,
         "d.mhd",
         {{"d.mhd",
           meta(T::u16, "BinaryData = True\nBinaryDataByteOrderMSB = True\nElementDataFile = d.data\n")},
          {"d.data", SampleBytes(T::u16, true)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "MetaImage"});
    // The word "garbage" is 7 bytes long to match HeaderSize = 7; changing either alone would
    // shift every sample.
    add({"mhd_i32_headersize",  // HeaderSize bytes skipped in the data file
         T::i32,
         "e.mhd",
         {{"e.mhd", meta(T::i32, "HeaderSize = 7\nElementDataFile = e.bytes\n")},
          {"e.bytes", "garbage" + SampleBytes(T::i32, false)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "MetaImage"});
    // The header does not state the compressed size, so the loader has to cope without that field.
    add({"mha_f64_local_compressed",
         T::f64,
         "f.mha",
         {{"f.mha", meta(T::f64, "CompressedData = True\nElementDataFile = LOCAL\n") +
                        Deflate(SampleBytes(T::f64, false), false)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "MetaImage"});
    // Four bytes of "junk" lie between the header and the 60 samples. A reader that started right
    // after the header would see every value four places too late.
    add({"mha_i8_local_at_end",  // HeaderSize -1: the samples are the file's last bytes
         T::i8,
         "g.mha",
         {{"g.mha",
           meta(T::i8, "HeaderSize = -1\nElementDataFile = LOCAL\n") + "junk" + SampleBytes(T::i8, false)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "MetaImage"});
    // NRRD: attached raw big-endian with spacings, attached gzip with space directions, detached.
    auto nrrd = [&](T t, const std::string& extra) {
        // The text ends without a blank line so that a caller can add fields. Rows with attached
        // samples close the header with an empty line themselves; the detached one has no samples
        // to separate.
        return std::string("NRRD0004\n# a comment\ntype: ") + NrrdType(t) + "\ndimension: 3\nsizes: 5 4 3\n" +
               extra;
    };
    // The "units:=mm" line is a key/value pair and not a field, so it must be passed over without
    // upsetting the load.
    add({"nrrd_i16_big_raw",
         T::i16,
         "h.nrrd",
         {{"h.nrrd", nrrd(T::i16, "endian: big\nencoding: raw\nspacings: 0.5 0.75 2\nunits:=mm\n\n") +
                         SampleBytes(T::i16, true)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "NRRD"});
    // The spacing of an axis is the length of its direction vector: (0,-2,0) gives 2 and
    // (0,0,0.75) gives 0.75. Taking the diagonal entries would give 0 for both the second and the
    // third axis.
    add({"nrrd_f32_gzip_directions",
         T::f32,
         "i.nrrd",
         {{"i.nrrd", nrrd(T::f32,
                          "endian: little\nencoding: gzip\nspace: right-anterior-superior\n"
                          "space directions: (0.5,0,0) (0,0,0.75) (0,-2,0)\n\n") +
                         Deflate(SampleBytes(T::f32, false), true)}},
         {},
         {2.0f, 0.75f, 0.5f},
         "NRRD"});
    // The line skip of 2 passes over "two" and "lines" with their newlines, 10 bytes in all. The
    // header gives no spacings, so 1 is expected on each axis.
    add({"nhdr_u32_detached_lineskip",
         T::u32,
         "j.nhdr",
         {{"j.nhdr", nrrd(T::u32, "endian: little\nencoding: raw\nline skip: 2\ndata file: j.raw\n")},
          {"j.raw", "two\nlines\n" + SampleBytes(T::u32, false)}},
         {},
         {1.0f, 1.0f, 1.0f},
         "NRRD"});
    return cases;
}

// GoogleTest finds this overload by argument type and prints the file name for a failing row; the
// case name would be blank for the NIfTI-1 rows.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, LoadsShapeValuesSumAndSpacing) {
    const FormatCase& c = GetParam();
    for (const auto& f : c.files) WriteFile(f.first, f.second);
    // The words imitate a command line, with the program name first and the path second.
    std::vector<std::string> words = {"quorlex", TempDir() + "/" + c.file};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::string out;
    std::unique_ptr<HeightField> field = ConstructHeightField(words, &out);
    // A refused file yields a null pointer, and the loader's captured output then tells why. The
    // checks below dereference the field, so the test must stop here.
    ASSERT_NE(field, nullptr) << out;
    HeightField& f = *field;
    EXPECT_EQ(f.xDim, X);
    EXPECT_EQ(f.yDim, Y);
    EXPECT_EQ(f.zDim, Z);
    EXPECT_STREQ(f.formatName, c.format);
    const char* names[] = {"uint8", "int8", "uint16", "int16", "uint32", "int32", "float32", "float64"};
    EXPECT_STREQ(f.sampleTypeName, names[(int)c.type]);
    // The known sample at an asymmetric position, and every other one.
    EXPECT_EQ(*f.height(2, 1, 3), (float)ValueAt(c.type, 2, 1, 3));
    // Added up in double from the unrounded values, so for f64 samples a loader that summed the
    // rounded floats of the grid would be expected to drift away from it.
    double sum = 0;
    for (long x = 0; x < X; x++)
        for (long y = 0; y < Y; y++)
            for (long z = 0; z < Z; z++) {
                // The grid stores floats, so the expected value is rounded the same way before an
                // exact comparison. The assertion ends the test at the first wrong sample instead
                // of reporting up to 60 of them.
                ASSERT_EQ(*f.height(x, y, z), (float)ValueAt(c.type, x, y, z)) << x << y << z;
                sum += ValueAt(c.type, x, y, z);  // the sum of the exact values
            }
    EXPECT_DOUBLE_EQ(f.sampleSum, sum);
    // The smallest value sits at index 0 and the largest at index 59 for every type, because
    // ValueAt grows with the index.
    EXPECT_EQ(f.minHeight, (float)ValueAt(c.type, 0, 0, 0));
    EXPECT_EQ(f.maxHeight, (float)ValueAt(c.type, X - 1, Y - 1, Z - 1));
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(f.spacing[i], c.spacing[i]) << i;
    // Shows that the load got as far as sorting; the bad-file test requires the same text to be
    // absent.
    EXPECT_NE(out.find("Sorting data took"), std::string::npos);
}

std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    static const char* const kTypes[] = {"u8", "i8", "u16", "i16", "u32", "i32", "f32", "f64"};
    // GoogleTest needs unique test names, so the rows without one are told apart by their sample
    // type.
    return info.param.name[0] ? std::string(info.param.name)
                              : "nifti1_" + std::string(kTypes[(int)info.param.type]);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(FormatCases()), FormatCaseName);

// One row of the bad-file table. The expected text is searched for within the output, so a row may
// give just the beginning of a line when the rest is detail it does not want to pin down.
struct BadCase {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;  // the line, "%s" standing for the path of `file`
};

// The bytes with a field overwritten at `at` (host byte order, as the little-endian tests write).
template <typename V>
std::string Patched(std::string bytes, size_t at, V value) {
    // The number of bytes overwritten is the size of V, so the caller's type must match the field.
    // A plain int 0 at offset 44 would clear dim[2] and dim[3] together, hence the int16_t casts
    // in the rows. The string is taken by value, which leaves the shared base file intact.
    std::memcpy(&bytes[at], &value, sizeof value);
    return bytes;
}

std::vector<BadCase> BadCases() {
    const float px[3] = {1, 1, 1};
    const std::string meta = "ObjectType = Image\nNDims = 3\nElementType = MET_USHORT\n";
    // The intact base file, 352 + 120 = 472 bytes. Cutting 3 bytes leaves the last sample
    // incomplete, and cutting 12 from its gzip form removes the 8-byte trailer and 4 bytes of the
    // compressed data itself.
    const std::string nifti = Nifti1(T::u16, px);
    // A zlib stream despite the name, as the compressed MetaImage rows need; the gzip rows call
    // Deflate with true.
    const std::string gz = Deflate(SampleBytes(T::u16, false), false);
    std::string corrupt = gz;
    // Two neighbouring bytes in the middle are altered while the length stays the same, so the
    // stream is damaged without being short.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    std::string nanSamples = SampleBytes(T::f32, false);
    const float nan = NAN;
    // The index is (2 * 4 + 1) * 5 + 3 = 48, which is sample (2, 1, 3), at byte 192. The message
    // must name that same position.
    std::memcpy(&nanSamples[4 * ((2 * Y + 1) * Z + 3)], &nan, 4);
    // Ends without a blank line, so rows can add a spacing, direction or encoding field before
    // they close the header.
    const std::string nrrd = "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 5 4 3\nendian: little\n";
    const std::string nrrdSamples = SampleBytes(T::u16, false);
    // NIfTI-1 header fields: dim[i] at 40 + 2i, pixdim[i] at 76 + 4i, vox_offset at 108; NIfTI-2:
    // dim[i] at 16 + 8i, pixdim[i] at 104 + 8i. Samples start at 352 (544).
    const std::string floats = Nifti1(T::f32, px);
    const std::string nifti2 = Nifti2(T::u16, px, false);
    std::string badChecksum = Deflate(nifti, true);
    // The trailer is 4 bytes of checksum followed by 4 bytes of length, so this position hits the
    // checksum. The samples still unpack to the right bytes and the right length, and just a
    // comparison of the checksum can tell.
    badChecksum[badChecksum.size() - 6] ^= 0x20;  // a byte of the CRC-32 trailer
    const std::string offsetLine =
        "NIfTI file %s: vox_offset %s does not lie at or after the header and its "
        "extensions (byte 352) and within the file.\n";
    auto offsetCase = [&](const char* name, const char* file, float offset, const char* shown, bool gz) {
        std::string line = offsetLine;
        // The line holds two markers. The search for the second starts just past the first, and
        // that one is left for the test to replace with the path.
        line.replace(line.find("%s", line.find("%s") + 2), 2, shown);
        const std::string bytes = Patched(nifti, 108, offset);
        return BadCase{name, file, {{file, gz ? Deflate(bytes, true) : bytes}}, line};
    };
    // Shared by the NIfTI, NRRD and MetaImage rows, which ties the three formats to one wording
    // and one range.
    const std::string spacingTail = " is not a voxel spacing (a positive number from 1e-12 to 1e+12).\n";
    // Several numbers are chosen to get past a weaker check. NDims 4294967299 is 2^32 + 3 and
    // would become 3 in 32 bits. The file with 2000 x 2000 x 20 samples has 80000000 elements,
    // under the limit of 100000000, so the size of its compressed data has to give it away. The
    // 119-byte file is one short of 60 * 2. Infinity at index 7 is sample (0, 1, 2), since 1 * 5 +
    // 2 = 7. The two size rows append 60 bytes, enough for 5 x 4 x 3, so the spelling of the last
    // number is the fault.
    return {
        // Samples the NIfTI library would have made 0, offsets it would have mended, dimensions
        // it would have replaced, spacings that overflow or underflow a float.
        {"nifti_nan",
         "nan.nii",
         {{"nan.nii", Patched(floats, 352 + 4 * ((2 * Y + 1) * Z + 3), NAN)}},
         "%s has a NaN sample at (2, 1, 3).\n"},
        {"nifti_gz_infinite",
         "inf.nii.gz",
         {{"inf.nii.gz", Deflate(Patched(floats, 352 + 4 * 7, -INFINITY), true)}},
         "%s has a sample at (0, 1, 2) that is infinite or beyond the range of a float.\n"},
        offsetCase("nifti_offset_zero", "o0.nii", 0.0f, "0", false),
        offsetCase("nifti_offset_negative", "o1.nii", -4.0f, "-4", false),
        offsetCase("nifti_gz_offset_nan", "o2.nii.gz", NAN, "nan", true),
        offsetCase("nifti_gz_offset_huge", "o3.nii.gz", 1e30f, "1e+30", true),
        offsetCase("nifti_offset_inside_header", "o4.nii", 348.0f, "348", false),
        {"nifti_dim0_zero",
         "d0.nii",
         {{"d0.nii", Patched(nifti, 40, (int16_t)0)}},
         "NIfTI file %s: dim[0] is 0; a volume needs 1 to 7 dimensions.\n"},
        {"nifti_dim2_zero",
         "d2.nii",
         {{"d2.nii", Patched(nifti, 44, (int16_t)0)}},
         "NIfTI file %s: dim[2] is 0; every extent up to dim[0] must be at least 1.\n"},
        {"nifti2_dim3_negative",
         "d3.nii",
         {{"d3.nii", Patched(nifti2, 16 + 8 * 3, (int64_t)(-(1LL << 62)))}},
         "NIfTI file %s: dim[3] is -4611686018427387904; every extent up to dim[0] must be at least 1.\n"},
        {"nifti2_pixdim_underflow",
         "p1.nii",
         {{"p1.nii", Patched(nifti2, 104 + 8 * 1, 1e-300)}},
         "NIfTI file %s: pixdim[1] 1e-300" + spacingTail},
        {"nifti_pixdim_negative",
         "p2.nii",
         {{"p2.nii", Patched(nifti, 76 + 4 * 3, -2.0f)}},
         "NIfTI file %s: pixdim[3] -2" + spacingTail},
        {"nifti_gz_checksum",
         "crc.nii.gz",
         {{"crc.nii.gz", badChecksum}},
         "NIfTI file %s: its compressed data fail the gzip checksum (the file is corrupt).\n"},
        {"nrrd_spacing_overflow",
         "sp.nrrd",
         {{"sp.nrrd", nrrd + "spacings: 1e39 1 1\n\n" + nrrdSamples}},
         "NRRD header %s: the spacing of the first axis 1e+39" + spacingTail},
        {"nrrd_zero_direction",
         "dir.nrrd",
         {{"dir.nrrd", nrrd + "space directions: (1,0,0) (0,0,0) (0,0,1)\n\n" + nrrdSamples}},
         "NRRD header %s: the spacing of the second axis 0" + spacingTail},
        {"nrrd_16_bit_without_endian",
         "end.nrrd",
         {{"end.nrrd", "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 5 4 3\n\n" + nrrdSamples}},
         "NRRD header %s: it has no endian field, which 2-byte samples need.\n"},
        {"nrrd_size_with_exponent",
         "se.nrrd",
         {{"se.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 5 4 3e0\n\n" + std::string(60, 'a')}},
         "NRRD header %s: sizes needs one positive integer per dimension.\n"},
        {"nrrd_size_in_hexadecimal",
         "sx.nrrd",
         {{"sx.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 5 4 0x3\n\n" + std::string(60, 'a')}},
         "NRRD header %s: sizes needs one positive integer per dimension.\n"},
        {"mha_spacing_underflow",
         "su.mha",
         {{"su.mha",
           meta + "DimSize = 5 4 3\nElementSpacing = 1e-50 1 1\nElementDataFile = LOCAL\n" + nrrdSamples}},
         "MetaImage header %s: ElementSpacing 1st entry 1e-50" + spacingTail},
        {"mhd_data_file_with_a_blank",
         "bl.mhd",
         {{"bl.mhd", meta + "DimSize = 5 4 3\nElementDataFile = my scan.raw\n"},
          {"my scan.raw", nrrdSamples}},
         "MetaImage header %s: ElementDataFile 'my scan.raw' has a blank in its name, which MetaImage reads "
         "as a "
         "file pattern; rename the data file.\n"},
        {"nifti_4d",
         "a.nii",
         {{"a.nii", Nifti1(T::u16, px, 2)}},
         "NIfTI file %s holds 2 volumes of 5 x 4 x 3; only a single 3D volume can be loaded.\n"},
        {"nifti_complex",
         "b.nii",
         {{"b.nii", Nifti1(T::f64, px, 1, 0, 0, DT_COMPLEX64)}},
         "NIfTI file %s has datatype 32 (COMPLEX64), which is not supported.\n"},
        {"nifti_truncated",
         "c.nii",
         {{"c.nii", nifti.substr(0, nifti.size() - 3)}},
         "NIfTI file %s: its samples do not all arrive (the file is truncated or corrupt).\n"},
        {"nifti_gz_truncated",
         "d.nii.gz",
         {{"d.nii.gz", Deflate(nifti, true).substr(0, Deflate(nifti, true).size() - 12)}},
         "NIfTI file %s: its samples do not all arrive (the file is truncated or corrupt).\n"},
        {"nifti_not_a_header",
         "e.nii",
         {{"e.nii", std::string(400, 'x')}},
         "NIfTI file %s has no readable NIfTI header.\n"},
        {"mhd_missing_data_file",
         "f.mhd",
         {{"f.mhd", meta + "DimSize = 5 4 3\nElementDataFile = nowhere.raw\n"}},
         "MetaImage header %s: cannot open its data file " + TempDir() + "/nowhere.raw.\n"},
        {"mhd_short_data_file",
         "g.mhd",
         {{"g.mhd", meta + "DimSize = 5 4 3\nElementDataFile = g.raw\n"}, {"g.raw", std::string(119, 'a')}},
         "MetaImage header %s: its data file holds 119 bytes after the header, fewer than the 120 its "
         "samples need.\n"},
        {"mhd_element_type",
         "h.mhd",
         {{"h.mhd", "NDims = 3\nDimSize = 5 4 3\nElementType = MET_LONG\nElementDataFile = h.raw\n"}},
         "MetaImage header %s: ElementType MET_LONG is not supported"},
        {"mhd_four_dims",
         "i.mhd",
         {{"i.mhd", "NDims = 4\nDimSize = 5 4 3 2\n"}},
         "MetaImage header %s: NDims must be 3 (a 2D image may give 2).\n"},
        {"mhd_ndims_that_would_wrap",
         "i2.mhd",
         {{"i2.mhd", "NDims = 4294967299\nDimSize = 5 4 3\n"}},
         "MetaImage header %s: NDims must be 3 (a 2D image may give 2).\n"},
        {"mhd_dimsize_not_whole",
         "i3.mhd",
         {{"i3.mhd", "NDims = 3\nDimSize = 5 4 3.5\n"}},
         "MetaImage header %s: DimSize needs one positive integer per dimension.\n"},
        {"mhd_dimension_too_large",
         "j.mhd",
         {{"j.mhd", meta + "DimSize = 5 4 4096\nElementDataFile = LOCAL\n"}},
         "Illegal x dimension 4096\n"},
        {"mhd_product_too_large",
         "k.mhd",
         {{"k.mhd", meta + "DimSize = 2000 2000 2000\nElementDataFile = LOCAL\n"}},
         "Requested array size 2000 x 2000 x 2000 has 8000000000 elements: more than the 100000000 elements "
         "allowed.\n"},
        {"mha_compressed_corrupt",
         "l.mha",
         {{"l.mha", meta + "DimSize = 5 4 3\nCompressedData = True\nElementDataFile = LOCAL\n" + corrupt}},
         "MetaImage header %s: compressed data is corrupt.\n"},
        {"mha_compressed_truncated",
         "m.mha",
         {{"m.mha", meta + "DimSize = 5 4 3\nCompressedData = True\nElementDataFile = LOCAL\n" +
                        gz.substr(0, gz.size() / 2)}},
         "MetaImage header %s: compressed data ends early.\n"},
        {"mha_compressed_bomb",
         "n.mha",
         {{"n.mha", meta + "DimSize = 2000 2000 20\nCompressedData = True\nElementDataFile = LOCAL\n" + gz}},
         "MetaImage header %s: its compressed data ("},
        {"mha_nan",
         "o.mha",
         {{"o.mha",
           "NDims = 3\nDimSize = 5 4 3\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n" + nanSamples}},
         "%s has a NaN sample at (2, 1, 3).\n"},
        {"nrrd_block_type",
         "q.nrrd",
         {{"q.nrrd", "NRRD0004\ntype: block\n\n"}},
         "NRRD header %s: type 'block' is not supported"},
        {"nrrd_gzip_truncated",
         "r.nrrd",
         {{"r.nrrd", nrrd + "encoding: gzip\n\n" + Deflate(SampleBytes(T::u16, false), true).substr(0, 30)}},
         "NRRD header %s: compressed data ends early.\n"},
        {"nrrd_ascii_encoding",
         "s.nrrd",
         {{"s.nrrd", nrrd + "encoding: ascii\n\n1 2 3"}},
         "NRRD header %s: encoding 'ascii' is not supported (raw or gzip).\n"},
        {"nhdr_missing_data_file",
         "t.nhdr",
         {{"t.nhdr", nrrd + "encoding: raw\ndata file: t.raw\n"}},
         "NRRD header %s: cannot open its data file " + TempDir() + "/t.raw.\n"},
        {"nrrd_not_nrrd",
         "u.nrrd",
         {{"u.nrrd", "NRRX0004\n"}},
         "NRRD header %s: it does not start with NRRD000.\n"},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFileTable : public ::testing::TestWithParam<BadCase> {};

// Both the null result and the message are checked without stopping, so a row that loads by
// mistake still shows what the loader printed.
TEST_P(BadFileTable, RefusesWithItsLineBeforeReadingOrSorting) {
    const BadCase& c = GetParam();
    for (const auto& f : c.files) WriteFile(f.first, f.second);
    const std::string path = TempDir() + "/" + c.file;
    std::string out;
    std::unique_ptr<HeightField> field = ConstructHeightField({"quorlex", path}, &out);
    EXPECT_EQ(field, nullptr);
    std::string expected = c.expected;
    size_t at = expected.find("%s");
    // Rows whose message does not mention the path, such as the one for dimension 4096, have no
    // marker and are compared as they stand.
    if (at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find("Sorting data took"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(BadFiles, BadFileTable, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The radix sort gives exactly the order of the plain comparison sort by compareHeight: ties
// (many), both zeros, negatives, subnormals, infinities and the extremes of float.
TEST(SortSamplesByHeight, EqualsThePlainComparisonSort) {
    // A fixed seed makes every run sort the same samples, so a failure can be reproduced.
    std::mt19937 random(777);
    const float specials[] = {0.0f,     -0.0f,    1e-45f,    -1e-45f, 3.4e38f,
                              -3.4e38f, INFINITY, -INFINITY, 1.0f,    -1.0f};
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        // Sizes 1 and 7 cover the single sample and, with three threads, slices of two or three
        // entries; the two rounds of 20000 give the passes real work.
        const long n = round == 0 ? 1 : round == 1 ? 7 : 20000;
        std::vector<float> samples((size_t)n);
        for (long i = 0; i < n; i++) {
            const unsigned r = random();
            // Round 3 draws from the five values -2 to 2, so long runs are equal. In the other
            // rounds about a quarter are specials and the rest are whole numbers from -1000 to
            // 1000 scaled by 2^-30 to 2^29, which spreads the exponents widely.
            samples[(size_t)i] = round == 3 ? (float)(r % 5) - 2.0f  // ties only
                                 : r % 4 == 0
                                     ? specials[r / 4 % 10]
                                     : std::ldexp((float)(int)(r % 2001) - 1000.0f, (int)(r >> 20) % 60 - 30);
        }
        std::vector<float*> expected((size_t)n);
        std::vector<uint32_t> sorted((size_t)n);
        for (long i = 0; i < n; i++) expected[(size_t)i] = &samples[(size_t)i];
        // Equal samples are ordered by address, which within one array is their index, so exactly
        // one result is right. The two zeros compare equal and must also be ordered by position;
        // sorting by raw bits would separate them.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const float* a, const float* b) { return *a < *b || (*a == *b && a < b); });
        // One slice, and slices of uneven length whose later passes see other entries.
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            // The result holds indices into the samples and not pointers, so the comparison below
            // adds them to the start of the array.
            SortSamplesByHeight(samples.data(), n, sorted.data(), threads);
            for (long i = 0; i < n; i++)
                ASSERT_EQ(samples.data() + sorted[(size_t)i], expected[(size_t)i]) << i;
            // Neighbours must be strictly ascending under compareHeight itself, which ties the
            // sort to the comparison used outside this test and rules out an index that appears
            // twice.
            for (long i = 0; i + 1 < n; i++)
                ASSERT_LT(compareHeight(&samples[sorted[(size_t)i]], &samples[sorted[(size_t)i + 1]]), 0);
        }
    }
}

// A real NIfTI-1 file from Debian's mricron-data (a gzipped uint8 label atlas with 2 mm voxels),
// checked against its own bytes read here with zlib alone: NIfTI's fastest axis i is our z, so
// the file's samples are our grid in memory order.
TEST(RealNIfTI, DebianTemplateLoadsAsItsOwnBytes) {
    const char* path = "/usr/share/mricron/templates/JHU-WhiteMatter-labels-2mm.nii.gz";
    // A negative size is taken to mean the file is not there, and the test is skipped instead of
    // failing on machines without it.
    if (RegularFileSize(path) < 0) GTEST_SKIP() << "mricron-data is not installed";
    gzFile gz = gzopen(path, "rb");
    ASSERT_NE(gz, nullptr);
    nifti_1_header h;
    ASSERT_EQ(gzread(gz, &h, sizeof h), (int)sizeof h);
    // The comparison below takes one byte per sample, so any other type would make it meaningless.
    ASSERT_EQ(h.datatype, DT_UINT8);
    // The bytes between the header and vox_offset are read and dropped, which leaves the stream at
    // the first sample.
    std::string skip((size_t)h.vox_offset - sizeof h, '\0');
    gzread(gz, &skip[0], (unsigned)skip.size());
    // The cast on the first factor makes the whole product a long; the extents are shorts and
    // would otherwise be multiplied as int.
    const long n = (long)h.dim[1] * h.dim[2] * h.dim[3];
    std::vector<unsigned char> bytes((size_t)n);
    ASSERT_EQ(gzread(gz, bytes.data(), (unsigned)n), (int)n);
    gzclose(gz);

    std::string out;
    std::unique_ptr<HeightField> field = ConstructHeightField({"quorlex", path}, &out);
    ASSERT_NE(field, nullptr) << out;
    EXPECT_EQ(field->xDim, h.dim[3]);
    EXPECT_EQ(field->yDim, h.dim[2]);
    EXPECT_EQ(field->zDim, h.dim[1]);
    // The axes are reversed: i = 0 compares the x spacing with pixdim[3], and i = 2 the z spacing
    // with pixdim[1]. The magnitude is used because a spacing is positive.
    for (int i = 0; i < 3; i++) EXPECT_EQ(field->spacing[i], std::fabs(h.pixdim[3 - i])) << i;
    for (long i = 0; i < n; i++) ASSERT_EQ(field->height.block[i], (float)bytes[(size_t)i]) << i;
}

// The 3D view's stretch of a grid with spacing: extents and spacings chosen so that the answer is
// exact by hand.
TEST(ViewStretch, StretchesEachAxisByItsSpacingAndKeepsTheLongestExtent) {
    // The expected stretch is the spacing times the longest extent divided by the longest physical
    // length. For 100 x 100 x 100 with spacing 1, 1, 2 the lengths are 100, 100, 200, so the
    // factor is 100 / 200 and the result 0.5, 0.5, 1. For 100 x 100 x 40 with 1, 1, 2.5 all
    // lengths are 100, the factor is 1 and the spacing comes back unchanged.
    struct Case {
        long extents[3];
        float spacing[3];
        float stretch[3];
    } cases[] = {
        {{10, 20, 40}, {1, 1, 1}, {1, 1, 1}},           // unit spacing draws the grid as it is
        {{10, 20, 40}, {3, 3, 3}, {1, 1, 1}},           // equal spacing: only the zoom could tell
        {{100, 100, 40}, {1, 1, 2.5f}, {1, 1, 2.5f}},   // thick slices reach the other extents
        {{100, 100, 100}, {1, 1, 2}, {0.5f, 0.5f, 1}},  // the longest physical extent spans 100
        {{8, 8, 8}, {0, -1, NAN}, {1, 1, 1}},           // meaningless spacings count as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spacing[0]) + " " + std::to_string(c.spacing[1]) + " " +
                     std::to_string(c.spacing[2]));
        float stretch[3];
        ViewStretch(c.extents, c.spacing, stretch);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(stretch[i], c.stretch[i]) << "axis " << i;
    }
}

}  // namespace

// A 32-bit sample a float cannot hold (2^24 + 1, which rounds to 2^24) is ranked by its exact
// value: the maximum is it, above the sample 2^24 beside it (rounded to floats the two tie and
// the later one would win), and its node keeps the exact value.
TEST(TypedSamples, A32BitSampleBeyondFloatIsRankedExactly) {
    // Used for its length of 240 bytes; the loop replaces every sample.
    std::string big32 = SampleBytes(T::i32, false);
    for (int i = 0; i < X * Y * Z; i++) {
        // Samples 7 and 8 are (0, 1, 2) and (0, 1, 3), neighbours along z, and the others are at
        // most 59. The two large values therefore form a single peak whose top depends on telling
        // them apart.
        const int32_t v = i == 7 ? 16777217 : i == 8 ? 16777216 : i;
        std::memcpy(&big32[4 * (size_t)i], &v, 4);
    }
    WriteFile("p.mha",
              "NDims = 3\nDimSize = 5 4 3\nElementType = MET_INT\nElementDataFile = LOCAL\n" + big32);
    std::string out;
    std::unique_ptr<HeightField> field = ConstructHeightField({"quorlex", TempDir() + "/p.mha"}, &out);
    ASSERT_NE(field, nullptr) << out;
    ASSERT_TRUE(field->ExactlyRanked());
    long maxima = 0;
    for (long i = 0; i < field->nValidNodes; i++) {
        const long node = field->validNodes[i];
        // A node with no arcs going up is a maximum. The threshold leaves out any maximum among
        // the small samples, so the count concerns the peak of the two large values.
        if (field->supernodes[node].upDegree != 0 || field->NodeValue(node) < 1e7) continue;
        maxima++;
        EXPECT_EQ(field->SampleOffset(field->supernodes[node].value), 7);
        EXPECT_EQ(field->NodeValue(node), 16777217.0);
    }
    // Without this count the test would also pass if no node reached the threshold and the checks
    // inside the loop had not run.
    EXPECT_EQ(maxima, 1);
    EXPECT_EQ(field->height.block[7], 16777216.0f);  // the grid holds the rounded sample for tracing
}
