// quorlex-batch: subcommand dispatch. Exit status 0 on success, 1 when a volume or an output
// could not be processed, 2 for a wrong command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Array3D.h"
#include "BatchCommand.h"

namespace {

const char* const kMsgUsage = "usage: quorlex-batch COMMAND [options] FILE [loader arguments]\n";
const char* const kMsgLostOutput = "quorlex-batch%s%s: cannot write standard output: %s\n";

const char* const kMsgClosedOutput =
    "quorlex-batch: standard output is closed; nothing to write the results to\n";

// A standard descriptor that is closed at start would be taken by the next file opened (the
// volume), and writes meant for it would land there. Standard input and error are given
// /dev/null; a closed standard output is an error, since the results would be lost.
bool StandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDOUT_FILENO) {
            int null = open("/dev/null", O_WRONLY);  // takes descriptor 1
            if (null >= 0 && null != STDOUT_FILENO) close(null);
            std::fprintf(stderr, "%s", kMsgClosedOutput);
            return false;
        }
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return true;
}

// Results that did not reach standard output (a full disk, a closed pipe, /dev/full) are a
// failure, not a success: the last flush and the close are checked like every write.
int FinishStandardOutput(const char* command, int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int failure = errno;
    // The descriptor, not the stream, is closed: text printed at exit (the timing buffer's
    // handler) then fails quietly instead of touching a closed stream.
    if (close(STDOUT_FILENO) != 0 && !failed && errno != EBADF) {
        failed = true;
        failure = errno;
    }
    // A command that failed has said why; its lost output needs no second line.
    if (!failed || status != kBatchOk) return status;
    std::fprintf(stderr, kMsgLostOutput, command[0] != '\0' ? " " : "", command,
                 std::strerror(failure != 0 ? failure : EIO));
    return kBatchFailed;
}

void PrintOverview() {
    std::printf("%s", kMsgUsage);
    std::printf("commands:\n");
    for (const BatchCommand& command : BatchCommands())
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::printf("'quorlex-batch COMMAND --help' describes one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (!StandardDescriptorsOpen()) return kBatchFailed;
    // Volumes are limited by the memory the construction needs, not by the window's 10^8 samples.
    LimitGridSamplesByMemory(true);
    BatchArgs args;
    int status = kBatchOk;
    const char* name = "";
    const BatchCommand* command = ParseCommandLine(argc, argv, PrintOverview, args, status, name);
    if (command != nullptr) status = command->run(args);
    return FinishStandardOutput(name, status);
}
