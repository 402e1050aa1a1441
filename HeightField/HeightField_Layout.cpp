#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "AtomicFile.h"
#include "HeightField.h"
#include "ParseNumber.h"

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
const char* const kMsgNodesToLoad = "NodesToLoad: %ld\n";
const char* const kMsgBadNode = "Bad node number %ld\n";
const char* const kMsgNodeLoaded = "nodeNum: %ld. X Position: %8.5f Colour: %d\n";
const char* const kMsgArcsToLoad = "ArcsToLoad: %ld\n";
const char* const kMsgBadArc = "Bad arc number %ld\n";
const char* const kMsgArcLoaded = "Arc %ld Colour: %d [%s] Contour Value: %8.5f\n";
const char* const kMsgActivating = "Activating arc %ld at %8.5f\n";
const char* const kMsgArcNotInTree = "Arc %ld is not in the current tree; not activated.\n";
const char* const kMsgLayoutMalformed =
    "Layout file %s is truncated or malformed at line %ld; nothing loaded.\n";
const char* const kMsgLayoutTooLarge =
    "Layout file %s holds %ld nodes, more than the %ld of this volume's tree; nothing loaded.\n";
const char* const kMsgLayoutForeignNodes =
    "Warning: only %ld of the %ld nodes of layout file %s are nodes of this tree; it may have been saved "
    "for another volume.\n";
const char* const kMsgLayoutNoNodeMatches =
    "Layout file %s: none of its %ld nodes is a node of this tree; it was saved for another volume; "
    "nothing loaded.\n";
const char* const kMsgLayoutPosition =
    "Layout file %s has X-Position %g at line %ld, outside 0 to 1 where every layout lies; nothing loaded.\n";
const char* const kMsgLayoutTrailing =
    "Warning: layout file %s has %ld lines after its last arc; they were ignored.\n";
const char* const kMsgContourOutsideArc =
    "Warning: contour value %8.5f of arc %ld lies outside the arc's range %8.5f to %8.5f.\n";
// Standard output is broken here, so this line goes to standard error.
const char* const kMsgUnableToWriteStdout = "Unable to write the tree layout to standard output: %s\n";
const char* const kMsgUnableToWrite = "Unable to write file %s: %s; nothing was changed.\n";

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

// The file name typed at a prompt: the first word of one line, at most 255 characters. The
// window's event loop waits while the prompt does, so the prompt never blocks on input that
// will not come: an empty line, the end of input, or (when standard input is not a terminal) no
// line within kPromptWaitMs cancels it with one line. The line is read byte by byte from the
// descriptor so that no input beyond it is buffered away from the next prompt.
constexpr int kPromptWaitMs = 2000;

bool ReadFileName(char (&name)[256], LogSink& log) {
    log.Flush();
    const bool terminal = isatty(STDIN_FILENO) != 0;
    size_t length = 0;
    bool wordEnded = false;
    for (;;) {
        if (!terminal) {
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (poll(&ready, 1, kPromptWaitMs) <= 0) break;
        }
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        if (std::isspace((unsigned char)c)) {
            if (length > 0) wordEnded = true;  // the rest of the line is dropped
            continue;
        }
        if (wordEnded || length + 1 >= sizeof name) continue;
        name[length++] = c;
    }
    name[length] = '\0';
    if (length == 0) {
        log.Print(kMsgNoFileName);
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

// One parsed line of a layout file. Numbers are read as long, so that none wraps into range.
struct LayoutNode {
    long node;
    float x;
    int colour;
};
struct LayoutArc {
    long arc;
    int colour;
    bool active;
    char word[64];
    float value;
};

// Reads a layout line field by field, the way scanf reads the file's formats, but with every
// number parsed whole and checked: a blank in the text matches any run of blanks, a number must
// end where the next field or the line begins, and End() allows only blanks after the last field.
class LineScanner {
  public:
    explicit LineScanner(const char* line) : p_(line) {}
    bool Text(const char* literal) {
        for (const char* l = literal; *l != '\0'; l++) {
            if (*l == ' ') {
                SkipBlanks();
                continue;
            }
            if (*p_ != *l) return false;
            p_++;
        }
        return true;
    }
    bool Long(long& out) {
        SkipBlanks();
        const char* end = nullptr;
        if (!ParseNumber::LeadingLong(p_, out, &end)) return false;
        p_ = end;
        return !std::isalnum((unsigned char)*p_) && *p_ != '.';
    }
    bool Int(int& out, long lo, long hi) {
        long value = 0;
        if (!Long(value) || value < lo || value > hi) return false;
        out = (int)value;
        return true;
    }
    // A finite float, the run of characters up to the next blank.
    bool Float(float& out) {
        char token[64];
        if (!Word(token, sizeof token)) return false;
        return ParseNumber::WholeFloat(token, out) == ParseNumber::FloatResult::kOk && std::isfinite(out);
    }
    bool Word(char* out, size_t size) {
        SkipBlanks();
        size_t n = 0;
        while (*p_ != '\0' && !std::isspace((unsigned char)*p_)) {
            if (n + 1 >= size) return false;
            out[n++] = *p_++;
        }
        out[n] = '\0';
        return n > 0;
    }
    bool End() {
        SkipBlanks();
        return *p_ == '\0';
    }

  private:
    void SkipBlanks() {
        while (std::isspace((unsigned char)*p_)) p_++;
    }
    const char* p_;
};

// The fields of the layout file's four kinds of line (the writing formats are kFmt* above).
bool ScanNodesHeader(const char* line, long& n) {
    LineScanner s(line);
    return s.Text("Nodes in this file:") && s.Long(n) && s.End();
}
bool ScanNodeLine(const char* line, LayoutNode& node) {
    LineScanner s(line);
    return s.Text("Node") && s.Long(node.node) && s.Text(": X-Position") && s.Float(node.x) &&
           s.Text(" Colour:") && s.Int(node.colour, -1, kMaxColour) && s.End();
}
bool ScanArcsHeader(const char* line, long& m) {
    LineScanner s(line);
    return s.Text("Arcs in this file:") && s.Long(m) && s.End();
}
// The top and bottom numbers of an arc line are informative; they are checked as numbers only.
bool ScanArcLine(const char* line, LayoutArc& arc) {
    LineScanner s(line);
    long top = 0, bottom = 0;
    return s.Text("Arc") && s.Long(arc.arc) && s.Text(" (") && s.Long(top) && s.Text(",") && s.Long(bottom) &&
           s.Text(") Colour:") && s.Int(arc.colour, -1, kMaxColour) && s.Word(arc.word, sizeof arc.word) &&
           s.Text(" Contour Value:") && s.Float(arc.value) && s.End();
}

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

void HeightField::WriteDotGraph(FILE* dotFile) const {
    std::fprintf(dotFile, "digraph G {\n");
    std::fprintf(dotFile, "\tsize=\"6.5, 9\"\n\tratio=\"fill\"\n");
    for (int k = kDotRanks - 1; k >= 1; k--) std::fprintf(dotFile, "\t%d -> %d\n", k, k - 1);
    for (long i = 0; i < nValidArcs; i++) {
        long arc = validArcs[i];
        std::fprintf(dotFile, "\tv%1ld -> v%1ld [label=\"e%1d\"]\n", (long)superarcs[arc].topID,
                     (long)superarcs[arc].bottomID, (int)arc);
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
}

bool HeightField::ContourTreeToDotFile(const char* name, int number) {
    char base[320];
    std::snprintf(base, sizeof base, "%s/%s_%04d", kDotDirectory, name, number);
    char dotPath[340], txtPath[340];
    std::snprintf(dotPath, sizeof dotPath, "%s.dot", base);
    std::snprintf(txtPath, sizeof txtPath, "%s.txt", base);

    mkdir(kDotDirectory, 0777);  // a user expects the directory to be made; failure shows below
    // Written beside its name and renamed into place: dot never reads a half-written graph, and
    // a full disk leaves the previous file whole.
    AtomicFile out("dot");
    std::string reason;
    if (!out.Open(dotPath, reason)) {
        logSink->Printf(kMsgUnableDotFile, dotPath);
        return false;
    }
    WriteDotGraph(out.File());
    if (!out.Commit(reason)) {
        logSink->Printf(kMsgUnableDotFile, dotPath);
        return false;
    }

    // An output file of an earlier run must never pass for this run's layout.
    std::remove(txtPath);
    char command[800];
    std::snprintf(command, sizeof command, kDotCommand, base, base);
    logSink->Flush();
    std::fflush(stdout);  // dot shares the descriptor
    int status = std::system(command);
    (void)status;  // dot's status says little; the fresh output file is what counts
    if (!FileExists(txtPath)) {
        logSink->Printf(kMsgDotNoOutput, txtPath);
        return false;
    }
    return true;
}

void HeightField::DoDotLayout() {
    if (nValidArcs > kMaxDotArcs) return;
    UseDotToSetPositions(kDotRanks);
}

void HeightField::UseDotToSetPositions(int n) {
    logSink->Printf(kMsgCallingDot, n);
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
        logSink->Printf(kMsgDotBadOutput, txtPath);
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
        if (std::sscanf(line, "node %255s %f %f %f %f %255s", nodeName, &x, &y, &w, &h, label) < 3 ||
            !std::isfinite(x))
            continue;
        if (nodeName[0] != 'v') continue;
        char* end = nullptr;
        long id = std::strtol(nodeName + 1, &end, 10);
        if (end == nodeName + 1 || *end != '\0' || id < 0 || id >= nSuperNodes) {
            logSink->Printf(kMsgDotInvalidId, (int)id);
            continue;
        }
        if (supernodes[id].validID == -1) {
            logSink->Printf(kMsgDotInvalidNode, (int)id);
            continue;
        }
        supernodes[id].xPosn = x / width;
    }
    std::fclose(file);
}

bool HeightField::SaveTreeLayoutTo(const char* fileName) {
    const bool toStdout = std::strcmp(fileName, "stdout") == 0;
    // A file is written beside its name and renamed into place only when complete, so that a
    // failed save (a full disk) leaves the previous layout file whole.
    AtomicFile out("layout");
    std::string reason;
    if (!toStdout && !out.Open(fileName, reason)) {
        logSink->Printf(kMsgUnableToOpen, fileName);
        return false;
    }
    FILE* file = toStdout ? stdout : out.File();
    std::fprintf(file, kFmtNodesHeader, nValidNodes);
    for (long i = 0; i < nValidNodes; i++) {
        const Supernode& node = supernodes[validNodes[i]];
        std::fprintf(file, kFmtNodeLine, (long)validNodes[i], node.xPosn, (int)node.colour);
    }
    std::fprintf(file, kFmtArcsHeader, nValidArcs);
    for (long i = 0; i < nValidArcs; i++) {
        long a = validArcs[i];
        const Superarc& arc = superarcs[a];
        std::fprintf(file, kFmtArcLine, a, (long)arc.topID, (long)arc.bottomID, (int)arc.colour,
                     arc.CheckFlag(kArcActive) ? kWordActive : kWordInactive, arc.contourValue);
    }
    if (toStdout) {
        // Standard output stays open; a write that failed (a full disk behind a redirection) is
        // a failed save all the same.
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, kMsgUnableToWriteStdout, std::strerror(errno != 0 ? errno : EIO));
            return false;
        }
        return true;
    }
    if (!out.Commit(reason)) {
        logSink->Printf(kMsgUnableToWrite, fileName, reason.c_str());
        return false;
    }
    return true;
}

void HeightField::SaveTreeLayout() {
    CommitSelection();
    logSink->Printf("%s", kMsgSavePrompt);
    logSink->Flush();
    char name[256];
    if (!ReadFileName(name, *logSink)) return;
    SaveTreeLayoutTo(name);
}

// The whole file is read and checked before anything changes, so that a truncated or malformed
// file leaves the tree, its contours and its colours as they were.
bool HeightField::LoadTreeLayoutFrom(const char* fileName) {
    FILE* file = std::fopen(fileName, "r");
    // A directory opens for reading and fails only at the first read, which would be reported
    // as a file malformed at line 1.
    struct stat info;
    if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        logSink->Printf(kMsgUnableToOpen, fileName);
        return false;
    }
    std::vector<LayoutNode> nodes;
    std::vector<LayoutArc> arcs;
    char line[kMaxLine];
    bool tooLong = false;
    long lineNumber = 0;
    auto malformed = [&]() {
        logSink->Printf(kMsgLayoutMalformed, fileName, lineNumber);
        std::fclose(file);
        return false;
    };
    auto next = [&]() {
        lineNumber++;
        return ReadLine(file, line, sizeof line, &tooLong) && !tooLong;
    };
    long nNodes = 0, nArcs = 0;
    if (!next() || !ScanNodesHeader(line, nNodes) || nNodes < 0) return malformed();
    // A count this tree cannot reach means the file belongs to another volume: refused before
    // its lines are read, so that a huge count costs nothing.
    if (nNodes > fullTreeSize + 1) {
        logSink->Printf(kMsgLayoutTooLarge, fileName, nNodes, fullTreeSize + 1);
        std::fclose(file);
        return false;
    }
    for (long i = 0; i < nNodes; i++) {
        LayoutNode n{};
        if (!next() || !ScanNodeLine(line, n)) return malformed();
        // Positions are fractions of the tree pane's width: no save writes one outside 0..1.
        if (!(n.x >= 0.0f && n.x <= 1.0f)) {
            logSink->Printf(kMsgLayoutPosition, fileName, (double)n.x, lineNumber);
            std::fclose(file);
            return false;
        }
        nodes.push_back(n);
    }
    if (!next() || !ScanArcsHeader(line, nArcs) || nArcs < 0) return malformed();
    for (long i = 0; i < nArcs; i++) {
        LayoutArc a{};
        if (!next() || !ScanArcLine(line, a)) return malformed();
        a.active = std::strcmp(a.word, kWordActive) == 0;
        if (!a.active && std::strcmp(a.word, kWordInactive) != 0) return malformed();
        arcs.push_back(a);
    }
    long trailing = 0;  // lines after the last arc that hold more than blanks
    while (ReadLine(file, line, sizeof line, &tooLong)) {
        const char* p = line;
        while (std::isspace((unsigned char)*p)) p++;
        trailing += *p != '\0' || tooLong;
    }
    std::fclose(file);
    if (trailing > 0) logSink->Printf(kMsgLayoutTrailing, fileName, trailing);

    // A live selection goes with the contours: were its root kept, the steps below would revive
    // it and the first commit would turn it into contours the file does not hold.
    // The tree as it is (active contours, colours, positions), to be restored should the file
    // match nothing here: stepping down and back recolours what it merges.
    std::vector<std::pair<long, float>> active;
    for (long i = 0; i < nActiveArcs; i++)
        active.emplace_back(activeArcs[i], superarcs[activeArcs[i]].contourValue);
    std::vector<std::pair<short, float>> nodeLooks((size_t)nSuperNodes);
    for (long i = 0; i < nSuperNodes; i++) nodeLooks[(size_t)i] = {supernodes[i].colour, supernodes[i].xPosn};
    std::vector<std::pair<short, float>> arcLooks((size_t)nextSuperarc);
    for (long i = 0; i < nextSuperarc; i++)
        arcLooks[(size_t)i] = {superarcs[i].colour, superarcs[i].contourValue};
    const long previousSize = nValidArcs;
    ClearSuppressed();
    ClearAllArrays();
    selectionArc = -1;
    logSink->Printf(kMsgNodesToLoad, nNodes);
    UpdateToFixedSize(nNodes - 1);
    long matched = 0;  // nodes of the tree at this size
    for (const LayoutNode& n : nodes)
        matched += n.node >= 0 && n.node < nSuperNodes && supernodes[n.node].validID != -1;
    if (nNodes > 0 && matched == 0) {
        UpdateToFixedSize(previousSize);
        for (const auto& [arc, value] : active) {
            SelectComponent(arc, value);
            CommitSelection();
        }
        for (long i = 0; i < nSuperNodes; i++)
            std::tie(supernodes[i].colour, supernodes[i].xPosn) = nodeLooks[(size_t)i];
        for (long i = 0; i < (long)arcLooks.size(); i++)
            std::tie(superarcs[i].colour, superarcs[i].contourValue) = arcLooks[(size_t)i];
        logSink->Printf(kMsgLayoutNoNodeMatches, fileName, nNodes);
        return false;
    }
    for (const LayoutNode& n : nodes) {
        if (n.node < 0 || n.node >= nSuperNodes) {
            logSink->Printf(kMsgBadNode, n.node);
            continue;
        }
        logSink->Printf(kMsgNodeLoaded, n.node, n.x, n.colour);
        supernodes[n.node].colour = (short)n.colour;
        supernodes[n.node].xPosn = n.x;
    }
    // Numbers outside the tree were named above; nodes of the tree that are not in it at this
    // size are what a layout of another volume shows.
    long foreignNodes = 0;
    for (const LayoutNode& n : nodes)
        foreignNodes += n.node >= 0 && n.node < nSuperNodes && supernodes[n.node].validID == -1;
    if (foreignNodes > 0) logSink->Printf(kMsgLayoutForeignNodes, matched, nNodes, fileName);
    logSink->Printf(kMsgArcsToLoad, nArcs);
    for (const LayoutArc& a : arcs) {
        if (a.arc < 0 || a.arc >= nextSuperarc) {
            logSink->Printf(kMsgBadArc, a.arc);
            continue;
        }
        logSink->Printf(kMsgArcLoaded, a.arc, a.colour, a.word, a.value);
        superarcs[a.arc].colour = (short)a.colour;
        superarcs[a.arc].contourValue = a.value;
        if (a.active) {
            // A contour belongs on an arc of the current tree only.
            if (!superarcs[a.arc].CheckFlag(kArcValid)) {
                logSink->Printf(kMsgArcNotInTree, a.arc);
                continue;
            }
            const float lo = *supernodes[superarcs[a.arc].bottomID].value;
            const float hi = *supernodes[superarcs[a.arc].topID].value;
            if (a.value < lo || a.value > hi) logSink->Printf(kMsgContourOutsideArc, a.value, a.arc, lo, hi);
            logSink->Printf(kMsgActivating, a.arc, a.value);
            SelectComponent(a.arc, a.value);
        }
        CommitSelection();
    }
    return true;
}

void HeightField::LoadTreeLayout() {
    logSink->Printf("%s", kMsgLoadPrompt);
    logSink->Flush();
    char name[256];
    if (!ReadFileName(name, *logSink)) return;
    LoadTreeLayoutFrom(name);
}
