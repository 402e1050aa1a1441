// Validate: the rules the current tree and its sets keep after every operation, checked in full
// (linear in the arcs and nodes ever made), the first broken one thrown.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HeightField.h"

namespace {

// Throws the first broken rule as "<rule> (a, b)", with the arc, node or counts it concerns.
struct Reporter {
    int failures = 0;
    // Throws and never returns, so code after a check may rely on it: an index that passed its
    // range test can be used as a subscript further down.
    [[noreturn]] void Fail(const char* what, long a = -1, long b = -1) {
        failures++;
        throw TreeInvariantError(FormatText("%s (%ld, %ld)", what, a, b));
    }
};

// Checks a set in both directions: each array entry must be in range, not listed before and
// flagged, and each flagged arc must be in the array. An array {4, 4} fails at i = 1, because
// member[4] is already set.
void CheckArcSet(const HeightField& f, Reporter& r, const int32_t* array, long count, unsigned char flag,
                 bool backIndexed, const char* name) {
    std::vector<char> member((size_t)f.nextSuperarc + 1, 0);
    for (long i = 0; i < count; i++) {
        long arc = array[i];
        if (arc < 0 || arc >= f.nextSuperarc) {
            r.Fail(name, i, arc);
            continue;
        }
        if (member[arc]) r.Fail("arc twice in set", i, arc);
        member[arc] = 1;
        if (!f.superarcs[arc].CheckFlag(flag)) r.Fail("set member without its flag", i, arc);
        if (backIndexed) {
            // The active and restorable sets share activeID, so an arc can be in just one of them
            // at a time; Validate tests that separately.
            long back = flag == kArcValid ? f.superarcs[arc].validID : f.superarcs[arc].activeID;
            if (back != i) r.Fail("back-index disagrees with position", i, arc);
        }
    }
    // The reverse direction finds an arc that left the array but kept its flag, which the first
    // loop cannot see.
    for (long arc = 0; arc < f.nextSuperarc; arc++)
        if (f.superarcs[arc].CheckFlag(flag) && !member[arc]) r.Fail("flagged arc not in set", flag, arc);
}

}  // namespace

// Leaves the field unchanged. The order matters: index ranges and set membership come first, then
// the lists around the nodes, and last the walk over the tree, which follows links without testing
// them again.
void HeightField::Validate() const {
    const HeightField& f = *this;
    Reporter r;
    if (f.superarcs == nullptr || f.supernodes == nullptr) throw TreeInvariantError("no tree arrays");
    CheckArcSet(f, r, f.validArcs, f.nValidArcs, kArcValid, true, "valid arc out of range");
    // A null array skips the check of that set; its flags are still compared with the other flags
    // further down.
    if (f.activeArcs != nullptr)
        CheckArcSet(f, r, f.activeArcs, f.nActiveArcs, kArcActive, true, "active arc out of range");
    if (f.selectedArcs != nullptr)
        CheckArcSet(f, r, f.selectedArcs, f.nSelectedArcs, kArcSelected, false, "selected arc out of range");
    if (f.restorableArcs != nullptr)
        CheckArcSet(f, r, f.restorableArcs, f.nRestorableArcs, kArcRestorable, true,
                    "restorable arc out of range");
    // Runs over the arcs that have left the valid set too, since that is where a leftover flag or
    // index would sit.
    for (long arc = 0; arc < f.nextSuperarc; arc++) {
        const Superarc& a = f.superarcs[arc];
        bool valid = a.CheckFlag(kArcValid);
        if (a.CheckFlag(kArcActive) && a.CheckFlag(kArcRestorable)) r.Fail("arc active and restorable", arc);
        if ((a.CheckFlag(kArcActive) || a.CheckFlag(kArcRestorable)) && !valid)
            r.Fail("active or restorable arc not valid", arc);
        if (!valid && a.validID != -1) r.Fail("invalid arc keeps a validID", arc, a.validID);
        if (!a.CheckFlag(kArcActive) && !a.CheckFlag(kArcRestorable) && a.activeID != -1)
            r.Fail("arc neither active nor restorable keeps an activeID", arc, a.activeID);
    }

    // Valid nodes.
    std::vector<char> nodeMember((size_t)f.nSuperNodes + 1, 0);
    for (long i = 0; i < f.nValidNodes; i++) {
        long node = f.validNodes[i];
        if (node < 0 || node >= f.nSuperNodes) {
            r.Fail("valid node out of range", i, node);
            continue;
        }
        if (nodeMember[node]) r.Fail("node twice in validNodes", i, node);
        nodeMember[node] = 1;
        // For nodes validID itself marks membership: entry i must point back to i here, and the
        // next loop finds nodes that are marked but not listed.
        if (f.supernodes[node].validID != i) r.Fail("node back-index disagrees", i, node);
    }
    for (long node = 0; node < f.nSuperNodes; node++) {
        const Supernode& n = f.supernodes[node];
        if (!nodeMember[node]) {
            if (n.validID != -1) r.Fail("invalid node keeps a validID", node, n.validID);
            // The list walk below visits valid nodes alone, so arcs left on any other node have to
            // be caught here.
            if (n.upDegree != 0 || n.downDegree != 0 || n.upList != -1 || n.downList != -1)
                r.Fail("invalid node keeps arcs", node, n.upDegree + n.downDegree);
        }
    }

    // Valid arcs and the lists around every valid node.
    long upTotal = 0, downTotal = 0;
    for (long i = 0; i < f.nValidArcs; i++) {
        long arc = f.validArcs[i];
        if (arc < 0 || arc >= f.nextSuperarc) continue;
        const Superarc& a = f.superarcs[arc];
        if (a.topID < 0 || a.topID >= f.nSuperNodes || a.bottomID < 0 || a.bottomID >= f.nSuperNodes ||
            !nodeMember[a.topID] || !nodeMember[a.bottomID]) {
            r.Fail("valid arc with an invalid end", arc);
            continue;
        }
        if (compareHeight(f.supernodes[a.topID].value, f.supernodes[a.bottomID].value) <= 0)
            r.Fail("arc top not higher than bottom", arc);
        // Compared as bits: the kept copy must be the very value (a NaN or a signed zero included).
        auto same = [](float kept, const float* sample) {
            // As floats, a NaN would differ from itself and 0.0 would equal -0.0; memcpy reads the
            // bits without the aliasing trouble of a pointer cast.
            uint32_t a = 0, b = 0;
            std::memcpy(&a, &kept, sizeof a);
            std::memcpy(&b, sample, sizeof b);
            return a == b;
        };
        // validRanges runs parallel to validArcs, by position and not by arc number, so an arc
        // that moves within the set must take its range along.
        if (f.validRangesKept && (!same(f.validRanges[i].bottom, f.supernodes[a.bottomID].value) ||
                                  !same(f.validRanges[i].top, f.supernodes[a.topID].value)))
            r.Fail("valid arc's range is stale", arc);
        // The arc's own vertices are counted from both ends, hence nodesOn on the right. With 100
        // vertices, nodesTop 70, nodesBot 40 and nodesOn 10, both sides give 110.
        if (a.nodesTop + a.nodesBot != f.nVertices + a.nodesOn)
            r.Fail("nodesTop + nodesBot != nVertices + nodesOn", arc);
        if (a.nodesOn < 0 || a.nodesOn > a.nodesTop || a.nodesOn > a.nodesBot || a.nodesTop > f.nVertices ||
            a.nodesBot > f.nVertices)
            r.Fail("arc counts out of range", arc, a.nodesOn);
        // Floating-point sums depend on the order of adding, so the slack grows with their size,
        // and the 1.0 keeps it above zero when they vanish. With sampleSum 1e6, ssTop 6e5 and
        // ssBot 5e5 it is about 0.0021.
        double tolerance = 1e-9 * (std::fabs(f.sampleSum) + std::fabs(a.ssTop) + std::fabs(a.ssBot) + 1.0);
        if (std::fabs(a.ssTop + a.ssBot - f.sampleSum - a.ssOn) > tolerance)
            r.Fail("ssTop + ssBot != sampleSum + ssOn", arc);
    }
    for (long i = 0; i < f.nValidNodes; i++) {
        long node = f.validNodes[i];
        if (node < 0 || node >= f.nSuperNodes) continue;
        const Supernode& n = f.supernodes[node];
        // A node is the bottom end of the arcs in its up-list and the top end of those in its
        // down-list.
        for (int up = 0; up < 2; up++) {
            long head = up ? n.upList : n.downList;
            long degree = up ? n.upDegree : n.downDegree;
            (up ? upTotal : downTotal) += degree;
            if ((head == -1) != (degree == 0)) {
                r.Fail(up ? "up-list head and degree disagree" : "down-list head and degree disagree", node,
                       degree);
                continue;
            }
            long arc = head;
            // Bounded by the degree, so a damaged link cannot make the walk endless. With degree 3
            // and arcs 5, 7, 9 the steps lead to 7, 9 and back to 5; reaching 5 sooner, or not at
            // the third step, is an error. A single arc links to itself.
            for (long k = 0; k < degree; k++) {
                if (arc < 0 || arc >= f.nextSuperarc) {
                    r.Fail("list link out of range", node, arc);
                    break;
                }
                const Superarc& a = f.superarcs[arc];
                if (!a.CheckFlag(kArcValid)) r.Fail("invalid arc in a node's list", node, arc);
                if ((up ? a.bottomID : a.topID) != node)
                    r.Fail("arc in the list of a node it does not end at", node, arc);
                long next = up ? a.nextUp : a.nextDown;
                if (next < 0 || next >= f.nextSuperarc ||
                    (up ? f.superarcs[next].lastUp : f.superarcs[next].lastDown) != arc) {
                    r.Fail("list not linked both ways", node, arc);
                    break;
                }
                arc = next;
                if (k + 1 < degree && arc == head) {
                    r.Fail("list closes before its degree", node, k + 1);
                    break;
                }
            }
            if (degree > 0 && arc != head) r.Fail("list does not close after its degree", node, degree);
        }
    }
    // A listed arc is valid and ends at the list's node, so it is in at most one up-list and one
    // down-list. Equal totals therefore prove that no valid arc is missing from either.
    if (upTotal != f.nValidArcs || downTotal != f.nValidArcs)
        r.Fail("degree sums differ from nValidArcs", upTotal, downTotal);

    // One tree: as many arcs as nodes less one, and every node reached from the first.
    if (f.nValidNodes > 0) {
        // The count alone does not prove a tree: three nodes in a cycle plus a lone fourth also
        // have three arcs. The walk below settles it, reaching 3 of 4 nodes or 1 of 4.
        if (f.nValidArcs != f.nValidNodes - 1) r.Fail("arcs != nodes - 1", f.nValidArcs, f.nValidNodes);
        std::vector<char> reached((size_t)f.nSuperNodes, 0);
        std::vector<long> stack{f.validNodes[0]};
        reached[f.validNodes[0]] = 1;
        long count = 1;
        while (!stack.empty() && r.failures == 0) {
            long node = stack.back();
            stack.pop_back();
            const Supernode& n = f.supernodes[node];
            for (int up = 0; up < 2; up++) {
                long arc = up ? n.upList : n.downList;
                long degree = up ? n.upDegree : n.downDegree;
                // Follows the links unchecked, relying on the list walk above having found them in
                // range and closed.
                for (long k = 0; k < degree; k++) {
                    const Superarc& a = f.superarcs[arc];
                    long other = up ? a.topID : a.bottomID;
                    // Marked when pushed, not when popped, so a node enters the stack once and
                    // count is the number of distinct nodes.
                    if (!reached[other]) {
                        reached[other] = 1;
                        count++;
                        stack.push_back(other);
                    }
                    arc = up ? a.nextUp : a.nextDown;
                }
            }
        }
        if (r.failures == 0 && count != f.nValidNodes) r.Fail("tree not connected", count, f.nValidNodes);
    } else if (f.nValidArcs != 0) {
        r.Fail("arcs without nodes", f.nValidArcs);
    }
}
