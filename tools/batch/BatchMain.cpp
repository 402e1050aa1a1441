// quorlex-batch: subcommand dispatch. Exit status 0 on success, 1 when a volume or an output
// could not be processed, 2 for a wrong command line.
#include "Array3D.h"
#include "BatchCommand.h"

int main(int argc, char** argv) {
    if (!StandardDescriptorsOpen()) return kBatchFailed;
    // Volumes are limited by the memory the construction needs, not by the window's 10^8 samples.
    LimitGridSamplesByMemory(true);
    BatchArgs args;
    int status = kBatchOk;
    const char* name = "";
    const BatchCommand* command = ParseCommandLine(
        argc, argv, [] { PrintCommandOverview(""); }, args, status, name);
    if (command != nullptr) status = command->run(args);
    return FinishStandardOutput(name, status);
}
