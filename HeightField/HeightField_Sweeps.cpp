// The join and split sweeps over the sorted samples, the augmentation that gives both trees the
// same node set, and their merge into the contour tree.
//
// Components double as the arcs of the tree being built: an arc from hiEnd down to loEnd, linked
// into the circular list around each end node (nextHi/lastHi at its upper end, nextLo/lastLo at
// its lower end). The join sweep connects face neighbours (6), the split sweep face and edge
// neighbours (18), so that superlevel and sublevel sets use complementary connectivities.
#include <cstdio>
#include <cstdlib>

#include "HeightField.h"
#include "Timing.h"

namespace {

const char* const kMsgNoDescendingNeighbour =
    "Major error at %s:%d: couldn't find descending neighbour.\n";
const char* const kMsgJoinTree = "Join Tree has %ld supernodes, and took %8.5f seconds to compute\n";
const char* const kMsgSplitTree =
    "Split Tree has %ld supernodes, and took %8.5f seconds to compute\n";
const char* const kMsgAugmentation = "Augmentation took %8.5f seconds to compute\n";
const char* const kMsgMergeStart = "Starting to merge join and split trees at %ld: %ld\n";
const char* const kMsgMergeEnd = "Finished merging trees at %ld: %ld\n";
const char* const kMsgMergeTook =
    "Merging took %8.5f seconds to compute: contour tree has %1ld supernodes\n";
// The merge consumes one queued leaf per arc; these report a broken sweep instead of walking off
// the end of a path or the queue.
const char* const kMsgLeafQueueEmpty =
    "Major error: leaf queue ran dry after %ld of %ld superarcs.\n";
const char* const kMsgLeafQueueFull = "Major error: leaf queue overflow at node sample %ld.\n";
const char* const kMsgPathBroken = "Major error: sweep path from sample %ld never reached its node.\n";

// Neighbour offsets: the first six (faces) for the join sweep, all eighteen for the split sweep.
constexpr int kNeighbourOffsets[18][3] = {
    {-1, 0, 0},  {+1, 0, 0},  {0, -1, 0},  {0, +1, 0},  {0, 0, -1},  {0, 0, +1},
    {-1, -1, 0}, {+1, +1, 0}, {+1, -1, 0}, {-1, +1, 0}, {0, -1, -1}, {0, +1, +1},
    {0, +1, -1}, {0, -1, +1}, {-1, 0, -1}, {+1, 0, +1}, {-1, 0, +1}, {+1, 0, -1},
};

bool HasSeed(const Component* c) { return c->seedFrom != nullptr; }

// In the list around node `node`, a component is linked at its lower end when its loEnd is the
// node, otherwise at its upper end. These redirect the one link of `neighbour` that pointed at
// the component being replaced.
void SetNextAround(Component* neighbour, const float* node, bool testLoEnd, Component* to) {
    bool linkedAtLo = testLoEnd ? neighbour->loEnd == node : neighbour->hiEnd != node;
    if (linkedAtLo)
        neighbour->nextLo = to;
    else
        neighbour->nextHi = to;
}
void SetLastAround(Component* neighbour, const float* node, bool testLoEnd, Component* to) {
    bool linkedAtLo = testLoEnd ? neighbour->loEnd == node : neighbour->hiEnd != node;
    if (linkedAtLo)
        neighbour->lastLo = to;
    else
        neighbour->lastHi = to;
}

}  // namespace

void HeightField::QueueNeighbour(long x, long y, long z) {
    if (x < 0 || x >= xDim || y < 0 || y >= yDim || z < 0 || z >= zDim) return;
    neighbourQueue[nNeighbours][0] = x;
    neighbourQueue[nNeighbours][1] = y;
    neighbourQueue[nNeighbours][2] = z;
    nNeighbours++;
}

void HeightField::QueueJoinNeighbours(long x, long y, long z) {
    nNeighbours = 0;
    for (int i = 0; i < 6; i++)
        QueueNeighbour(x + kNeighbourOffsets[i][0], y + kNeighbourOffsets[i][1],
                       z + kNeighbourOffsets[i][2]);
}

void HeightField::QueueSplitNeighbours(long x, long y, long z) {
    nNeighbours = 0;
    for (int i = 0; i < 18; i++)
        QueueNeighbour(x + kNeighbourOffsets[i][0], y + kNeighbourOffsets[i][1],
                       z + kNeighbourOffsets[i][2]);
}

float* HeightField::FindDescendingNeighbour(float* sample) {
    long x = 0, y = 0, z = 0;
    height.ComputeIndex(sample, x, y, z);
    QueueSplitNeighbours(x, y, z);
    for (long i = 0; i < nNeighbours; i++) {
        float* n = height(neighbourQueue[i][0], neighbourQueue[i][1], neighbourQueue[i][2]);
        if (compareHeight(n, sample) < 0) return n;
    }
    std::printf(kMsgNoDescendingNeighbour, __FILE__, __LINE__);
    return nullptr;
}

// Cost: one pass over the samples from the highest down, with union-find finds that shorten only
// the queried record's parent pointer; one component per join node.
void HeightField::CreateJoinTree() {
    if (!joinComponent.Construct(xDim, yDim, zDim) || !joinArcs.Construct(xDim, yDim, zDim))
        throw 0;
    Component** components = joinComponent.block;
    float** arcs = joinArcs.block;
    nSuperNodes = 0;
    nJoinSupernodes = 0;
    gettimeofday(&thatTime, nullptr);  // re-read at the second sample, as the report expects
    Component* C = nullptr;
    for (sweepIndex = nVertices - 1; sweepIndex >= 0; sweepIndex--) {
        if (sweepIndex == nVertices - 2) gettimeofday(&thatTime, nullptr);
        float* v = heightSort[sweepIndex];
        long offset = SampleOffset(v);
        long x = 0, y = 0, z = 0;
        height.ComputeIndex(v, x, y, z);
        QueueJoinNeighbours(x, y, z);
        C = nullptr;
        int k = 0;
        for (long i = 0; i < nNeighbours; i++) {
            long nOffset = neighbourQueue[i][0] * height.sliceSize +
                           neighbourQueue[i][1] * height.rowSize + neighbourQueue[i][2];
            float* n = height.block + nOffset;
            if (compareHeight(n, v) < 0) continue;
            Component* R = components[nOffset]->component();
            if (R == C) continue;
            R->seedFrom = v;
            R->seedTo = n;
            arcs[SampleOffset(R->loEnd)] = v;
            R->loEnd = v;
            if (k == 0) {
                C = R;
                components[offset] = R;
                k = 1;
            } else if (k == 1) {
                // v is a join saddle: J is the arc below it, R and C the arcs above.
                Component* J = new Component;
                J->hiEnd = J->loEnd = v;
                J->nextHi = C;
                J->lastHi = R;
                R->nextLo = J;
                R->lastLo = C;
                C->nextLo = R;
                C->lastLo = J;
                R->mergeTo(J);
                C->mergeTo(J);
                C = J;
                components[offset] = J;
                k = 2;
                nSuperNodes++;
                nJoinSupernodes++;
            } else {
                // A further component meets at the saddle: append it to the saddle's list.
                R->nextLo = C;
                R->lastLo = C->lastHi;
                C->lastHi->nextLo = R;
                C->lastHi = R;
                R->mergeTo(C);
            }
        }
        if (C == nullptr) {
            // v is a maximum.
            Component* M = new Component;
            M->hiEnd = M->loEnd = v;
            M->nextHi = M->lastHi = M->nextLo = M->lastLo = M;
            components[offset] = M;
            C = M;
            nSuperNodes++;
            nJoinSupernodes++;
        }
    }
    // The last sample is the global minimum; its component is the one root left.
    arcs[SampleOffset(C->loEnd)] = &minusInfinity;
    C->loEnd = &minusInfinity;
    C->nextLo = C->lastLo = C;
    joinRoot = C;

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgJoinTree, nJoinSupernodes, ElapsedSeconds(thatTime, thisTime));
    flushTimingBuffer();
}

// The mirror image of the join sweep, from the lowest sample up, over 18 neighbours.
void HeightField::CreateSplitTree() {
    gettimeofday(&thatTime, nullptr);
    if (!splitComponent.Construct(xDim, yDim, zDim) || !splitArcs.Construct(xDim, yDim, zDim))
        throw 0;
    Component** components = splitComponent.block;
    Component** joins = joinComponent.block;
    float** arcs = splitArcs.block;
    nSplitSupernodes = 0;
    Component* C = nullptr;
    for (sweepIndex = 0; sweepIndex < nVertices; sweepIndex++) {
        float* v = heightSort[sweepIndex];
        long offset = SampleOffset(v);
        long x = 0, y = 0, z = 0;
        height.ComputeIndex(v, x, y, z);
        QueueSplitNeighbours(x, y, z);
        C = nullptr;
        int k = 0;
        for (long i = 0; i < nNeighbours; i++) {
            long nOffset = neighbourQueue[i][0] * height.sliceSize +
                           neighbourQueue[i][1] * height.rowSize + neighbourQueue[i][2];
            float* n = height.block + nOffset;
            if (compareHeight(n, v) > 0) continue;
            Component* R = components[nOffset]->component();
            if (R == C) continue;
            R->seedFrom = v;
            R->seedTo = n;
            arcs[SampleOffset(R->hiEnd)] = v;
            R->hiEnd = v;
            if (k == 0) {
                C = R;
                components[offset] = R;
                k = 1;
            } else if (k == 1) {
                // v is a split saddle: S is the arc above it, R and C the arcs below.
                Component* S = new Component;
                S->loEnd = S->hiEnd = v;
                S->nextLo = C;
                S->lastLo = R;
                R->nextHi = S;
                R->lastHi = C;
                R->mergeTo(S);
                C->mergeTo(S);
                C->nextHi = R;
                C->lastHi = S;
                C = S;
                components[offset] = S;
                k = 2;
                if (joins[offset]->hiEnd != v) nSuperNodes++;
                nSplitSupernodes++;
            } else {
                R->nextHi = C;
                R->lastHi = C->lastLo;
                C->lastLo->nextHi = R;
                R->mergeTo(C);
                C->lastLo = R;
            }
        }
        if (C == nullptr) {
            // v is a minimum.
            Component* M = new Component;
            M->loEnd = M->hiEnd = v;
            M->nextHi = M->lastHi = M->nextLo = M->lastLo = M;
            components[offset] = M;
            C = M;
            if (joins[offset]->hiEnd != v) nSuperNodes++;
            nSplitSupernodes++;
        }
    }
    arcs[SampleOffset(C->hiEnd)] = &plusInfinity;
    C->hiEnd = &plusInfinity;
    C->nextHi = C->lastHi = C;
    splitRoot = C;

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgSplitTree, nSplitSupernodes, ElapsedSeconds(thatTime, thisTime));
    flushTimingBuffer();
}

// Inserts every node of each tree into the other, top down, and queues the initial leaves
// (maxima and minima, highest first).
void HeightField::AugmentTrees() {
    gettimeofday(&thatTime, nullptr);
    nextSupernode = 0;
    nextSuperarc = 0;
    nSuperArcs = nSuperNodes - 1;
    // calloc of at least one record each, so that a one-node tree still has valid arrays.
    const size_t arcRoom = (size_t)(2 * nSuperArcs > 0 ? 2 * nSuperArcs : 1);
    const size_t nodeRoom = (size_t)(nSuperNodes > 0 ? nSuperNodes : 1);
    superarcs = static_cast<Superarc*>(std::calloc(arcRoom, sizeof(Superarc)));
    supernodes = static_cast<Supernode*>(std::calloc(nodeRoom, sizeof(Supernode)));
    leafQueue = static_cast<float**>(std::calloc(nodeRoom + 1, sizeof(float*)));
    validArcs = static_cast<long*>(std::calloc(arcRoom, sizeof(long)));
    validNodes = static_cast<long*>(std::calloc(nodeRoom, sizeof(long)));
    leafQSize = 0;
    nValidArcs = nValidNodes = 0;

    Component** joins = joinComponent.block;
    Component** splits = splitComponent.block;
    for (sweepIndex = nVertices - 1; sweepIndex >= 0; sweepIndex--) {
        float* v = heightSort[sweepIndex];
        long offset = SampleOffset(v);
        Component* J = joins[offset];
        Component* S = splits[offset];
        bool joinNode = J->hiEnd == v;
        bool splitNode = S->loEnd == v;
        if (joinNode && !splitNode) {
            // Split S at v: N is the upper part, above v.
            Component* N = new Component;
            N->hiEnd = S->hiEnd;
            N->loEnd = v;
            S->hiEnd = v;
            if (S->nextHi == S) {
                N->nextHi = N->lastHi = N;
            } else {
                N->nextHi = S->nextHi;
                N->lastHi = S->lastHi;
                SetLastAround(N->nextHi, N->hiEnd, true, N);
                SetNextAround(N->lastHi, N->hiEnd, true, N);
            }
            N->seedFrom = S->seedFrom;
            N->seedTo = S->seedTo;
            S->seedFrom = S->seedTo = nullptr;
            N->nextLo = N->lastLo = S;
            S->nextHi = S->lastHi = N;
            splits[offset] = N;
            nSplitSupernodes++;
            if (J->nextHi == J) leafQueue[leafQSize++] = v;
        } else if (!joinNode && splitNode) {
            // Split J at v: N is the upper part, above v; the seed stays at J's lower end.
            Component* N = new Component;
            N->hiEnd = J->hiEnd;
            N->loEnd = v;
            J->hiEnd = v;
            if (J->nextHi == J) {
                N->nextHi = N->lastHi = N;
            } else {
                // Around a join node only the arc below it is linked at its upper end, so both
                // neighbours are arcs above, linked at their lower end.
                N->nextHi = J->nextHi;
                N->lastHi = J->lastHi;
                N->nextHi->lastLo = N;
                N->lastHi->nextLo = N;
            }
            N->nextLo = N->lastLo = J;
            J->nextHi = J->lastHi = N;
            joins[SampleOffset(N->hiEnd)] = N;
            nJoinSupernodes++;
            if (S->nextLo == S) leafQueue[leafQSize++] = v;
        }
    }

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgAugmentation, ElapsedSeconds(thatTime, thisTime));
    flushTimingBuffer();
}

// Cuts one leaf at a time off both trees and records the cut arc. Each sample is assigned once:
// the walks along joinArcs/splitArcs pass over samples already assigned without counting them.
void HeightField::CombineTrees() {
    gettimeofday(&thatTime, nullptr);
    appendTiming(kMsgMergeStart, (long)(thatTime.tv_sec % 1000), (long)thatTime.tv_usec);
    flushTimingBuffer();

    if (!supernodeIndex.Construct(xDim, yDim, zDim)) throw 0;
    for (long i = 0; i < nVertices; i++) supernodeIndex.block[i] = -1;
    unsigned long* unassigned = visitFlags.block;
    for (long i = 0; i < nVertices; i++) unassigned[i] = 1;
    Component** joins = joinComponent.block;
    Component** splits = splitComponent.block;

    // The node left over when every arc is cut; its flag is cleared last.
    float* lastTested = nVertices > 0 ? heightSort[0] : nullptr;
    for (sweepIndex = 0; sweepIndex < nSuperArcs; sweepIndex++) {
        if (sweepIndex >= leafQSize) {
            std::printf(kMsgLeafQueueEmpty, sweepIndex, nSuperArcs);
            throw 0;
        }
        float* v = leafQueue[sweepIndex];
        long vOffset = SampleOffset(v);
        Component* J = joins[vOffset];
        Component* S = splits[vOffset];
        float* w;  // the other end of the new arc
        if (J->nextHi == J) {
            // Upper leaf: the arc runs from v down to b.
            float* b = J->loEnd;
            w = b;
            long a = HasSeed(J) ? AddSuperarc(v, b, nullptr, nullptr, J->seedFrom, J->seedTo)
                                : AddSuperarc(v, b, v, FindDescendingNeighbour(v), nullptr, nullptr);
            Superarc& arc = superarcs[a];
            long node = arc.topID;
            arc.nodesTop = arc.nodesBot = nVertices - 1;
            arc.ssTop = sampleSum - *v;
            const Supernode& top = supernodes[node];
            for (long d = arc.nextDown; d != a; d = superarcs[d].nextDown) {
                arc.nodesTop -= superarcs[d].nodesTop;
                arc.ssTop -= superarcs[d].ssTop;
            }
            if (top.upList != -1) {
                long u = top.upList;
                do {
                    arc.nodesTop -= superarcs[u].nodesBot;
                    arc.ssTop -= superarcs[u].ssBot;
                    u = superarcs[u].nextUp;
                } while (u != top.upList);
            }
            unassigned[vOffset] = 0;
            float** path = joinArcs.block;
            for (float* s = path[vOffset]; s != b; s = path[SampleOffset(s)]) {
                if (s == &minusInfinity || s == nullptr) {
                    std::printf(kMsgPathBroken, vOffset);
                    throw 0;
                }
                long sOffset = SampleOffset(s);
                if (unassigned[sOffset]) {
                    unassigned[sOffset] = 0;
                    arc.nodesOn++;
                    arc.ssOn += *s;
                }
            }
            arc.nodesBot = arc.nodesOn + nVertices - arc.nodesTop;
            arc.ssBot = sampleSum - arc.ssTop + arc.ssOn;

            // Take J out of the list around b.
            SetLastAround(J->nextLo, b, false, J->lastLo);
            SetNextAround(J->lastLo, b, false, J->nextLo);
            delete J;
            joins[vOffset] = nullptr;
            nJoinSupernodes--;

            // v is regular in the split tree: S above it, Z below it; Z takes over S.
            Component* Z = S->nextLo;
            if (S->nextHi == S) {
                Z->nextHi = Z->lastHi = Z;
            } else {
                Z->nextHi = S->nextHi;
                Z->lastHi = S->lastHi;
                SetLastAround(S->nextHi, S->hiEnd, true, Z);
                SetNextAround(S->lastHi, S->hiEnd, true, Z);
            }
            Z->hiEnd = S->hiEnd;
            Z->seedFrom = S->seedFrom;
            Z->seedTo = S->seedTo;
            delete S;
            splits[vOffset] = nullptr;
            nSplitSupernodes--;
        } else {
            // Lower leaf: the arc runs from t down to v.
            float* t = S->hiEnd;
            w = t;
            long a = HasSeed(S) ? AddSuperarc(t, v, S->seedFrom, S->seedTo, nullptr, nullptr)
                                : AddSuperarc(t, v, t, FindDescendingNeighbour(t), nullptr, nullptr);
            Superarc& arc = superarcs[a];
            long node = arc.bottomID;
            arc.nodesBot = arc.nodesTop = nVertices - 1;
            arc.ssBot = sampleSum - *v;
            const Supernode& bottom = supernodes[node];
            for (long d = arc.nextUp; d != a; d = superarcs[d].nextUp) {
                arc.nodesBot -= superarcs[d].nodesBot;
                arc.ssBot -= superarcs[d].ssBot;
            }
            if (bottom.downList != -1) {
                long u = bottom.downList;
                do {
                    arc.nodesBot -= superarcs[u].nodesTop;
                    arc.ssBot -= superarcs[u].ssTop;
                    u = superarcs[u].nextDown;
                } while (u != bottom.downList);
            }
            unassigned[vOffset] = 0;
            float** path = splitArcs.block;
            for (float* s = path[vOffset]; s != t; s = path[SampleOffset(s)]) {
                if (s == &plusInfinity || s == nullptr) {
                    std::printf(kMsgPathBroken, vOffset);
                    throw 0;
                }
                long sOffset = SampleOffset(s);
                if (unassigned[sOffset]) {
                    unassigned[sOffset] = 0;
                    arc.nodesOn++;
                    arc.ssOn += *s;
                }
            }
            arc.nodesTop = arc.nodesOn + nVertices - arc.nodesBot;
            arc.ssTop = sampleSum - arc.ssBot + arc.ssOn;

            // Take S out of the list around t.
            SetLastAround(S->nextHi, t, true, S->lastHi);
            SetNextAround(S->lastHi, t, true, S->nextHi);
            delete S;
            splits[vOffset] = nullptr;
            nSplitSupernodes--;

            // v is regular in the join tree: J below it, Z above it; Z takes over J.
            Component* Z = J->nextHi;
            if (J->nextLo == J) {
                Z->nextLo = Z->lastLo = Z;
            } else {
                Z->nextLo = J->nextLo;
                Z->lastLo = J->lastLo;
                SetLastAround(J->nextLo, J->loEnd, false, Z);
                SetNextAround(J->lastLo, J->loEnd, false, Z);
            }
            Z->loEnd = J->loEnd;
            Z->seedFrom = J->seedFrom;
            Z->seedTo = J->seedTo;
            delete J;
            joins[vOffset] = nullptr;
            nJoinSupernodes--;
        }

        // Leaf test on the other end: no arc above it in the join tree and one below it in the
        // split tree, or the reverse.
        long wOffset = SampleOffset(w);
        Component* Jw = joins[wOffset];
        Component* Sw = splits[wOffset];
        lastTested = w;
        if ((Jw->nextHi == Jw && Sw->nextLo->nextHi == Sw) ||
            (Sw->nextLo == Sw && Jw->nextHi->nextLo == Jw)) {
            if (leafQSize > nSuperNodes) {
                std::printf(kMsgLeafQueueFull, wOffset);
                throw 0;
            }
            leafQueue[leafQSize++] = w;
        }
    }
    // The node never taken from the queue: clear its flag and free the last component of each
    // tree, which is the arc below (join) and above (split) that node.
    if (lastTested != nullptr) {
        // A field of one sample makes no arc, so its one node has not been created yet.
        GetSupernode(lastTested);
        long offset = SampleOffset(lastTested);
        unassigned[offset] = 0;
        delete joins[offset];
        delete splits[offset];
        joins[offset] = splits[offset] = nullptr;
    }
    supernodeIndex.Construct(0, 0, 0);
    joinRoot = splitRoot = nullptr;

    gettimeofday(&thisTime, nullptr);
    appendTiming(kMsgMergeEnd, (long)(thisTime.tv_sec % 1000), (long)thisTime.tv_usec);
    appendTiming(kMsgMergeTook, ElapsedSeconds(thatTime, thisTime), nSuperNodes);
    flushTimingBuffer();
}
