// quorlex-batch persistence: the persistence pairs of the tree (its branch decomposition under
// the height measure), as tab-separated text or JSON, and the diagram as SVG.
#include <cstdio>
#include <string>

#include "BatchCommand.h"
#include "BatchOutput.h"
#include "BatchSimplify.h"
#include "HeightField.h"
#include "Persistence.h"

namespace {

// The twelve columns must keep the order of the tab-separated printf in RunPersistence.
const char* const kPairsHeader =
    "kind\tbirth_node\tbirth_x\tbirth_y\tbirth_z\tbirth\tdeath_node\tdeath_x\tdeath_y\tdeath_z\tdeath\t"
    "persistence\n";

// Any kind other than maximum and minimum is named essential. The names go into the JSON
// unescaped, so they must stay free of quotes and backslashes.
const char* KindName(PersistencePair::Kind kind) {
    return kind == PersistencePair::kMaximum   ? "maximum"
           : kind == PersistencePair::kMinimum ? "minimum"
                                               : "essential";
}

struct GridIndex {
    long x = -1, y = -1, z = -1;
};

// Goes from the node number to its supernode's value, from which ComputeIndex works out the grid
// position.
GridIndex IndexOf(HeightField& field, long node) {
    GridIndex at;
    field.height.ComputeIndex(field.supernodes[node].value, at.x, at.y, at.z);
    return at;
}

int RunPersistence(const BatchArgs& args) {
    int status;
    const char* label;
    // When no field comes back, status holds the exit code to return; it is not read otherwise.
    std::unique_ptr<HeightField> field = ConstructSimplified(args, status, label);
    if (field == nullptr) return status;

    const std::vector<PersistencePair> pairs = PersistencePairs(*field);
    // The diagram is written before anything is printed, so a failed write ends the command
    // without a partial list of pairs on standard output.
    if (args.Has("svg")) {
        std::string error;
        if (!WriteOutputFile(args.Value("svg"), "svg",
                             PersistenceDiagramSvg(pairs, field->MinHeight(), field->MaxHeight()), error)) {
            BatchError(*args.command, "%s", error.c_str());
            return kBatchFailed;
        }
    }
    const bool json = args.Has("json");
    // The JSON opening leaves its line unfinished, since each pair starts with its own line break.
    // With no pairs the output is still a valid object with an empty array.
    std::printf("%s", json ? "{\"pairs\": [" : kPairsHeader);
    for (size_t i = 0; i < pairs.size(); i++) {
        const PersistencePair& p = pairs[i];
        const GridIndex b = IndexOf(*field, p.birthNode), d = IndexOf(*field, p.deathNode);
        // The comma is printed before every pair but the first, so none trails the last one: two
        // pairs give "[", pair, ",", pair, "]". Nine significant digits are enough to tell any two
        // 32-bit floats apart.
        if (json)
            std::printf(
                "%s\n  {\"kind\": \"%s\", \"birth\": {\"node\": %ld, \"x\": %ld, \"y\": %ld, \"z\": %ld, "
                "\"value\": %.9g}, \"death\": {\"node\": %ld, \"x\": %ld, \"y\": %ld, \"z\": %ld, \"value\": "
                "%.9g}, \"persistence\": %.9g}",
                i == 0 ? "" : ",", KindName(p.kind), p.birthNode, b.x, b.y, b.z, p.birth, p.deathNode, d.x,
                d.y, d.z, p.death, p.Persistence());
        else
            std::printf("%s\t%ld\t%ld\t%ld\t%ld\t%.9g\t%ld\t%ld\t%ld\t%ld\t%.9g\t%.9g\n", KindName(p.kind),
                        p.birthNode, b.x, b.y, b.z, p.birth, p.deathNode, d.x, d.y, d.z, p.death,
                        p.Persistence());
    }
    if (json) std::printf("\n]}\n");
    return kBatchOk;
}

BatchCommandRegistration registration{{
    "persistence",
    "[--json] [--svg PATH] [--measure NAME --size N] FILE [sample size [x y z]]",
    "Print the persistence pairs of the tree (pruned to N arcs with --size): the branch "
    "decomposition under the exact height, one pair per leaf but one, in pruning order. Each pair "
    "names its kind (maximum, minimum, or the essential pair of the lowest and highest node), "
    "its birth node (the leaf) and death node (the saddle) with grid positions and values, and the "
    "persistence |death - birth|. Tab-separated with a header line, or JSON.",
    {{"json", nullptr, "print JSON instead of tab-separated text"},
     {"svg", "PATH", "also write the persistence diagram (birth against death) as SVG"},
     kMeasureOption,
     kSizeOption},
    RunPersistence,
}};

}  // namespace
