// The tree listing of `tree`, shared by the tools that print it (quorlex-batch, quorlex-mpi).
#include "BatchTreeListing.h"

#include <cstdio>
#include <string>

#include "HeightField.h"
#include "Priority.h"

namespace {

const char* const kTreeHeader =
    "arc\ttop\ttop_x\ttop_y\ttop_z\ttop_value\tbottom\tbottom_x\tbottom_y\tbottom_z\tbottom_value\t"
    "samples\tnode_samples\tpriority\n";

struct NodeAt {
    long node, x, y, z;
    char value[32];  // %.9g of a float sample; %.17g of an exactly ranked one, which a float cannot hold
};

NodeAt Node(HeightField& field, long node) {
    NodeAt at{node, -1, -1, -1, {}};
    field.height.ComputeIndex(field.supernodes[node].value, at.x, at.y, at.z);
    if (field.ExactlyRanked())
        std::snprintf(at.value, sizeof at.value, "%.17g", field.NodeValue(node));
    else
        std::snprintf(at.value, sizeof at.value, "%.9g", *field.supernodes[node].value);
    return at;
}

// Bytes of a well-formed UTF-8 sequence starting at text[i] (1 to 4), or 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8Length(const std::string& text, size_t i) {
    const unsigned char c = (unsigned char)text[i];
    if (c < 0x80) return 1;
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || c > 0xf4 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if (((unsigned char)text[i + k] & 0xc0) != 0x80) return 0;
    const unsigned char d = (unsigned char)text[i + 1];
    if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) ||
        (c == 0xf4 && d >= 0x90))
        return 0;
    return n;
}

// A JSON string of `text`. JSON holds Unicode text only, so a byte that is not part of valid
// UTF-8 (a file name in another encoding) is written as the code point of the same number,
// \u0080 to \u00ff: the output stays valid JSON and names each such byte.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        size_t n = Utf8Length(text, i);
        if (n == 0 || c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            i++;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out.append(text, i, n);
        i += n;
    }
    return out + "\"";
}

}  // namespace

void PrintTreeListing(const BatchArgs& args, HeightField& field, const char* label) {
    const bool json = args.Has("json");
    if (json)
        std::printf("{\"file\": %s, \"measure\": %s, \"arcs\": [", JsonString(args.positional[0]).c_str(),
                    JsonString(label).c_str());
    else
        std::printf("%s", kTreeHeader);
    for (long i = 0; i < field.nValidArcs; i++) {
        long arc = field.validArcs[i];
        const Superarc& a = field.superarcs[arc];
        NodeAt top = Node(field, a.topID), bottom = Node(field, a.bottomID);
        double priority = 0.0;
        const bool leaf = field.LeafPriority(arc, priority);
        char priorityText[32];
        FormatPriority(priority, priorityText, sizeof priorityText);
        const long nodeSamples = field.ArcNodeSamples(arc);
        if (json) {
            std::printf(
                "%s\n  {\"arc\": %ld, \"top\": {\"node\": %ld, \"x\": %ld, \"y\": %ld, \"z\": %ld, "
                "\"value\": %s}, \"bottom\": {\"node\": %ld, \"x\": %ld, \"y\": %ld, \"z\": %ld, "
                "\"value\": %s}, \"samples\": %ld, \"node_samples\": %ld, \"priority\": ",
                i == 0 ? "" : ",", arc, top.node, top.x, top.y, top.z, top.value, bottom.node, bottom.x,
                bottom.y, bottom.z, bottom.value, (long)a.nodesOn, nodeSamples);
            if (leaf)
                std::printf("%s}", priorityText);
            else
                std::printf("null}");
        } else {
            std::printf("%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%s\t%ld\t%ld\t", arc, top.node,
                        top.x, top.y, top.z, top.value, bottom.node, bottom.x, bottom.y, bottom.z,
                        bottom.value, (long)a.nodesOn, nodeSamples);
            if (leaf)
                std::printf("%s\n", priorityText);
            else
                std::printf("-\n");
        }
    }
    if (json) std::printf("\n]}\n");
}
