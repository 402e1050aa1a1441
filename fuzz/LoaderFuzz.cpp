// libFuzzer harness for the volume loaders and construction. One source, compiled once per
// target with QUORLEX_FUZZ_TARGET naming the target's row in kTargets. Each input is written
// to a temporary file with the format's extension and handed to the real constructor, with
// command-line arguments taken from the first input bytes where the format needs them; the tree
// target builds its tiny volumes in memory.
//
// Beyond the sanitizers, every run checks the contract of construction: a refusal throws a
// ConstructionError carrying one non-empty line; a success yields the shape the file declared,
// with every sample inside [minHeight, maxHeight].
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HeightField.h"
#include "MeshCollector.h"

namespace {

enum class Arguments {
    kNone,        // the path alone
    kSampleSize,  // path and a sample size (byte 0 % 10, so that refusals are reached)
    kRawShape,    // path, sample size, and three 16-bit dimensions from bytes 1..6
    kTinyVolume,  // a valid volume of at most 8 x 8 x 8 samples built from the bytes, in memory
    kBinExtra,    // path, and an extra argument when byte 0 is odd (must be refused)
};

struct FuzzTarget {
    const char* name;
    const char* extension;
    Arguments arguments;
};

const FuzzTarget kTargets[] = {
    {"vol", ".vol", Arguments::kSampleSize},
    {"raw", ".raw", Arguments::kRawShape},
    {"mha", ".mha", Arguments::kSampleSize},
    {"mirg", ".mirg", Arguments::kNone},
    {"bin", ".bin", Arguments::kBinExtra},
    {"ascii", ".txt", Arguments::kNone},
    {"tree", ".raw", Arguments::kTinyVolume},
    // The typed formats, each one file holding header and samples.
    {"nifti", ".nii", Arguments::kNone},
    {"niftigz", ".nii.gz", Arguments::kNone},
    {"nrrd", ".nrrd", Arguments::kNone},
    {"metaimage", ".mha", Arguments::kNone},
};

const FuzzTarget& Target() { return kTargets[QUORLEX_FUZZ_TARGET]; }

std::string volumePath;
CapturingLog report;  // what the constructor and the tree operations report, per run

// The harness's own file (the volume) could not be written,
// typically because /tmp is full. That says nothing about the program under test, so the run
// stops here with a line saying so; _exit skips libFuzzer's exit hooks, which would otherwise
// report a crash and write the input as a crash file.
[[noreturn]] void HarnessFailure(const char* what) {
    std::fprintf(stderr, "fuzz harness: cannot %s (%s); stopping without blaming the input\n", what,
                 std::strerror(errno));
    _exit(2);
}

[[noreturn]] void Violation(const char* what, const std::string& output) {
    std::fprintf(stderr, "contract violated: %s\n--- stdout ---\n%s\n", what, output.c_str());
    std::abort();
}

void WriteVolume(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(volumePath.c_str(), "wb");
    if (file == nullptr) HarnessFailure("create the volume file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) HarnessFailure("write the volume file");
    if (std::fclose(file) != 0) HarnessFailure("write the volume file");
}

std::string CapturedOutput() { return report.Take(); }

// What the window and the batch tool do with a tree: prune under a measure, step to a size,
// trace a global and a local set of contours. Every trace must leave the cell marks cleared.
void ExerciseTree(HeightField& field, const uint8_t* data, size_t size) {
    const uint8_t knob = size > 2 ? data[size - 1] : 0;
    field.ResetCollapsePriority(1 + knob % 4);
    field.UpdateToFixedSize(1 + (long)(knob >> 2) % (field.fullTreeSize > 0 ? field.fullTreeSize : 1));
    MeshCollector collector;
    field.SetTriangleSink(&collector);
    field.SetIsosurface(std::floor(0.5f * (field.minHeight + field.maxHeight)) + 0.5f);
    field.FlexibleContours(false);
    field.SetLocal((float)(knob % 11) / 10.0f, (knob & 1) != 0);
    field.FlexibleContours(false);
    field.SetTriangleSink(nullptr);
    for (long i = 0; i < field.visitFlags.NElements(); i++)
        if (field.visitFlags.block[i] != 0) Violation("a trace left cell marks behind", CapturedOutput());
    field.logSink->flushTimingBuffer();
    CapturedOutput();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char volume[] = "/tmp/quorlex-fuzz-XXXXXX";
    int fd = mkstemp(volume);
    if (fd < 0) HarnessFailure("create its volume file");
    close(fd);
    unlink(volume);
    volumePath = std::string(volume) + Target().extension;
    std::atexit([] { std::remove(volumePath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;  // the loader's arguments after the path
    const uint8_t* body = data;
    size_t bodySize = size;
    long declared[3] = {-1, -1, -1};  // shape given on the command line, -1 = from the file
    Volume volume;
    bool inMemory = false;
    switch (Target().arguments) {
        case Arguments::kNone:
            break;
        case Arguments::kSampleSize:
            if (size < 1) return 0;
            args.push_back(std::to_string(data[0] % 10));
            body++, bodySize--;
            break;
        case Arguments::kRawShape:
            if (size < 7) return 0;
            args.push_back(std::to_string(data[0] % 10));
            for (int i = 0; i < 3; i++) {
                declared[i] = data[1 + 2 * i] | (data[2 + 2 * i] << 8);
                args.push_back(std::to_string(declared[i]));
            }
            body += 7, bodySize -= 7;
            break;
        case Arguments::kTinyVolume: {
            // Built in memory (no file): 8- or 16-bit samples repeating the rest of the input (or
            // all zero), so every input loads.
            if (size < 2) return 0;
            int sampleBytes = 1 + (data[0] & 1);
            declared[0] = 1 + (data[0] >> 1) % 8;
            declared[1] = 1 + (data[0] >> 4) % 8;
            declared[2] = 1 + data[1] % 8;
            std::vector<uint8_t> samples((size_t)(declared[0] * declared[1] * declared[2] * sampleBytes), 0);
            for (size_t i = 0; i < samples.size() && size > 2; i++) samples[i] = data[2 + i % (size - 2)];
            if (sampleBytes == 2)  // little-endian in the input, this machine's order in a Volume
                for (size_t i = 0; i + 1 < samples.size(); i += 2) {
                    const uint16_t value = (uint16_t)(samples[i] | (samples[i + 1] << 8));
                    std::memcpy(&samples[i], &value, 2);
                }
            volume = Volume::Of(sampleBytes == 1 ? SampleType::kUInt8 : SampleType::kUInt16, declared[0],
                                declared[1], declared[2], samples.data());
            inMemory = true;
            break;
        }
        case Arguments::kBinExtra:
            if (size >= 1 && (data[0] & 1) && (data[0] & 2)) args.push_back("1");
            break;
    }
    if (!inMemory) WriteVolume(body, bodySize);

    HeightField* field = nullptr;
    std::string refusal;
    bool refused = false;
    try {
        field = inMemory ? new HeightField(volume, Options{}, &report)
                         : new HeightField(volumePath, args, Options{}, &report);
    } catch (const ConstructionError& failure) {
        refused = true;
        refusal = failure.what();
    }
    std::string output = CapturedOutput();
    if (field == nullptr) {
        output += refusal + "\n";
        if (!refused || refusal.empty() || refusal.find('\n') != std::string::npos)
            Violation("refusal without its one line", output);
        if (Target().arguments == Arguments::kTinyVolume)
            Violation("a valid tiny volume was refused", output);
        return 0;
    }
    if (declared[0] >= 0 &&
        (field->xDim != declared[0] || field->yDim != declared[1] || field->zDim != declared[2]))
        Violation("shape differs from the command line", output);
    if (field->nVertices != field->xDim * field->yDim * field->zDim || field->nVertices < 1)
        Violation("sample count differs from the shape", output);
    // The epsilon-collapsed tree is still one tree (a flat volume collapses to a single node).
    if (field->nValidArcs != field->nValidNodes - 1)
        Violation("valid arcs and nodes do not form a tree", output);
    for (long i = 0; i < field->nVertices; i++) {
        float v = field->height.block[i];
        if (!(v >= field->minHeight && v <= field->maxHeight)) Violation("sample outside [min, max]", output);
    }
    if (Target().arguments == Arguments::kTinyVolume) ExerciseTree(*field, data, size);
    delete field;
    return 0;
}
