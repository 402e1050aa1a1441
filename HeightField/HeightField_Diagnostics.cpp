// Dumps and checks of the volume, the sweep state and the contour tree, for development. Nothing
// here changes the tree; CheckVisitFlags only clears stray flags. Entries of grids and arrays
// that construction has already released are not visited, so a dump after construction prints
// its headers only instead of one access error per sample.
#include <cstdio>

#include "HeightField.h"

namespace {

const char* const kMsgNull = "NULL";
const char* const kMsgMinusInfinity = "minus infinity";
const char* const kMsgPlusInfinity = "plus infinity";
// The long conversions here and in the formats below fix the argument type, so callers cast
// narrower ids, degrees and links to long before passing them.
const char* const kFmtPointerSample = "(%2ld, %2ld, %2ld): %6.2f";

const char* const kFmtDimensions = "Dimensions: %ld x %ld x %ld = %ld vertices.\n";
const char* const kFmtMinMax = "Min & Max Height: %f, %f\n";
const char* const kFmtHeightArray =
    "Height Array is %ld x %ld x %ld, with rowsize %ld, slicesize %ld and nElements %ld\n";
const char* const kFmtFieldSample = "%8.5f ";

const char* const kFmtRecursionDepth = "Recursion Depth: %ld\n";
const char* const kFmtMaxRecursionDepth = "Max. Recursion Depth: %ld\n";
const char* const kFmtCellsVisited = "nCellsVisited: %ld\n";
const char* const kFmtTrianglesGenerated = "nTrianglesGenerated: %ld\n";
const char* const kFmtCellsIntersected = "nCellsIntersected: %ld\n";
const char* const kFmtSimplicesToDraw = "nSimplicesToDraw: %ld\n";

const char* const kFmtSampleLine = "(%2ld, %2ld, %2ld): %8.5f\n";
const char* const kFmtVisitFlags = "%ld%ld%ld%ld%ld ";
const char* const kFmtComponentSample = "(%2ld, %2ld, %2ld): %8.5f: pointer: %8p\n";
const char* const kMsgHiEnd = "hiEnd: ";
const char* const kMsgLoEnd = "loEnd: ";
const char* const kMsgSeparator = ", ";
const char* const kFmtComponentLinks = "pointer: %8p, nextHi: %8p, lastHi: %8p, nextLo: %8p, lastLo: %8p\n";

const char* const kFmtTreeHeader = "nSuperNodes: %ld, nSuperArcs: %ld, nextSuperarc: %ld\n";
const char* const kMsgSupernodes = "Supernodes:\n";
const char* const kFmtVertex = "Vertex %2ld: ";
const char* const kFmtVertexValue = ", Value: %7.2f\n";
const char* const kFmtVertexLinks =
    "Up: %2ld, Down: %2ld, Updegree: %2ld, Downdegree: %2ld, Position: (%5.2f,%5.2f)\n";
const char* const kMsgSuperarcs = "Superarcs:\n";
const char* const kFmtValidArc = "%3ld:   ";
const char* const kFmtInvalidArc = "%3ld: I ";
const char* const kFmtArcBottom = "bottom: %3ld, ";
const char* const kFmtArcTop = "top   : %3ld, ";
const char* const kFmtArcLinks = "ptrs: up: %3ld, %3ld, down: %3ld, %3ld\n";
const char* const kFmtArcSums = "ssTop: %8.5f, ssOn: %8.5f, ssBot: %8.5f\n";

const char* const kFmtNeighbours = "nNeighbours: %ld\n";
const char* const kFmtLeafQueue = "leafQSize: %ld\n";
const char* const kMsgCollapseRecord = "Collapse Record\n";
const char* const kFmtCollapseEntry = "%3ld ";
const char* const kFmtNodeCount = "Node count: %7ld.  Expected: %7ld\n";
const char* const kFmtBadFlags = "Bad flags at (%ld, %ld, %ld): %lX\n";

// Calls visit(x, y, z) for every element of a grid of the given extents, x outermost, printing
// "\n" after each run of z and another after each slice.
template <typename Visit>
void ForEachSampleByRows(LogSink& log, long xDim, long yDim, long zDim, Visit visit) {
    // With extents 2, 3 and 4 this makes 24 visits, 6 row ends and 2 slice ends. An xDim of zero
    // prints nothing at all.
    for (long x = 0; x < xDim; x++) {
        for (long y = 0; y < yDim; y++) {
            for (long z = 0; z < zDim; z++) visit(x, y, z);
            log.Print("\n");
        }
        log.Print("\n");
    }
}

// One sample of a sample list as "(x, y, z): h" and a line end.
void PrintSampleLine(LogSink& log, Array3D<float>& height, const float* p) {
    long x = 0, y = 0, z = 0;
    // The coordinates are worked out from the pointer itself, so p has to point into the block of
    // height. Pointers that may be null or a sentinel go through PrintPointerIndices instead.
    height.ComputeIndex(p, x, y, z);
    log.Printf(kFmtSampleLine, x, y, z, *p);
}

}  // namespace

// Writes no line end, so callers can build a longer line around it. The three tests come before
// ComputeIndex because null and the two sentinels, which are not elements of height, have no grid
// position. A sample of 4.5 at (1, 2, 3) prints as "( 1,  2,  3):   4.50".
void HeightField::PrintPointerIndices(float* p) {
    // The sentinels are told apart by address: a sample that holds -inf prints as a sample.
    if (p == nullptr) {
        logSink->Printf("%s", kMsgNull);
    } else if (p == &minusInfinity) {
        logSink->Printf("%s", kMsgMinusInfinity);
    } else if (p == &plusInfinity) {
        logSink->Printf("%s", kMsgPlusInfinity);
    } else {
        long x = 0, y = 0, z = 0;
        height.ComputeIndex(p, x, y, z);
        logSink->Printf(kFmtPointerSample, x, y, z, *p);
    }
}

void HeightField::PrintField() {
    logSink->Printf(kFmtDimensions, xDim, yDim, zDim, nVertices);
    logSink->Printf(kFmtMinMax, minHeight, maxHeight);
    logSink->Printf(kFmtHeightArray, height.XDim(), height.YDim(), height.ZDim(), height.RowSize(),
                    height.SliceSize(), height.NElements());
    // The extents come from the array and not from xDim, yDim and zDim, so the loop covers just
    // what the array reports it holds.
    ForEachSampleByRows(
        *logSink, height.XDim(), height.YDim(), height.ZDim(),
        [this](long x, long y, long z) { logSink->Printf(kFmtFieldSample, *height(x, y, z)); });
}

void HeightField::PrintParameters() {
    logSink->Printf(kFmtRecursionDepth, recursionDepth);
    logSink->Printf(kFmtMaxRecursionDepth, maxRecursionDepth);
    logSink->Printf(kFmtCellsVisited, nCellsVisited);
    logSink->Printf(kFmtTrianglesGenerated, nTrianglesGenerated);
    logSink->Printf(kFmtCellsIntersected, nCellsIntersected);
    logSink->Printf(kFmtSimplicesToDraw, nSimplicesToDraw);
}

void HeightField::PrintSortOrder() {
    if (heightSort == nullptr) return;
    // Entries of heightSort are offsets into height.block, turned into pointers for
    // PrintSampleLine. They are listed as stored, with no check that the heights are in order.
    for (long i = 0; i < nVertices; i++) PrintSampleLine(*logSink, height, height.block + heightSort[i]);
}

void HeightField::PrintVisitFlags() {
    ForEachSampleByRows(*logSink, visitFlags.XDim(), visitFlags.YDim(), visitFlags.ZDim(),
                        [this](long x, long y, long z) {
                            // The low five bits are masked but not shifted, so each prints as its
                            // own weight, highest first: a word of 21 gives "160401 ". Higher bits
                            // do not show here.
                            unsigned long word = *visitFlags(x, y, z);
                            logSink->Printf(kFmtVisitFlags, (long)(word & 16), (long)(word & 8),
                                            (long)(word & 4), (long)(word & 2), (long)(word & 1));
                        });
    // The flush has to precede the wait below, or buffered output could stay unseen while the
    // program is blocked.
    logSink->Flush();
    // Blocks until standard input delivers a character or ends, so this dump stops an unattended
    // run that has an open but silent input.
    std::getchar();
}

void HeightField::PrintJoinComponents() {
    ForEachSampleByRows(*logSink, joinComponent.XDim(), joinComponent.YDim(), joinComponent.ZDim(),
                        [this](long x, long y, long z) {
                            // Samples with the same pointer belong to the same component. The
                            // height is read at the same indices, so height must cover the extents
                            // of joinComponent.
                            logSink->Printf(kFmtComponentSample, x, y, z, *height(x, y, z),
                                            (void*)ComponentAt(*joinComponent(x, y, z)));
                        });
}

void HeightField::PrintSplitComponents() {
    ForEachSampleByRows(*logSink, splitComponent.XDim(), splitComponent.YDim(), splitComponent.ZDim(),
                        [this](long x, long y, long z) {
                            // These pointers come from ComponentAt, as do those in PrintSplitTree,
                            // so the two dumps can be matched by address.
                            logSink->Printf(kFmtComponentSample, x, y, z, *height(x, y, z),
                                            (void*)ComponentAt(*splitComponent(x, y, z)));
                        });
}

namespace {

// The ends of a component as "hiEnd: ..., loEnd: ..., " (no line end).
void PrintComponentEnds(HeightField& field, const Component& c) {
    // Both ends go through PrintPointerIndices, so an end that resolves to null or a sentinel
    // prints as words. The closing separator lets PrintSplitTree append the links to the same
    // line.
    field.logSink->Print(kMsgHiEnd);
    field.PrintPointerIndices(field.SampleAt(c.hiEnd));
    field.logSink->Print(kMsgSeparator);
    field.logSink->Print(kMsgLoEnd);
    field.PrintPointerIndices(field.SampleAt(c.loEnd));
    field.logSink->Print(kMsgSeparator);
}

}  // namespace

void HeightField::PrintJoinTree() {
    for (long i = 0; i < joinComponent.NElements(); i++) {
        const Component* c = ComponentAt(joinComponent.block[i]);
        // Many samples can refer to one component, so it is printed only at the sample that is its
        // own hiEnd. If samples 3, 7 and 9 share a component whose hiEnd is 9, it appears once, at
        // i = 9. The null test must come first because c is dereferenced next.
        if (c != nullptr && c->hiEnd == (SampleRef)i) PrintComponentEnds(*this, *c);
    }
}

void HeightField::PrintSplitTree() {
    for (long i = 0; i < splitComponent.NElements(); i++) {
        const Component* c = ComponentAt(splitComponent.block[i]);
        // Mirrors PrintJoinTree with the other end: a component is printed once, at its loEnd.
        if (c == nullptr || c->loEnd != (SampleRef)i) continue;
        PrintComponentEnds(*this, *c);
        // The neighbouring components are printed as addresses and never dereferenced, so a null
        // link does no harm here.
        logSink->Printf(kFmtComponentLinks, (void*)c, (void*)ComponentAt(c->nextHi),
                        (void*)ComponentAt(c->lastHi), (void*)ComponentAt(c->nextLo),
                        (void*)ComponentAt(c->lastLo));
    }
}

void HeightField::PrintContourTree() {
    logSink->Printf(kFmtTreeHeader, nSuperNodes, nSuperArcs, nextSuperarc);
    logSink->Printf("%s", kMsgSupernodes);
    for (long i = 0; i < nSuperNodes; i++) {
        const Supernode& n = supernodes[i];
        logSink->Printf(kFmtVertex, i);
        PrintPointerIndices(n.value);
        // The height is read straight through the pointer, so each node listed needs a value to
        // point at, be it a sample or a sentinel.
        logSink->Printf(kFmtVertexValue, *n.value);
        logSink->Printf(kFmtVertexLinks, (long)n.upList, (long)n.downList, (long)n.upDegree,
                        (long)n.downDegree, n.xPosn, n.yPosn);
    }
    logSink->Printf("%s", kMsgSuperarcs);
    for (long i = 0; i < nSuperArcs; i++) {
        const Superarc& a = superarcs[i];
        // Invalid arcs stay in the list, marked "I", so the printed number remains the index into
        // superarcs. Both formats have the same width, which keeps the columns aligned.
        logSink->Printf(a.CheckFlag(kArcValid) ? kFmtValidArc : kFmtInvalidArc, i);
        logSink->Printf(kFmtArcBottom, (long)a.bottomID);
        logSink->Printf(kFmtArcTop, (long)a.topID);
        logSink->Printf(kFmtArcLinks, (long)a.nextUp, (long)a.lastUp, (long)a.nextDown, (long)a.lastDown);
        logSink->Printf(kFmtArcSums, a.ssTop, a.ssOn, a.ssBot);
    }
}

void HeightField::PrintNeighbourQueue() {
    logSink->Printf(kFmtNeighbours, nNeighbours);
    // At most 24 entries are listed, though the header gives the full count: with nNeighbours at
    // 30, the header says 30 and 24 lines follow.
    for (long i = 0; i < nNeighbours && i < 24; i++) {
        // An entry holds x, y and z, which are used directly to look up the height and so must lie
        // inside the grid.
        const long* n = neighbourQueue[i];
        logSink->Printf(kFmtSampleLine, n[0], n[1], n[2], *height(n[0], n[1], n[2]));
    }
}

void HeightField::PrintLeafQueue() {
    logSink->Printf(kFmtLeafQueue, leafQSize);
    // The size is printed before this test, so it is reported even when the queue itself is gone.
    if (leafQueue == nullptr) return;
    for (long i = 0; i < leafQSize; i++) PrintSampleLine(*logSink, height, height.block + leafQueue[i]);
}

void HeightField::PrintCollapseRecord() {
    logSink->Printf("%s", kMsgCollapseRecord);
    if (collapseRecord != nullptr) {
        for (long i = 0; i < fullTreeSize; i++) {
            logSink->Printf(kFmtCollapseEntry, collapseRecord[i]);
            // Multiples of 32 are also multiples of 4, so the line end has to be tested first.
            // Entry 4 is followed by an extra space, entry 32 by a line end only, and 40 entries
            // make one full line and one of 8.
            if ((i + 1) % 32 == 0)
                logSink->Printf("\n");
            else if ((i + 1) % 4 == 0)
                logSink->Printf(" ");
        }
    }
    logSink->Printf("\n");
}

void HeightField::CheckNodeCounts() {
    // Each vertex should be either a valid node or counted in nodesOn of one valid arc. With 4
    // nodes and arcs holding 10, 20 and 30, the count is 64, as a 4 x 4 x 4 volume expects. The
    // two totals are printed side by side and not compared.
    long count = nValidNodes;
    for (long i = 0; i < nValidArcs; i++) count += superarcs[validArcs[i]].nodesOn;
    logSink->Printf(kFmtNodeCount, count, nVertices);
}

// Silent when no flag is set. An extent of 5 checks indices 0 to 3, and an extent of 0 or 1 on any
// axis checks nothing.
void HeightField::CheckVisitFlags() {
    // Flags mark cells, so the last sample index on each axis is not one.
    for (long x = 0; x + 1 < visitFlags.XDim(); x++)
        for (long y = 0; y + 1 < visitFlags.YDim(); y++)
            for (long z = 0; z + 1 < visitFlags.ZDim(); z++) {
                unsigned long* word = visitFlags(x, y, z);
                if (*word == 0) continue;
                // The word is printed in hexadecimal, so 18 shows as 12. Printing comes before the
                // reset, which would otherwise lose the value; a second call then no longer
                // reports this cell unless it is marked again.
                logSink->Printf(kFmtBadFlags, x, y, z, *word);
                *word = 0;
            }
}
