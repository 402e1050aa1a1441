// quorlex-batch: the computational core without a screen. Each subcommand lives in its own
// unit and registers itself here, so that a new subcommand is one new file.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"

class HeightField;
struct Options;

struct BatchOption {
    const char* name;   // without the leading "--"
    const char* value;  // placeholder of its value, nullptr for a flag
    const char* help;
};

struct BatchArgs;

struct BatchCommand {
    const char* name;
    const char* synopsis;  // after "quorlex-batch NAME "
    const char* summary;   // one line for the command list
    std::vector<BatchOption> options;
    int (*run)(const BatchArgs& args);  // the exit status
};

// Registers a command at static initialisation: `static BatchCommandRegistration r{{...}};`
struct BatchCommandRegistration {
    explicit BatchCommandRegistration(BatchCommand command);
};

// The program named in help and error lines: "quorlex-batch", or the tool that shares these units.
extern const char* batchProgramName;

const std::vector<BatchCommand>& BatchCommands();  // sorted by name
const BatchCommand* FindBatchCommand(const std::string& name);
void PrintBatchHelp(const BatchCommand& command);

// Exit statuses.
inline constexpr int kBatchOk = 0;
inline constexpr int kBatchFailed = 1;  // the volume or an output could not be processed
inline constexpr int kBatchUsage = 2;   // the command line is wrong

// The parsed command line of one subcommand: options (anywhere on the line) and the
// positional words, which are the volume file and the loader's own arguments after it.
struct BatchArgs {
    const BatchCommand* command = nullptr;
    std::map<std::string, std::string> values;  // option name -> value ("" for a flag)
    std::vector<std::string> positional;

    bool Has(const char* option) const { return values.count(option) != 0; }
    const std::string& Value(const char* option) const { return values.at(option); }
    // Converters print the one-line usage error themselves and return false.
    bool Number(const char* option, float& out) const;
    bool Count(const char* option, long& out) const;
};

// Parses argv[first..argc) against the command's options; "--" ends them. Returns kBatchOk, or kBatchUsage
// after printing a one-line error; sets `help` when --help was given.
int ParseBatchArgs(const BatchCommand& command, int argc, char** argv, int first, BatchArgs& args,
                   bool& help);

// The tool's overview (its --help, or no command): the usage line, one line per command, and
// how to ask for one command's help, followed by `more` ("" when nothing is to be added).
void PrintCommandOverview(const char* more);

// At start: false, after saying so, when standard output is closed; a closed standard input or
// error is given /dev/null, so that no file opened later takes its descriptor.
bool StandardDescriptorsOpen();

// At exit: the command's status, or kBatchFailed, after saying so, when what it printed did not
// reach standard output (checked by the last flush and the close). `command` is its name or "".
int FinishStandardOutput(const char* command, int status);

// The tool's command line, PROGRAM COMMAND [options] FILE [loader arguments]: the command to run,
// with `args` parsed; or null with `status` the exit status, after printing the help asked for
// (`overview` for the tool's, kBatchOk) or the one-line usage error (kBatchUsage). `name` is the
// command's name, "" where there is none.
const BatchCommand* ParseCommandLine(int argc, char** argv, void (*overview)(), BatchArgs& args, int& status,
                                     const char*& name);

// Prints "quorlex-batch NAME: MESSAGE" on standard error (printf-style).
void BatchError(const BatchCommand& command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Where the construction report and the timing text go.
enum class ReportTo { kStdout, kStderr };

// Constructs the HeightField from the positional words (FILE [loader arguments]) with the
// core's own messages, written to the report stream; the field writes to BatchReport(). On
// failure prints "quorlex-batch NAME: construction failed for FILE" on standard error and
// returns null. With `captured` the report is also handed back; `options` are the construction's
// (null: the defaults).
std::unique_ptr<HeightField> ConstructVolume(const BatchArgs& args, ReportTo report,
                                             std::string* captured = nullptr,
                                             const Options* options = nullptr);

// Prints the timing text gathered since the last flush and empties it: kStdout to where the
// core's lines go now (standard error inside a ReportToStderr), kStderr to standard error.
void FlushTimingTo(ReportTo report);

// The log every field of the tool writes to: standard output, or standard error while a
// ReportToStderr lives; with a copy set, everything written is also appended there.
class BatchLog final : public LogSink {
  public:
    void Write(const char* text, size_t length) override;
    void Flush() override { std::fflush(to); }
    FILE* to = stdout;
    std::string* copy = nullptr;
};
BatchLog& BatchReport();

// For its lifetime the core's lines (BatchReport()) go to standard error; the results on
// standard output stay apart.
class ReportToStderr {
  public:
    ReportToStderr();
    ~ReportToStderr();
    ReportToStderr(const ReportToStderr&) = delete;
    ReportToStderr& operator=(const ReportToStderr&) = delete;

  private:
    FILE* saved_;
};
