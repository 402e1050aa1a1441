// quorlex-batch segment: each sample's arc in the current tree as a label volume.
#include <cstdio>
#include <string>
#include <vector>

#include "BatchCommand.h"
#include "BatchOutput.h"
#include "BatchSimplify.h"
#include "HeightField.h"
#include "LabelVolumeWriter.h"

namespace {

const char* const kMsgNeedsOut = "give --out PATH for the label volume";
const char* const kMsgWrongName = "the labels are written in the input's format (%s): give --out a %s name";
const char* const kMsgNoLabels = "the tree's pruning records do not fit it; no labels were written";
// The one result line: what was written, so that a raw file can be read back.
const char* const kMsgWritten = "%s\t%s\tint32\t%ld\t%ld\t%ld\t%.9g\t%.9g\t%.9g\t%ld\n";

// Constructs and prunes the field with the sample arcs recorded, turns those into labels of the
// current tree and writes them as one file. Standard output gets its two lines only after the
// write has succeeded.
int RunSegment(const BatchArgs& args) {
    if (!args.Has("out")) {
        BatchError(*args.command, "%s", kMsgNeedsOut);
        return kBatchUsage;
    }
    const std::string& out = args.Value("out");
    // The recording is requested through the construction options, so it has to be set before
    // ConstructSimplified runs; SegmentationLabels reads recordedSampleArcs further down.
    Options options;
    options.recordSampleArcs = true;  // the merge's arc of every sample, for the labels
    int status;
    const char* label;
    std::unique_ptr<HeightField> field = ConstructSimplified(args, status, label, &options);
    // status tells a usage error from a failed construction and is passed on unchanged. label is
    // filled because the call requires it, but this command does not print it.
    if (field == nullptr) return status;
    // The output format follows the input's, which is known only once the field exists. That is
    // why a wrong extension is reported after construction and not with the missing --out above.
    const LabelFormat format = LabelFormatFor(field->formatName);
    if (!LabelPathFits(format, out)) {
        BatchError(*args.command, kMsgWrongName, field->formatName, LabelFormatExtensions(format));
        return kBatchUsage;
    }

    // One label for each sample: a 4 x 5 x 6 volume needs 120. The array has to match xDim * yDim
    // * zDim, the number of values LabelVolumeBytes reads from it.
    std::vector<int32_t> labels((size_t)field->nVertices);
    if (!field->SegmentationLabels(field->recordedSampleArcs.data(), labels.data())) {
        BatchError(*args.command, "%s", kMsgNoLabels);
        return kBatchFailed;
    }
    // Only the NIfTI case of LabelVolumeBytes looks at this flag. The test asks for more than
    // three characters, so a file named just ".gz" does not count.
    const bool gzip = out.size() > 3 && out.compare(out.size() - 3, 3, ".gz") == 0;
    std::string error;
    if (!WriteOutputFile(out, "labels",
                         LabelVolumeBytes(format, labels.data(), field->xDim, field->yDim, field->zDim,
                                          field->spacing, gzip),
                         error)) {
        BatchError(*args.command, "%s", error.c_str());
        return kBatchFailed;
    }
    std::printf("file\tformat\ttype\tx\ty\tz\tspacing_x\tspacing_y\tspacing_z\tarcs\n");
    // Shape and spacing are printed in x, y, z order, although the NIfTI, NRRD and MetaImage
    // headers list z first. A reader of a raw file needs this line, as the file itself has no
    // header.
    std::printf(kMsgWritten, out.c_str(), LabelFormatName(format), field->xDim, field->yDim, field->zDim,
                field->spacing[0], field->spacing[1], field->spacing[2], field->nValidArcs);
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "segment",
    "--out PATH [--measure NAME --size N] FILE [sample size [x y z]]",
    "Write each sample's arc in the current tree (pruned to N arcs with --size) as a volume of "
    "int32 labels, the labelling of Python's segmentation(): in the input's format where it has "
    "one (NIfTI: .nii or .nii.gz, NRRD: .nrrd, MetaImage: .mha; anything else raw int32, "
    "little-endian, z fastest) with the input's spacing. Prints one line: the file, its format, "
    "type, shape x y z, spacing and the number of arcs.",
    {{"out", "PATH", "the label volume to write (replaced whole, or left untouched on failure)"},
     kMeasureOption,
     kSizeOption},
    RunSegment,
}};

}  // namespace
