// quorlex-batch: subcommand dispatch. Exit status 0 on success, 1 when a volume or an output
// could not be processed, 2 for a wrong command line.
#include <cstdio>
#include <cstring>

#include "BatchCommand.h"

namespace {

const char* const kMsgUsage = "usage: quorlex-batch COMMAND [options] FILE [loader arguments]\n";
const char* const kMsgUnknownCommand = "quorlex-batch: unknown command '%s' (see quorlex-batch --help)\n";
const char* const kMsgMissingFile = "quorlex-batch %s: missing volume FILE (see --help)\n";
const char* const kMsgNoCommand = "quorlex-batch: missing COMMAND (see quorlex-batch --help)\n";

void PrintOverview() {
    std::printf("%s", kMsgUsage);
    std::printf("commands:\n");
    for (const BatchCommand& command : BatchCommands())
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::printf("'quorlex-batch COMMAND --help' describes one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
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
    status = command->run(args);
    std::fflush(stdout);
    return status;
}
