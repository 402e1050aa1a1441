// quorlex-batch render: the window's 3D view of the contours, or its tree pane, as a PNG made
// off screen (QuorlexRender: OSMesa, no X server).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "BatchCommand.h"
#include "BatchContourSet.h"
#include "BatchOutput.h"
#include "BatchSimplify.h"
#include "HeightField.h"
#include "RenderModule.h"

namespace {

const char* const kMsgNeedsOut = "give --out PATH.png";
const char* const kMsgNotPng =
    "the picture is a PNG (with --tree a PNG or an SVG): give --out a .png name, not '%s'";
const char* const kMsgDotFailed = "dot -Tsvg made no picture of the tree (is Graphviz installed?)";
const char* const kMsgNoScratch = "cannot make a scratch file for dot: %s";
const char* const kMsgSide = "option --%s needs a whole number of pixels from 1 to %d, not '%s'";
const char* const kMsgView = "option --view needs a direction X,Y,Z that is not zero, not '%s'";
const char* const kMsgTreeAndContours = "--tree draws the tree; it takes none of --iso, --local and --load";
const char* const kMsgLoadFailed = "could not load layout %s";
const char* const kMsgWrote = "Wrote %d x %d pixels to %s\n";
const char* const kMsgWroteSvg = "Wrote the tree as laid out by dot to %s\n";
const char* const kMsgNoRenderer = "the renderer (%s) cannot be loaded: %s";

// The renderer module beside the build's targets, or by name from the library path.
RenderPngFunction OpenRenderer(std::string& error) {
    // RTLD_NOW resolves the module's symbols at load, so a missing library is reported here and
    // not halfway through drawing. RTLD_LOCAL keeps the module's symbols out of the lookups of
    // libraries loaded later.
    void* module = dlopen(QUORLEX_RENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) module = dlopen(QUORLEX_RENDER_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
    // The module is not closed after this: the returned pointer points into its code and would
    // dangle after a dlclose.
    RenderPngFunction render =
        module != nullptr ? reinterpret_cast<RenderPngFunction>(dlsym(module, kRenderPngSymbol)) : nullptr;
    // One test for both failures, no module and a module without the entry point. dlerror gives
    // the latest failure, so when both dlopen calls fail the text is about the second one, the
    // lookup by name.
    if (render == nullptr) {
        const char* why = dlerror();
        char text[1024];
        std::snprintf(text, sizeof text, kMsgNoRenderer, QUORLEX_RENDER_MODULE_NAME,
                      why != nullptr ? why : "no entry point");
        error = text;
    }
    return render;
}

// The window's 3D view at start-up: 720 x 720 pixels, the "Zoom" slider at 0.
constexpr int kDefaultSide = 720;

// Sets out to 720 before anything else, so an absent option succeeds with the default and a
// refused one leaves it there too.
bool Side(const BatchArgs& args, const char* option, int& out) {
    out = kDefaultSide;
    if (!args.Has(option)) return true;
    long value = 0;
    const std::string& text = args.Value(option);
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // The whole text has to be a number: "640px" stops at the 'p' and is refused. A number too
    // large for a long is clamped by strtol to LONG_MAX or LONG_MIN, which the range test then
    // turns down.
    if (text.empty() || *end != '\0' || value < 1 || value > kMaxPictureSide) {
        BatchError(*args.command, kMsgSide, option, kMaxPictureSide, text.c_str());
        return false;
    }
    out = (int)value;
    return true;
}

// --view X,Y,Z: the view rotation that puts the eye on that direction.
bool ViewRotation(const BatchArgs& args, float rotation[16]) {
    // Without --view the rotation is left as the caller initialised it, so the view's own default
    // stands.
    if (!args.Has("view")) return true;
    const std::string& text = args.Value("view");
    double d[3];
    char comma[2];
    int used = 0;
    // The count of 5 is tested first, since with fewer matches the later values are unset. %n is
    // not counted but stores the characters read: "1,0,0" gives 5, its full length, while "1,0,0x"
    // also gives 5 against a length of 6 and is refused. %c skips no blanks, so "1 ,0,0" fails on
    // the comma test.
    if (std::sscanf(text.c_str(), "%lf%c%lf%c%lf%n", &d[0], &comma[0], &d[1], &comma[1], &d[2], &used) != 5 ||
        comma[0] != ',' || comma[1] != ',' || (size_t)used != text.size() ||
        !ViewRotationTowards(d, rotation)) {
        BatchError(*args.command, kMsgView, text.c_str());
        return false;
    }
    return true;
}

// "Dot Layout"'s graph with its scaffolding hidden: the chain of 256 rank nodes that pins each
// node to its height stays in the layout but is not drawn.
std::string VisibleTreeGraph(const HeightField& field) {
    // open_memstream sets text and length when the stream is flushed or closed, so both are read
    // only after the fclose. The buffer is malloc memory that belongs to this function, hence the
    // copy into a string before the free.
    char* text = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&text, &length);
    if (memory == nullptr) return "";
    field.WriteDotGraph(memory);
    std::fclose(memory);
    std::istringstream lines(std::string(text, length));
    std::free(text);
    std::string graph, line;
    while (std::getline(lines, line)) {
        int from, to;
        char rest;
        // The trailing %c tells bare edges from those with more on the line: "\t12 -> 13" converts
        // two values and becomes invisible, "\t12 -> 13 [color=red]" converts three and passes
        // unchanged. Lines without two numbers around an arrow convert fewer and pass as well.
        if (std::sscanf(line.c_str(), "\t%d -> %d%c", &from, &to, &rest) == 2) line += " [style=invis]";
        // The rank nodes 0 to 255 are styled just before the closing brace, while statements still
        // belong to the graph. Hiding them by style and not by removal keeps their place in the
        // layout.
        if (line == "}")
            for (int rank = 0; rank < 256; rank++) graph += "\t" + std::to_string(rank) + " [style=invis]\n";
        graph += line + "\n";
    }
    return graph;
}

// The tree as Graphviz lays it out ("Dot Layout"'s graph, drawn by dot -Tsvg), written whole.
int WriteTreeSvg(const BatchArgs& args, const HeightField& field, const std::string& out) {
    // mkstemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/quorlex-tree-XXXXXX";
    const int fd = mkstemp(scratch);
    FILE* graph = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (graph == nullptr) {
        // The message is made before the close below, which could change errno.
        BatchError(*args.command, kMsgNoScratch, std::strerror(errno));
        if (fd >= 0) close(fd);
        return kBatchFailed;
    }
    std::fputs(VisibleTreeGraph(field).c_str(), graph);
    // fputs may only fill the buffer, so a full disk can first show at fclose. Without this check
    // dot could be run on a truncated graph.
    const bool graphWritten = std::fclose(graph) == 0;
    std::string picture;
    if (graphWritten) {
        // dot reads the graph by name, so the scratch file stays until pclose has waited for it.
        // Its own error text is dropped; the user sees kMsgDotFailed instead.
        const std::string command = std::string("dot -Tsvg ") + scratch + " 2>/dev/null";
        std::fflush(stdout);
        if (FILE* dot = popen(command.c_str(), "r")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, dot)) > 0) picture.append(buffer, n);
            // A non-zero exit status discards even output that looks complete, and the test for
            // the closing tag then reports the failure.
            if (pclose(dot) != 0) picture.clear();
        }
    }
    unlink(scratch);
    // This one test catches each way to fail above: a graph not written, a pipe not opened, a
    // failing dot and a picture cut short. The output path is not touched before it passes.
    if (picture.find("</svg>") == std::string::npos) {
        BatchError(*args.command, "%s", kMsgDotFailed);
        return kBatchFailed;
    }
    std::string error;
    if (!WriteOutputFile(out, "svg", picture, error)) {
        BatchError(*args.command, "%s", error.c_str());
        return kBatchFailed;
    }
    std::printf(kMsgWroteSvg, out.c_str());
    return kBatchOk;
}

// Checks the options first, so that a usage error is reported before the volume is constructed,
// then builds and sizes the tree, and last draws it through dot or the renderer module. Usage
// errors return kBatchUsage, later failures kBatchFailed.
int RunRender(const BatchArgs& args) {
    if (!args.Has("out")) {
        BatchError(*args.command, "%s", kMsgNeedsOut);
        return kBatchUsage;
    }
    const std::string& out = args.Value("out");
    const bool tree = args.Has("tree");
    // Suffixes passed here must be four characters long. The size test comes first because compare
    // throws when its start lies past the end of the string, which the unsigned subtraction would
    // cause for a short name.
    auto endsWith = [&](const char* suffix) {
        return out.size() >= 4 && out.compare(out.size() - 4, 4, suffix) == 0;
    };
    // An .svg name counts only together with --tree; for contours it falls through to the error
    // below.
    const bool svg = tree && endsWith(".svg");
    if (!endsWith(".png") && !svg) {
        BatchError(*args.command, kMsgNotPng, out.c_str());
        return kBatchUsage;
    }
    if (tree && (args.Has("iso") || args.Has("local") || args.Has("load") || args.Has("minima"))) {
        BatchError(*args.command, "%s", kMsgTreeAndContours);
        return kBatchUsage;
    }
    // A loaded layout brings its own active contours; --iso or --local then replace them.
    if (!tree && !(args.Has("load") && !args.Has("iso") && !args.Has("local")) &&
        !ContourChoiceFromArgs(args))
        return kBatchUsage;
    IsosurfaceView view;
    float zoom = 0.0f, zScale = 1.0f;
    // Each helper prints its own usage error, and the || chain stops at the first, so just one is
    // shown. zoom and zScale keep 0 and 1 when their options are absent.
    if (!Side(args, "width", view.width) || !Side(args, "height", view.height) ||
        (args.Has("zoom") && !args.Number("zoom", zoom)) ||
        (args.Has("zscale") && !args.Number("zscale", zScale)) || !ViewRotation(args, view.rotation))
        return kBatchUsage;
    view.zoom = zoom;
    view.zScale = zScale;
    long code = 0;
    const char* label = nullptr;
    if (!MeasureFromArgs(args, code, label)) return kBatchUsage;
    long size = 0;
    if (args.Has("size") && !args.Count("size", size)) return kBatchUsage;

    std::unique_ptr<HeightField> field = ConstructVolume(args, ReportTo::kStderr);
    if (field == nullptr) return kBatchFailed;
    HeightField& f = *field;
    {
        // The window's own start: prune under the measure and step back up to the full tree (or
        // to the size), which gives the arcs the colours the window shows; a layout loads on top.
        ReportToStderr toStderr;
        // The measure has to be set before the size: the reset prunes in the order it gives, and
        // UpdateToFixedSize then steps through that result. A --size above the full tree is cut
        // down to it, so 5000 on a tree of 300 arcs asks for 300.
        f.ResetCollapsePriority(code);
        f.UpdateToFixedSize(args.Has("size") ? std::min(size, f.fullTreeSize) : f.fullTreeSize);
        if (args.Has("load") && !f.LoadTreeLayoutFrom(args.Value("load").c_str())) {
            FlushTimingTo(ReportTo::kStdout);  // stdout is standard error here
            BatchError(*args.command, kMsgLoadFailed, args.Value("load").c_str());
            return kBatchFailed;
        }
        FlushTimingTo(ReportTo::kStdout);
    }
    // The SVG path leaves before the renderer is opened, so it works without the module. The
    // colour, size and view options have no effect on it.
    if (svg) return WriteTreeSvg(args, f, out);
    f.colouredContours = !args.Has("plain");  // the window starts with "Coloured Contours" ticked
    RenderRequest request;
    request.tree = tree;
    request.colourTree = args.Has("colour-tree");
    request.view = view;
    std::string error, png;
    RenderPngFunction render = OpenRenderer(error);
    bool drawn = false;
    if (render != nullptr) {
        ReportToStderr toStderr;  // the tracer's messages are part of the report
        // With --load alone neither branch runs, and the contours that came with the layout stay
        // active. For a tree picture no contour is set at all.
        if (!tree) {
            float value = 0.0f;
            if (args.Has("iso")) {
                args.Number("iso", value);
                f.SetIsosurface(value);
            } else if (args.Has("local")) {
                args.Number("local", value);
                // The second argument is true unless --minima is given.
                f.SetLocal(value, !args.Has("minima"));
            }
        }
        drawn = render(f, request, png, error);
        FlushTimingTo(ReportTo::kStdout);
    }
    // When drawing failed the || skips the write, so an existing picture is left alone. error then
    // holds the text of whichever step failed: loading the module, drawing or writing.
    if (!drawn || !WriteOutputFile(out, "png", png, error)) {
        BatchError(*args.command, "%s", error.c_str());
        return kBatchFailed;
    }
    std::printf(kMsgWrote, view.width, view.height, out.c_str());
    return kBatchOk;
}

// Constructed during static initialisation, which hands RunRender and its option table over before
// main starts. Entries with nullptr in second place take no value, and RunRender asks for them
// with Has alone.
BatchCommandRegistration registration{{
    "render",
    "(--iso V | --local F [--minima] | --load LAYOUT | --tree) --out PATH.png [options] FILE [sample size "
    "[x y z]]",
    "Draw the contours as the window's 3D view draws them (lit by its light, on its white "
    "background), or with --tree the tree as its contour tree pane draws it, into a PNG, off "
    "screen (no display needed). --measure, --size and --load give the tree and contours as in the "
    "window; the view starts as the window's does (720 x 720 pixels, eye on +x, zoom 0, each contour in its "
    "arc's colour).",
    {kIsoOption,
     kLocalOption,
     kMinimaOption,
     {"load", "LAYOUT", "a layout file (its tree size, positions, colours and active contours)"},
     {"tree", nullptr, "draw the contour tree pane instead of the contours"},
     {"colour-tree", nullptr, "with --tree: the arcs in their colours (\"Colour Tree\")"},
     {"plain", nullptr,
      "every contour grey, as with \"Coloured Contours\" off (the window starts with it on)"},
     {"out", "PATH.png",
      "the picture to write (replaced whole, or left untouched on failure); with --tree a .svg "
      "name draws the tree as Graphviz dot lays it out (dot -Tsvg)"},
     {"width", "W", "picture width in pixels (default 720)"},
     {"height", "H", "picture height in pixels (default 720)"},
     {"zoom", "Z", "the \"Zoom\" slider's value, -2..2 (default 0): a scale of 10^(Z + 0.25)"},
     {"zscale", "S", "the \"Z Scale\" slider's stretch of the first axis (default 1)"},
     {"view", "X,Y,Z", "the direction from the volume's centre to the eye, grid axes (default 1,0,0)"},
     kMeasureOption,
     kSizeOption},
    RunRender,
}};

}  // namespace
