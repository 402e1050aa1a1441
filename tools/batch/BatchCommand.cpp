/*
 * Turns a command line into a registered command with parsed arguments, and gives commands their
 * shared services: help, errors, volume construction and a final check of standard output.
 * Commands enter one registry, which lookup and the help texts read. The parsed words then go to
 * ConstructVolume, which builds the field while a helper thread may draw progress on the terminal.
 * The report passes through one shared log, whose stream and copy target are switched for a while
 * and then put back. Registration must be finished before pointers to commands are kept.
 */
#include "BatchCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "HeightField.h"

namespace {

const char* const kMsgUnknownOption = "unknown option --%s (see --help)";
const char* const kMsgMissingValue = "option --%s needs a value";
const char* const kMsgFlagWithValue = "option --%s takes no value";
const char* const kMsgNotANumber = "option --%s needs a number, not '%s'";
const char* const kMsgNotACount = "option --%s needs a whole number of at least 1, not '%s'";
const char* const kMsgConstructionFailed = "construction failed for %s";

// The vector is created on the first call, so a registration during static initialisation finds it
// ready whichever unit is initialised first.
std::vector<BatchCommand>& Registry() {
    static std::vector<BatchCommand> commands;
    return commands;
}

}  // namespace

BatchCommandRegistration::BatchCommandRegistration(BatchCommand command) {
    auto& commands = Registry();
    commands.push_back(std::move(command));
    // Sorting after each insertion keeps the list ordered at any time. The std::string makes this
    // a comparison of text; two plain const char* would be compared by address.
    std::sort(commands.begin(), commands.end(),
              [](const BatchCommand& a, const BatchCommand& b) { return std::string(a.name) < b.name; });
}

const char* batchProgramName = "quorlex-batch";

const std::vector<BatchCommand>& BatchCommands() { return Registry(); }

// The pointer refers to an element of the registry vector, so a later registration, which may move
// or reorder the elements, invalidates it.
const BatchCommand* FindBatchCommand(const std::string& name) {
    for (const BatchCommand& command : Registry())
        if (name == command.name) return &command;
    return nullptr;
}

void PrintBatchHelp(const BatchCommand& command) {
    std::printf("usage: %s %s %s\n%s\n", batchProgramName, command.name, command.synopsis, command.summary);
    std::printf(
        "FILE is followed by the loader's own arguments where its format needs them\n"
        "(sample size and x y z for RAW, sample size for VOL and MHA).\n");
    if (!command.options.empty()) std::printf("options:\n");
    for (const BatchOption& option : command.options) {
        std::string left = std::string("--") + option.name;
        if (option.value != nullptr) left += std::string(" ") + option.value;
        std::printf("  %-18s %s\n", left.c_str(), option.help);
    }
    std::printf("  %-18s %s\n", "--help", "print this text");
}

void PrintCommandOverview(const char* more) {
    std::printf("usage: %s COMMAND [options] FILE [loader arguments]\n", batchProgramName);
    std::printf("commands:\n");
    for (const BatchCommand& command : BatchCommands())
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::printf("'%s COMMAND --help' describes one command.%s\n", batchProgramName, more);
}

// A standard descriptor that is closed at start would be taken by the next file opened (the
// volume), and writes meant for it would land there. Standard input and error are given
// /dev/null; a closed standard output is an error, since the results would be lost.
bool StandardDescriptorsOpen() {
    // Ascending order matters: open returns the lowest free descriptor, so once the lower ones are
    // filled, a closed fd is normally the very number that open hands back, and dup2 is needed
    // only otherwise.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDOUT_FILENO) {
            int null = open("/dev/null", O_WRONLY);  // takes descriptor 1
            if (null >= 0 && null != STDOUT_FILENO) close(null);
            std::fprintf(stderr, "%s: standard output is closed; nothing to write the results to\n",
                         batchProgramName);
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
    // An earlier write may have failed while this flush succeeds. Then ferror reports the failure
    // but errno stays 0, and the message falls back to EIO instead of showing a stale error.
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
    std::fprintf(stderr, "%s%s%s: cannot write standard output: %s\n", batchProgramName,
                 command[0] != '\0' ? " " : "", command, std::strerror(failure != 0 ? failure : EIO));
    return kBatchFailed;
}

const BatchCommand* ParseCommandLine(int argc, char** argv, void (*overview)(), BatchArgs& args, int& status,
                                     const char*& name) {
    const char* const program = batchProgramName;
    // Preset to the usage error, so the early returns below only have to print their line; the
    // help and parsing paths overwrite it.
    status = kBatchUsage;
    if (argc < 2) {
        std::fprintf(stderr, "%s: missing COMMAND (see %s --help)\n", program, program);
        return nullptr;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        const BatchCommand* command = argc > 2 ? FindBatchCommand(argv[2]) : nullptr;
        if (argc > 2 && command == nullptr) {
            std::fprintf(stderr, "%s: unknown command '%s' (see %s --help)\n", program, argv[2], program);
            return nullptr;
        }
        if (command != nullptr)
            PrintBatchHelp(*command);
        else
            overview();
        name = command != nullptr ? command->name : "";
        status = kBatchOk;
        return nullptr;
    }
    const BatchCommand* command = FindBatchCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, "%s: unknown command '%s' (see %s --help)\n", program, argv[1], program);
        return nullptr;
    }
    name = command->name;
    bool help = false;
    status = ParseBatchArgs(*command, argc, argv, 2, args, help);
    if (status != kBatchOk) return nullptr;
    // Tested before the missing file, so that a command followed by --help alone works. The status
    // is still kBatchOk from the parser.
    if (help) {
        PrintBatchHelp(*command);
        return nullptr;
    }
    if (args.positional.empty()) {
        std::fprintf(stderr, "%s %s: missing volume FILE (see --help)\n", program, command->name);
        // Parsing succeeded and left kBatchOk here, so the status has to be set back to the usage
        // error.
        status = kBatchUsage;
        return nullptr;
    }
    return command;
}

void BatchError(const BatchCommand& command, const char* format, ...) {
    // Standard output is flushed first so that results already printed appear before the error
    // when both streams share a terminal.
    std::fflush(stdout);
    std::fputs(batchProgramName, stderr);
    std::fprintf(stderr, " %s: ", command.name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): va_start above
    va_end(args);
    std::fprintf(stderr, "\n");
}

int ParseBatchArgs(const BatchCommand& command, int argc, char** argv, int first, BatchArgs& args,
                   bool& help) {
    args.command = &command;
    help = false;
    bool optionsEnded = false;
    for (int i = first; i < argc; i++) {
        std::string word = argv[i];
        // "--" ends the options: every later word is positional, even one that starts with "--".
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        // Only words of at least three characters starting with "--" are options, so "-" and "-5"
        // are positional.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            args.positional.push_back(word);
            continue;
        }
        std::string name = word.substr(2), value;
        bool inlineValue = false;
        // Only the first "=" splits: "--iso=a=b" gives the name "iso" and the value "a=b".
        // "--iso=" counts as an inline value that is empty, so the next word is not consumed.
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            inlineValue = true;
        }
        if (name == "help") {
            // Parsing goes on, so a wrong option after --help is still a usage error.
            help = true;
            continue;
        }
        const BatchOption* option = nullptr;
        for (const BatchOption& candidate : command.options)
            if (name == candidate.name) option = &candidate;
        if (option == nullptr) {
            BatchError(command, kMsgUnknownOption, name.c_str());
            return kBatchUsage;
        }
        if (option->value == nullptr) {
            if (inlineValue) {
                BatchError(command, kMsgFlagWithValue, name.c_str());
                return kBatchUsage;
            }
        } else if (!inlineValue) {
            if (i + 1 >= argc) {
                BatchError(command, kMsgMissingValue, name.c_str());
                return kBatchUsage;
            }
            // The next word is taken whatever it looks like, so "--iso -5" yields "-5"; advancing
            // i keeps it from being parsed again.
            value = argv[++i];
        }
        // A repeated option replaces its earlier value, so the last one wins; a flag stores the
        // empty string.
        args.values[name] = value;
    }
    return kBatchOk;
}

// The option must be present, since Value uses at(), which throws for a missing key; callers test
// Has first. On failure `out` is left untouched.
bool BatchArgs::Number(const char* option, float& out) const {
    const std::string& text = Value(option);
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(text.c_str(), &end);
    // A stop before the end rejects "3x", ERANGE rejects "1e99", and value != value is true only
    // for NaN. Infinity, written "inf", passes.
    if (text.empty() || *end != '\0' || errno == ERANGE || value != value) {
        BatchError(*command, kMsgNotANumber, option, text.c_str());
        return false;
    }
    out = value;
    return true;
}

bool BatchArgs::Count(const char* option, long& out) const {
    const std::string& text = Value(option);
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // The base is fixed at 10, so "010" is ten. "2.5" stops at the point and is refused, as are 0
    // and negative numbers.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < 1) {
        BatchError(*command, kMsgNotACount, option, text.c_str());
        return false;
    }
    out = value;
    return true;
}

void BatchLog::Write(const char* text, size_t length) {
    if (length == 0) return;
    std::fwrite(text, 1, length, to);
    if (copy != nullptr) copy->append(text, length);
}

BatchLog& BatchReport() {
    static BatchLog log;
    return log;
}

// The previous stream is remembered rather than assumed to be stdout, so nested redirections
// unwind correctly if they end in reverse order.
ReportToStderr::ReportToStderr() : saved_(BatchReport().to) {
    // What is on standard output so far comes before the report, as it would on one terminal.
    std::fflush(stdout);
    BatchReport().to = stderr;
}

ReportToStderr::~ReportToStderr() {
    std::fflush(stderr);
    BatchReport().to = saved_;
}

void FlushTimingTo(ReportTo report) {
    if (report == ReportTo::kStdout) {
        BatchReport().flushTimingBuffer();
        return;
    }
    // Lives until the function returns, so the flush below runs while the log still points at
    // standard error.
    ReportToStderr toStderr;
    BatchReport().flushTimingBuffer();
}

namespace {

// While it lives, construction's progress is shown on standard error as one line that rewrites
// itself, a few times a second; only when standard error is a terminal, so that no file or pipe
// ever holds progress. Standard output never does.
class TerminalProgress {
  public:
    TerminalProgress() {
        if (!isatty(STDERR_FILENO)) return;
        constructionProgress.store(&progress_);
        // Started in the constructor's body, when the mutex, condition variable and flag declared
        // after the thread are already initialised. The lock is held except during the wait, so
        // done_ cannot change unnoticed between the test and the wait.
        reporter_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!done_) {
                Show();
                stopped_.wait_for(lock, std::chrono::milliseconds(kRedrawMs));
            }
        });
    }
    ~TerminalProgress() {
        // Without a terminal no thread was started and the shared pointer was not set, so there is
        // nothing to undo.
        if (!reporter_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        stopped_.notify_one();
        // The join comes before the line is cleared, or the thread could draw it again, and before
        // the members it uses are destroyed.
        reporter_.join();
        constructionProgress.store(nullptr);
        std::fprintf(stderr, "\r%*s\r", kLineRoom, "");  // the line cleared
        std::fflush(stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

  private:
    static constexpr int kRedrawMs = 250;
    static constexpr int kLineRoom = 40;  // characters the longest line takes

    void Show() {
        const int phase = progress_.phase.load(std::memory_order_relaxed);
        if (phase == ConstructionProgress::kIdle || phase == ConstructionProgress::kDone) return;
        const double share = progress_.Fraction();
        char line[kLineRoom + 1];
        // A negative share means there is no fraction to show, so only the phase is named;
        // otherwise 0.427 is shown as 42.
        if (share < 0)
            std::snprintf(line, sizeof line, kMsgProgressPhase, ConstructionProgress::PhaseName(phase));
        else
            std::snprintf(line, sizeof line, kMsgProgressShare, ConstructionProgress::PhaseName(phase),
                          (int)(share * 100));
        // Padding to the full width overwrites the remains of a longer previous line.
        std::fprintf(stderr, "\r%-*s", kLineRoom, line);
        std::fflush(stderr);
    }

    ConstructionProgress progress_;
    std::thread reporter_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<HeightField> ConstructVolume(const BatchArgs& args, ReportTo report, std::string* captured,
                                             const Options* options) {
    // Needs at least one positional word, which ParseCommandLine ensures; with none, begin() + 1
    // would be past the end.
    const std::vector<std::string> loaderArguments(args.positional.begin() + 1, args.positional.end());
    std::unique_ptr<HeightField> field;
    {
        // Held by pointer because the redirection is conditional. It ends with this block, before
        // the final error line is printed.
        std::unique_ptr<ReportToStderr> toStderr;
        if (report == ReportTo::kStderr) toStderr = std::make_unique<ReportToStderr>();
        BatchLog& log = BatchReport();
        log.copy = captured;
        try {
            // Declared inside the try block, so a throwing constructor destroys it, and its line
            // is cleared, before the handler writes the reason.
            const TerminalProgress progress;
            field.reset(new HeightField(args.positional[0], loaderArguments,
                                        options != nullptr ? *options : Options{}, &log));
            log.flushTimingBuffer();
        } catch (const ConstructionError& failure) {
            log.Printf("%s\n", failure.what());
        }
        // The log outlives this call, and the field keeps writing to it; a copy pointer left set
        // would append to a string the caller may have destroyed.
        log.copy = nullptr;
    }
    if (field == nullptr) BatchError(*args.command, kMsgConstructionFailed, args.positional[0].c_str());
    return field;
}
