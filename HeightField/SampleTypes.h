// Sample types of the volume formats with typed headers (NIfTI, NRRD, MetaImage), and the
// helpers their loader units share. Every type is converted exactly to float: 32-bit integers
// only while |value| <= 2^24, doubles only when finite as floats.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

enum class SampleType { kUInt8, kInt8, kUInt16, kInt16, kUInt32, kInt32, kFloat32, kFloat64 };

int SampleTypeBytes(SampleType type);            // 1, 2, 4 or 8
const char* SampleTypeName(SampleType type);     // "uint8", "int8", ..., "float64"
bool SampleTypeIsSmallInteger(SampleType type);  // 8 or 16 bits: the counting sort applies

// The largest magnitude a 32-bit integer sample may have: every integer up to 2^24 is a float.
inline constexpr long kMaxExactFloatInteger = 16777216;

// ---- shared by the loader units (all throw a ConstructionError with their one line) ----
// Each extent in 1..2048, checked x, then y, then z, with the dimension messages of every format.
void CheckDimensions(long x, long y, long z);
// Size of a regular file in bytes; -1 when it cannot be stat'ed or is not a regular file.
long RegularFileSize(const char* path);
// VTK image data (.vti): whether this build reads it (Debian's libvtk9-dev at build time), as
// `quorlex-batch info` reports it: "built (VTK 9.1.0)" or "not in this build (...)".
const char* VtiReaderState();
// A reader module's entry point: the module at its place in the build tree, else by file name
// from the library path (once installed). Null when it cannot be opened; `why` then says why.
void* OpenReaderModule(const char* builtPath, const char* fileName, const char* symbol, std::string& why);
// True for a directory, which the loader reads as a DICOM series.
bool IsDicomDirectory(const char* path);
// A data file named in a header: absolute as given, otherwise beside the header.
std::string BesideHeader(const char* headerPath, const std::string& name);
// Inflates a zlib or gzip stream from the current position of `file` into exactly `bytes`
// bytes at `out`. False when the stream is corrupt or ends early; `why` then says which.
bool InflateExactly(FILE* file, unsigned char* out, size_t bytes, std::string& why);
// Deflate cannot expand data by more than this factor; a compressed file that declares more
// samples than this allows is refused before the samples are allocated.
inline constexpr long kMaxDeflateRatio = 1032;

// Voxel spacings, in the file's physical units, lie in this range: the product of three of them
// stays a normal float, so areas and volumes in physical units are finite and not zero.
inline constexpr double kMinSpacing = 1e-12;
inline constexpr double kMaxSpacing = 1e12;
// Refuses ("<what> <path>: <name> <value> is not ...") a spacing outside kMinSpacing..kMaxSpacing,
// zero, negative or not a number. xyz: the spacings along x, y, z; names: how the file calls each.
void CheckSpacing(const char* what, const char* path, const double (&xyz)[3], const char* const (&names)[3]);

// Printed by every loader when the volume file cannot be opened (or is not a regular file).
inline constexpr char kMsgCannotOpenFile[] = "Unable to open file %s\n";

// ---- text headers (MetaImage, NRRD) ----
constexpr int kMaxHeaderLine = 4096;   // bytes per line, newline and terminator included
constexpr int kMaxHeaderLines = 1000;  // lines read before the header counts as ended
inline constexpr char kWhyLineTooLong[] = "a header line is too long";
// Opens a header for reading; throws kMsgCannotOpenFile when it is not a regular file
// or cannot be opened.
FILE* OpenHeaderFile(const char* path);
// Throws "<what> <path>: <why>." (what: "MetaImage header", "NRRD header").
[[noreturn]] void FailHeader(const char* what, const char* path, const char* why);
// The text without leading and trailing blanks, tabs and line ends.
std::string TrimHeaderText(const std::string& text);
// Exactly `count` numbers (strtod's syntax) separated by blanks, nothing after the last.
bool ParseHeaderReals(const std::string& text, int count, double* out);
// Exactly `count` whole integers in decimal (checked: no wrapping, no "2.5", "1e3" or "0x3"),
// separated by blanks.
bool ParseHeaderIntegers(const std::string& text, int count, long* out);

// Where a header says the samples are and how they are stored.
struct SampleSource {
    std::string path;         // the file holding the samples
    long offset = 0;          // bytes to skip before them; -1: they are the file's last bytes (raw only)
    bool compressed = false;  // a zlib or gzip stream
};

// HeightField::ReadSampleBytes reads what a SampleSource describes.
