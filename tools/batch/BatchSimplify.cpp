/*
 * Turns --measure and --size into a priority code and a tree size and applies them to a field.
 * MeasureFromArgs looks the measure up in the core's table, SimplifyFromArgs prunes or merely sets
 * the priority, and ConstructSimplified puts the construction of the volume between checking the
 * options and applying them. The help and error texts are built from the same table, so a new
 * measure there shows up in both.
 */
#include "BatchSimplify.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "HeightField.h"
#include "Priority.h"

namespace {

const char* const kMsgUnknownMeasure = "unknown measure '%s' (%s)";

// A label as the shell needs it: quoted when it holds a space.
std::string Quoted(const char* label) {
    return std::strchr(label, ' ') != nullptr ? "\"" + std::string(label) + "\"" : std::string(label);
}

// "Height, Volume, "Height * Vol", "Riemann HV" or 1..4", from the core's table.
std::string MeasureChoices() {
    std::string text;
    for (int i = 0; i < kNumPriorityMeasures; i++) text += (i > 0 ? ", " : "") + Quoted(priorityNames[i]);
    // The range is right only while the codes in priorityValues run from 1 to kNumPriorityMeasures
    // without gaps.
    return text + " or 1.." + std::to_string(kNumPriorityMeasures);
}

// Lower case without spaces and '*': "Height * Vol" -> "heightvol".
std::string Folded(const std::string& text) {
    std::string out;
    // The cast matters for bytes above 127: tolower is undefined for the negative values a signed
    // char would pass.
    for (char c : text)
        if (c != ' ' && c != '*') out += (char)std::tolower((unsigned char)c);
    return out;
}

}  // namespace

const char* MeasureOptionHelp() {
    // Built on the first call, which comes during static initialisation through kMeasureOption.
    // Being static, the string outlives the call, so the returned pointer stays valid for the
    // option tables.
    static const std::string help = [] {
        std::string text = "priority measure by name or code:";
        for (int i = 0; i < kNumPriorityMeasures; i++)
            text += std::string(i > 0 ? "," : "") + " " + Quoted(priorityNames[i]) + " (" +
                    std::to_string(priorityValues[i]) +
                    (priorityValues[i] == kPriorityVolume ? ", default)" : ")");
        return text;
    }();
    return help.c_str();
}

bool MeasureFromArgs(const BatchArgs& args, long& code, const char*& label) {
    code = kPriorityVolume;
    // Finds the label of the default code. The table has to contain kPriorityVolume, or label
    // stays unset.
    for (int i = 0; i < kNumPriorityMeasures; i++)
        if (priorityValues[i] == code) label = priorityNames[i];
    if (!args.Has("measure")) return true;
    const std::string& wanted = args.Value("measure");
    for (int i = 0; i < kNumPriorityMeasures; i++) {
        // Names are compared folded, codes as plain text: "HEIGHT*VOL" matches "Height * Vol",
        // while "02" does not match code 2.
        if (Folded(wanted) == Folded(priorityNames[i]) || wanted == std::to_string(priorityValues[i])) {
            code = priorityValues[i];
            label = priorityNames[i];
            return true;
        }
    }
    BatchError(*args.command, kMsgUnknownMeasure, wanted.c_str(), MeasureChoices().c_str());
    return false;
}

bool SimplifyFromArgs(const BatchArgs& args, HeightField& field, long& code, const char*& label) {
    if (!MeasureFromArgs(args, code, label)) return false;
    long size = 0;
    if (args.Has("size") && !args.Count("size", size)) return false;
    if (args.Has("size")) {
        // The window's own path: prune the whole tree under the measure, then step to the size.
        ReportToStderr toReport;
        field.ResetCollapsePriority(code);
        // A size beyond the full tree is not an error; it gives the full tree.
        field.UpdateToFixedSize(size < field.fullTreeSize ? size : field.fullTreeSize);
    } else {
        field.collapsePriority = code;
    }
    FlushTimingTo(ReportTo::kStderr);
    return true;
}

std::unique_ptr<HeightField> ConstructSimplified(const BatchArgs& args, int& status, const char*& label,
                                                 const Options* options) {
    long code, size;
    // status is set ahead of each step, so that an early return already carries the right exit
    // status.
    status = kBatchUsage;
    // SimplifyFromArgs reads both options again. Reading them here as well reports a bad value
    // before the time is spent on constructing the volume; size is otherwise unused.
    if (!MeasureFromArgs(args, code, label) || (args.Has("size") && !args.Count("size", size)))
        return nullptr;
    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr, nullptr, options);
    status = kBatchFailed;
    if (field == nullptr) return nullptr;
    status = kBatchUsage;
    if (!SimplifyFromArgs(args, *field, code, label)) return nullptr;
    status = kBatchOk;
    return field;
}
