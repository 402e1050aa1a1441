// quorlex-mpi: the contour tree of one volume built by the ranks of an MPI job (mpirun -np N),
// each rank reading its own slab of the volume; rank 0 writes what quorlex-batch writes. Exit
// status 0 on success, 1 when the volume could not be processed, 2 for a wrong command line, the
// same on every rank.
#include <fcntl.h>
#include <malloc.h>
#include <mpi.h>
#include <unistd.h>

#include "Array3D.h"
#include "BatchCommand.h"
#include "MpiConstruction.h"

int main(int argc, char** argv) {
    // Rank 0 runs parts of its serial work on threads of its own that never call MPI.
    int threadLevel = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threadLevel);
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
    // Blocks of a megabyte or more come straight from the kernel and go back to it when freed:
    // a rank lets go of its slab's construction before rank 0 builds the kept set's trees, and
    // the whole volume's grid of node samples stays untouched zero pages, so that the peaks do
    // not add up (glibc's threshold would otherwise grow with each large block freed).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Every rank parses the same command line and reaches the same verdict; only rank 0 says it.
    BatchArgs args;
    int status = kBatchOk;
    const char* name = "";
    const BatchCommand* command = ParseCommandLine(
        argc, argv, [] { PrintCommandOverview(" Run it under mpirun -np N."); }, args, status, name);
    if (command != nullptr) status = command->run(args);
    if (rank == 0) status = FinishStandardOutput(name, status);
    // Every rank leaves with rank 0's verdict, the others resting while rank 0 writes.
    RestUntilAllArrive();
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
