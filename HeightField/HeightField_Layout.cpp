#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HeightField.h"

// ---------------- initial node positions ----------------

// Each node starts at the sum of its grid coordinates over the sum of the extents (0 for the
// origin, just below 1 for the far corner), and at its own value vertically.
void HeightField::SetNodeXPositions() {
    const float extent = (float)(xDim + yDim + zDim);
    for (long i = 0; i < nSuperNodes; i++) {
        Supernode& node = supernodes[i];
        long x = 0, y = 0, z = 0;
        height.ComputeIndex(node.value, x, y, z);
        node.yPosn = *node.value;
        node.xPosn = (float)(x + y + z) / extent;
    }
}

// ---------------- dot export and layout files ----------------

namespace {

const char* const kMsgCallingDot = "Calling ContourTreeToDotFile() with %d nodes.\n";
const char* const kMsgUnableDotFile = "Unable to write to dotfile %s\n";
const char* const kMsgDotNoOutput =
    "Graphviz dot produced no layout in %s (is dot installed?); positions unchanged.\n";
const char* const kMsgDotBadOutput = "Dot output %s is not in plain format; positions unchanged.\n";
const char* const kMsgDotInvalidId = "Dot file included a vertex %d whose ID is invalid\n";
const char* const kMsgDotInvalidNode = "Dot file included a position for a currently invalid supernode %d\n";
const char* const kDotCommand = "dot -Tplain %s.dot -o %s.txt";
const char* const kDotDirectory = "dot";

const char* const kMsgSavePrompt = "File to which to save tree layout?\n";
const char* const kMsgLoadPrompt = "File from which to load tree layout?\n";
const char* const kMsgNoFileName = "No file name given.\n";
const char* const kMsgUnableToOpen = "Unable to open file %s\n";
const char* const kMsgNodesToLoad = "NodesToLoad: %d\n";
const char* const kMsgBadNode = "Bad node number %d\n";
const char* const kMsgNodeLoaded = "nodeNum: %d. X Position: %8.5f Colour: %d\n";
const char* const kMsgArcsToLoad = "ArcsToLoad: %d\n";
const char* const kMsgBadArc = "Bad arc number %d\n";
const char* const kMsgArcLoaded = "Arc %d Colour: %d [%s] Contour Value: %8.5f\n";
const char* const kMsgActivating = "Activating arc %d at %8.5f\n";
const char* const kMsgArcNotInTree = "Arc %d is not in the current tree; not activated.\n";
const char* const kMsgLayoutMalformed =
    "Layout file %s is truncated or malformed at line %ld; nothing loaded.\n";

const char* const kFmtNodesHeader = "Nodes in this file: %ld\n";
const char* const kFmtNodeLine = "Node %ld: X-Position %8.5f Colour: %d\n";
const char* const kFmtArcsHeader = "Arcs in this file: %ld\n";
const char* const kFmtArcLine = "Arc %ld (%ld,%ld) Colour: %d %s Contour Value: %8.5f\n";
const char* const kWordActive = "Active";
const char* const kWordInactive = "Inactive";

constexpr int kDotRanks = 256;     // rank groups 0..255, one per quantised height
constexpr int kMaxDotArcs = 255;   // larger trees keep their positions
constexpr size_t kMaxLine = 4096;  // longest line read from dot output or a layout file
constexpr int kMaxColour = 8;      // palette indices 0..8, -1 = none

// The file name typed at a prompt: one word of at most 255 characters.
bool ReadFileName(char (&name)[256]) {
    if (std::scanf("%255s", name) != 1) {
        std::printf("%s", kMsgNoFileName);
        return false;
    }
    return true;
}

bool FileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

// Reads one line into buffer (bounded); false at end of file. A longer line is consumed whole
// and reported as too long through the flag.
bool ReadLine(FILE* file, char* buffer, size_t size, bool* tooLong) {
    *tooLong = false;
    if (std::fgets(buffer, (int)size, file) == nullptr) return false;
    size_t length = std::strlen(buffer);
    if (length + 1 == size && buffer[length - 1] != '\n') {
        *tooLong = true;
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
    return true;
}

// One parsed line of a layout file.
struct LayoutNode {
    int node;
    float x;
    int colour;
};
struct LayoutArc {
    int arc;
    int colour;
    bool active;
    char word[64];
    float value;
};

// True when a scan reached its final %n (end >= 0) and nothing but blanks follows: a missing
// field or trailing junk makes the line malformed.
bool ScannedWhole(const char* line, int end) {
    if (end < 0) return false;
    const char* rest = line + end;
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') rest++;
    return *rest == '\0';
}

// Reading formats of the layout file; the top and bottom numbers of an arc line are informative.
const char* const kReadNodesHeader = "Nodes in this file: %d%n";
const char* const kReadNodeLine = "Node %d: X-Position %f Colour: %d%n";
const char* const kReadArcsHeader = "Arcs in this file: %d%n";
const char* const kReadArcLine = "Arc %d (%d,%d) Colour: %d %63s Contour Value: %f%n";

}  // namespace

int HeightField::DotRank(long node) const {
    float range = maxHeight - minHeight;
    // A flat volume has one height: every node sits in the lowest rank.
    if (!(range > 0.0f)) return 0;
    float level = (255.0f * (*supernodes[node].value - minHeight)) / range;
    int rank = (int)level;
    if (rank < 0) rank = 0;
    if (rank > kDotRanks - 1) rank = kDotRanks - 1;
    return rank;
}

bool HeightField::ContourTreeToDotFile(const char* name, int number) {
    char base[320];
    std::snprintf(base, sizeof base, "%s/%s_%04d", kDotDirectory, name, number);
    char dotPath[340], txtPath[340];
    std::snprintf(dotPath, sizeof dotPath, "%s.dot", base);
    std::snprintf(txtPath, sizeof txtPath, "%s.txt", base);

    mkdir(kDotDirectory, 0777);  // a user expects the directory to be made; failure shows below
    FILE* dotFile = std::fopen(dotPath, "w");
    if (dotFile == nullptr) {
        std::printf(kMsgUnableDotFile, dotPath);
        return false;
    }
    std::fprintf(dotFile, "digraph G {\n");
    std::fprintf(dotFile, "\tsize=\"6.5, 9\"\n\tratio=\"fill\"\n");
    for (int k = kDotRanks - 1; k >= 1; k--) std::fprintf(dotFile, "\t%d -> %d\n", k, k - 1);
    for (long i = 0; i < nValidArcs; i++) {
        long arc = validArcs[i];
        std::fprintf(dotFile, "\tv%1ld -> v%1ld [label=\"e%1d\"]\n", superarcs[arc].topID,
                     superarcs[arc].bottomID, (int)arc);
    }
    // Ranks computed once per node: the groups are written by rank, the nodes by validNodes order.
    std::vector<int> rank((size_t)nValidNodes);
    for (long i = 0; i < nValidNodes; i++) rank[(size_t)i] = DotRank(validNodes[i]);
    for (int k = kDotRanks - 1; k >= 0; k--) {
        std::fprintf(dotFile, "\t{ rank = same; %d; ", k);
        for (long i = 0; i < nValidNodes; i++)
            if (rank[(size_t)i] == k) std::fprintf(dotFile, "v%1d; ", (int)validNodes[i]);
        std::fprintf(dotFile, "}\n");
    }
    std::fprintf(dotFile, "}\n");
    bool written = std::ferror(dotFile) == 0;
    if (std::fclose(dotFile) != 0 || !written) {
        std::printf(kMsgUnableDotFile, dotPath);
        return false;
    }

    // An output file of an earlier run must never pass for this run's layout.
    std::remove(txtPath);
    char command[800];
    std::snprintf(command, sizeof command, kDotCommand, base, base);
    std::fflush(stdout);
    int status = std::system(command);
    (void)status;  // dot's status says little; the fresh output file is what counts
    if (!FileExists(txtPath)) {
        std::printf(kMsgDotNoOutput, txtPath);
        return false;
    }
    return true;
}

void HeightField::DoDotLayout() {
    if (nValidArcs > kMaxDotArcs) return;
    UseDotToSetPositions(kDotRanks);
}

void HeightField::UseDotToSetPositions(int n) {
    std::printf(kMsgCallingDot, n);
    if (!ContourTreeToDotFile("layout", n)) return;

    char txtPath[340];
    std::snprintf(txtPath, sizeof txtPath, "%s/layout_%04d.txt", kDotDirectory, n);
    FILE* file = std::fopen(txtPath, "r");
    if (file == nullptr) return;

    char line[kMaxLine];
    bool tooLong = false;
    float scale = 0.0f, width = 0.0f, graphHeight = 0.0f;
    if (!ReadLine(file, line, sizeof line, &tooLong) || tooLong ||
        std::sscanf(line, "graph %f %f %f", &scale, &width, &graphHeight) != 3 || !(width > 0.0f)) {
        std::printf(kMsgDotBadOutput, txtPath);
        std::fclose(file);
        return;
    }
    // Node lines come before the first edge line; anything else (rank anchors, lines dot may add)
    // is skipped.
    while (ReadLine(file, line, sizeof line, &tooLong)) {
        if (tooLong) continue;
        char word[256], nodeName[256], label[256];
        if (std::sscanf(line, "%255s", word) != 1) continue;
        if (std::strcmp(word, "edge") == 0 || std::strcmp(word, "stop") == 0) break;
        if (std::strcmp(word, "node") != 0) continue;
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
        if (std::sscanf(line, "node %255s %f %f %f %f %255s", nodeName, &x, &y, &w, &h, label) < 3) continue;
        if (nodeName[0] != 'v') continue;
        char* end = nullptr;
        long id = std::strtol(nodeName + 1, &end, 10);
        if (end == nodeName + 1 || *end != '\0' || id < 0 || id >= nSuperNodes) {
            std::printf(kMsgDotInvalidId, (int)id);
            continue;
        }
        if (supernodes[id].validID == -1) {
            std::printf(kMsgDotInvalidNode, (int)id);
            continue;
        }
        supernodes[id].xPosn = x / width;
    }
    std::fclose(file);
}

bool HeightField::SaveTreeLayoutTo(const char* fileName) {
    bool toStdout = std::strcmp(fileName, "stdout") == 0;
    FILE* file = toStdout ? stdout : std::fopen(fileName, "w");
    if (file == nullptr) {
        std::printf(kMsgUnableToOpen, fileName);
        return false;
    }
    std::fprintf(file, kFmtNodesHeader, nValidNodes);
    for (long i = 0; i < nValidNodes; i++) {
        const Supernode& node = supernodes[validNodes[i]];
        std::fprintf(file, kFmtNodeLine, validNodes[i], node.xPosn, (int)node.colour);
    }
    std::fprintf(file, kFmtArcsHeader, nValidArcs);
    for (long i = 0; i < nValidArcs; i++) {
        long a = validArcs[i];
        const Superarc& arc = superarcs[a];
        std::fprintf(file, kFmtArcLine, a, arc.topID, arc.bottomID, (int)arc.colour,
                     arc.CheckFlag(kArcActive) ? kWordActive : kWordInactive, arc.contourValue);
    }
    if (toStdout) {
        std::fflush(stdout);
        return true;
    }
    bool ok = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !ok) {
        std::printf(kMsgUnableToOpen, fileName);
        return false;
    }
    return true;
}

void HeightField::SaveTreeLayout() {
    CommitSelection();
    std::printf("%s", kMsgSavePrompt);
    std::fflush(stdout);
    char name[256];
    if (!ReadFileName(name)) return;
    SaveTreeLayoutTo(name);
}

// The whole file is read and checked before anything changes, so that a truncated or malformed
// file leaves the tree, its contours and its colours as they were.
bool HeightField::LoadTreeLayoutFrom(const char* fileName) {
    FILE* file = std::fopen(fileName, "r");
    if (file == nullptr) {
        std::printf(kMsgUnableToOpen, fileName);
        return false;
    }
    std::vector<LayoutNode> nodes;
    std::vector<LayoutArc> arcs;
    char line[kMaxLine];
    bool tooLong = false;
    long lineNumber = 0;
    auto malformed = [&]() {
        std::printf(kMsgLayoutMalformed, fileName, lineNumber);
        std::fclose(file);
        return false;
    };
    auto next = [&]() {
        lineNumber++;
        return ReadLine(file, line, sizeof line, &tooLong) && !tooLong;
    };
    int nNodes = 0, nArcs = 0;
    int end = -1;
    if (!next() || std::sscanf(line, kReadNodesHeader, &nNodes, &end) != 1 || !ScannedWhole(line, end) ||
        nNodes < 0)
        return malformed();
    for (int i = 0; i < nNodes; i++) {
        LayoutNode n{};
        end = -1;
        if (!next() || std::sscanf(line, kReadNodeLine, &n.node, &n.x, &n.colour, &end) != 3 ||
            !ScannedWhole(line, end) || !std::isfinite(n.x) || n.colour < -1 || n.colour > kMaxColour)
            return malformed();
        nodes.push_back(n);
    }
    end = -1;
    if (!next() || std::sscanf(line, kReadArcsHeader, &nArcs, &end) != 1 || !ScannedWhole(line, end) ||
        nArcs < 0)
        return malformed();
    for (int i = 0; i < nArcs; i++) {
        LayoutArc a{};
        int top = 0, bottom = 0;
        end = -1;
        if (!next() ||
            std::sscanf(line, kReadArcLine, &a.arc, &top, &bottom, &a.colour, a.word, &a.value, &end) != 6 ||
            !ScannedWhole(line, end) || !std::isfinite(a.value) || a.colour < -1 || a.colour > kMaxColour)
            return malformed();
        a.active = std::strcmp(a.word, kWordActive) == 0;
        if (!a.active && std::strcmp(a.word, kWordInactive) != 0) return malformed();
        arcs.push_back(a);
    }
    std::fclose(file);

    // A live selection goes with the contours: were its root kept, the steps below would revive
    // it and the first commit would turn it into contours the file does not hold.
    ClearSuppressed();
    ClearAllArrays();
    selectionArc = -1;
    std::printf(kMsgNodesToLoad, nNodes);
    UpdateToFixedSize((long)nNodes - 1);
    for (const LayoutNode& n : nodes) {
        if (n.node < 0 || n.node >= nSuperNodes) {
            std::printf(kMsgBadNode, n.node);
            continue;
        }
        std::printf(kMsgNodeLoaded, n.node, n.x, n.colour);
        supernodes[n.node].colour = (short)n.colour;
        supernodes[n.node].xPosn = n.x;
    }
    std::printf(kMsgArcsToLoad, nArcs);
    for (const LayoutArc& a : arcs) {
        if (a.arc < 0 || a.arc >= nextSuperarc) {
            std::printf(kMsgBadArc, a.arc);
            continue;
        }
        std::printf(kMsgArcLoaded, a.arc, a.colour, a.word, a.value);
        superarcs[a.arc].colour = (short)a.colour;
        superarcs[a.arc].contourValue = a.value;
        if (a.active) {
            // A contour belongs on an arc of the current tree only.
            if (!superarcs[a.arc].CheckFlag(kArcValid)) {
                std::printf(kMsgArcNotInTree, a.arc);
                continue;
            }
            std::printf(kMsgActivating, a.arc, a.value);
            SelectComponent(a.arc, a.value);
        }
        CommitSelection();
    }
    return true;
}

void HeightField::LoadTreeLayout() {
    std::printf("%s", kMsgLoadPrompt);
    std::fflush(stdout);
    char name[256];
    if (!ReadFileName(name)) return;
    LoadTreeLayoutFrom(name);
}
