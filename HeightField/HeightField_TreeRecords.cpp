// Tree records: node creation, arc creation and the circular arc lists around each node, and the
// initial colours.
#include "HeightField.h"

// Both records are allocated per node of the tree and live from the augmentation to the end of
// the program: their size is a large part of the memory a noisy volume needs (see MemoryBudget).
static_assert(sizeof(Superarc) == 104, "Superarc has grown or gained padding");
static_assert(sizeof(Supernode) == 40, "Supernode has grown or gained padding");

long HeightField::GetSupernode(float* sample) {
    int32_t* index = supernodeIndex.block + SampleOffset(sample);
    if (*index == -1) {
        supernodes[nextSupernode].Initialize(sample);
        *index = (int32_t)nextSupernode;
        AddToValidNodes(nextSupernode);
        nextSupernode++;
    }
    return *index;
}

long HeightField::AddSuperarc(long topNode, long bottomNode, float* highFrom, float* highTo, float* lowFrom,
                              float* lowTo) {
    long arc = nextSuperarc++;
    Superarc& record = superarcs[arc];
    record.Initialize(topNode, bottomNode);
    record.SetHighSeed(SeedOffset(highFrom), SeedOffset(highTo));
    record.SetLowSeed(SeedOffset(lowFrom), SeedOffset(lowTo));
    AddDownArc(topNode, arc);
    AddUpArc(bottomNode, arc);
    AddToValid(arc);
    return arc;
}

long HeightField::AddSuperarc(float* topSample, float* bottomSample, float* highFrom, float* highTo,
                              float* lowFrom, float* lowTo) {
    long top = GetSupernode(topSample);
    long bottom = GetSupernode(bottomSample);
    return AddSuperarc(top, bottom, highFrom, highTo, lowFrom, lowTo);
}

namespace {
// Appends an arc at the end of a node's circular list (just before the head), through the given
// link pair of the arcs.
void AppendToList(Superarc* arcs, int32_t& head, int32_t& degree, long arc, int32_t Superarc::*next,
                  int32_t Superarc::*last) {
    Superarc& a = arcs[arc];
    const int32_t index = (int32_t)arc;
    if (head == -1) {
        a.*next = a.*last = index;
        head = index;
    } else {
        const int32_t tail = arcs[head].*last;
        a.*last = tail;
        arcs[tail].*next = index;
        a.*next = head;
        arcs[head].*last = index;
    }
    degree++;
}
}  // namespace

void TreeRecords::AddDownArc(long node, long arc) {
    Supernode& n = supernodes[node];
    AppendToList(superarcs, n.downList, n.downDegree, arc, &Superarc::nextDown, &Superarc::lastDown);
}

void TreeRecords::AddUpArc(long node, long arc) {
    Supernode& n = supernodes[node];
    AppendToList(superarcs, n.upList, n.upDegree, arc, &Superarc::nextUp, &Superarc::lastUp);
}

// Colours the arc that the pruning record keeps for the one-arc tree (entry 1), and its ends.
// A tree of fewer than two arcs has no entry 1: its first valid arc, if any, is coloured instead.
void HeightField::SetInitialColours() {
    long arc = -1;
    if (fullTreeSize >= 2 && collapseRecord != nullptr)
        arc = collapseRecord[1];
    else if (nValidArcs > 0)
        arc = validArcs[0];
    if (arc < 0 || arc >= nextSuperarc) return;
    superarcs[arc].colour = 0;
    supernodes[superarcs[arc].topID].colour = 0;
    supernodes[superarcs[arc].bottomID].colour = 0;
}
