// The summary `info` prints after the construction report, shared by the tools that print it.
#include "BatchInfoSummary.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "HeightField.h"
#include "SampleTypes.h"

namespace {

const char* const kMsgSummary = "Summary of %s\n";
const char* const kMsgDimensions = "  dimensions            %ld x %ld x %ld = %ld samples\n";
const char* const kMsgFormat = "  format                %s, %s samples\n";
const char* const kMsgSpacing = "  spacing               %g x %g x %g\n";
const char* const kMsgVtiReader = "  .vti reader           %s\n";
const char* const kMsgRange = "  sample range          %g .. %g\n";
const char* const kMsgSupernodes = "  supernodes            %ld join, %ld split\n";
const char* const kMsgSuperarcs = "  superarcs             %ld before epsilon collapse, %ld after\n";
const char* const kMsgPhase = "  %-21s %.5f s\n";
const char* const kMsgPeakMemory = "  peak memory           %ld bytes (%.1f bytes per sample)\n";

// Every timed phase of construction reports "<phase> [has ...] took <seconds> seconds".
void PrintPhaseTimes(const std::string& report) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        size_t took = line.find(" took ");
        if (took == std::string::npos || line.find(" seconds", took) == std::string::npos) continue;
        double seconds = std::strtod(line.c_str() + took + 6, nullptr);
        std::string phase = line.substr(0, std::min(took, line.find(" has ")));
        std::printf(kMsgPhase, (phase + ":").c_str(), seconds);
    }
}

}  // namespace

// The sweeps report their node counts ("Join Tree has %ld supernodes, ..."); the counters
// themselves are spent by the merge.
long CountFromReport(const std::string& report, const char* prefix) {
    size_t at = report.find(prefix);
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + std::strlen(prefix), nullptr, 10);
}

long PeakResidentBytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;  // Linux reports KiB
}

void PrintInfoSummary(const BatchArgs& args, const HeightField& field, const std::string& report, long peak) {
    std::printf(kMsgSummary, args.positional[0].c_str());
    std::printf(kMsgDimensions, field.xDim, field.yDim, field.zDim, field.nVertices);
    std::printf(kMsgFormat, field.formatName, field.sampleTypeName);
    std::printf(kMsgSpacing, field.spacing[0], field.spacing[1], field.spacing[2]);
    std::printf(kMsgRange, field.minHeight, field.maxHeight);
    std::printf(kMsgSupernodes, CountFromReport(report, "Join Tree has "),
                CountFromReport(report, "Split Tree has "));
    std::printf(kMsgSuperarcs, field.nSuperArcs, field.nValidArcs);
    PrintPhaseTimes(report);
    std::printf(kMsgPeakMemory, peak, (double)peak / (double)field.nVertices);
    // Last, so that the lines above keep their places for scripts that count them.
    std::printf(kMsgVtiReader, VtiReaderState());
}
