// quorlex-mpi: the contour tree of one volume built by the ranks of an MPI job (mpirun -np N),
// each rank reading its own slab of the volume; rank 0 writes what quorlex-batch writes. Exit
// status 0 on success, 1 when the volume could not be processed, 2 for a wrong command line, the
// same on every rank.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Array3D.h"
#include "BatchCommand.h"
#include "MpiConstruction.h"

namespace {

const char* const kMsgUsage = "usage: quorlex-mpi COMMAND [options] FILE [loader arguments]\n";
const char* const kMsgUnknownCommand = "quorlex-mpi: unknown command '%s' (see quorlex-mpi --help)\n";
const char* const kMsgMissingFile = "quorlex-mpi %s: missing volume FILE (see --help)\n";
const char* const kMsgNoCommand = "quorlex-mpi: missing COMMAND (see quorlex-mpi --help)\n";
const char* const kMsgLostOutput = "quorlex-mpi %s: cannot write standard output\n";

void PrintOverview() {
    std::printf("%s", kMsgUsage);
    std::printf("commands:\n");
    for (const BatchCommand& command : BatchCommands())
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::printf("'quorlex-mpi COMMAND --help' describes one command. Run it under mpirun -np N.\n");
}

// Every rank parses the same command line and reaches the same verdict; only rank 0 says it.
int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s", kMsgNoCommand);
        return kBatchUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        const BatchCommand* command = argc > 2 ? FindBatchCommand(argv[2]) : nullptr;
        if (argc > 2 && command == nullptr) {
            std::fprintf(stderr, kMsgUnknownCommand, argv[2]);
            return kBatchUsage;
        }
        if (command != nullptr)
            PrintBatchHelp(*command);
        else
            PrintOverview();
        return kBatchOk;
    }
    const BatchCommand* command = FindBatchCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, kMsgUnknownCommand, argv[1]);
        return kBatchUsage;
    }
    BatchArgs args;
    bool help = false;
    int status = ParseBatchArgs(*command, argc, argv, 2, args, help);
    if (status != kBatchOk) return status;
    if (help) {
        PrintBatchHelp(*command);
        return kBatchOk;
    }
    if (args.positional.empty()) {
        std::fprintf(stderr, kMsgMissingFile, command->name);
        return kBatchUsage;
    }
    return command->run(args);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    batchProgramName = "quorlex-mpi";
    // Only rank 0 speaks: the other ranks' lines would repeat its own, interleaved.
    if (rank != 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    LimitGridSamplesByMemory(true);
    int status = Run(argc, argv);
    if (rank == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        std::fprintf(stderr, kMsgLostOutput, argc > 1 ? argv[1] : "");
        if (status == kBatchOk) status = kBatchFailed;
    }
    // Every rank leaves with rank 0's verdict.
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
