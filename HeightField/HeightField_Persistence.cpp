// Persistence pairs by leaf pruning under the exact height, on a copy of the current tree's
// shape: the HeightField's own records and sets are only read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "HeightField.h"
#include "Persistence.h"

namespace {

// Pairs the ends of a tree's branches by cancelling the shortest leaf branch first, then draws the
// resulting pairs as an SVG scatter plot. The field's valid arcs are copied into a TreeShape, and
// a min-queue hands out leaf arcs by height. Cutting one emits a pair and may merge the two arcs
// left at its base into a longer arc, which is queued in turn. Queue entries are not withdrawn
// when the shape changes, so each is checked again when popped. The drawing step needs only the
// finished pairs and the value range.
struct ShapeArc {
    long top, bottom;
    bool alive;
};

// The tree's shape as pruning sees it: for every node the arcs still above and below it.
struct TreeShape {
    std::vector<ShapeArc> arcs;
    // An arc is listed in down[] of its top node and in up[] of its bottom node; Add and Remove
    // keep both lists in step with the alive flag.
    std::vector<std::vector<long>> up, down;  // per supernode index

    bool UpperLeaf(long node) const { return up[node].empty() && down[node].size() == 1; }
    bool LowerLeaf(long node) const { return up[node].size() == 1 && down[node].empty(); }
    bool Regular(long node) const { return up[node].size() == 1 && down[node].size() == 1; }

    // The arc must be in the list: erasing at end() is undefined.
    static void Drop(std::vector<long>& list, long arc) {
        list.erase(std::find(list.begin(), list.end(), arc));
    }
    // Arc numbers are positions in arcs and are not reused, so a queued number keeps its meaning.
    // The push_back can move the storage, so no ShapeArc reference may be held across a call.
    long Add(long top, long bottom) {
        arcs.push_back({top, bottom, true});
        const long arc = (long)arcs.size() - 1;
        down[top].push_back(arc);
        up[bottom].push_back(arc);
        return arc;
    }
    void Remove(long arc) {
        arcs[arc].alive = false;
        Drop(down[arcs[arc].top], arc);
        Drop(up[arcs[arc].bottom], arc);
    }
};

}  // namespace

std::vector<PersistencePair> PersistencePairs(const HeightField& field) {
    std::vector<PersistencePair> pairs;
    TreeShape shape;
    shape.up.resize((size_t)field.nSuperNodes);
    shape.down.resize((size_t)field.nSuperNodes);
    // Shape arcs are numbered by position in validArcs, not by the field's arc numbers; node
    // numbers are the field's own.
    for (long i = 0; i < field.nValidArcs; i++) {
        const Superarc& a = field.superarcs[field.validArcs[i]];
        shape.Add(a.topID, a.bottomID);
    }
    auto value = [&](long node) { return *field.supernodes[node].value; };
    // Min-queue of (height, arc): float differences are exact in double, and the exact values of
    // an exactly ranked volume (float64, say) order the branches as the data does.
    using Entry = std::pair<double, long>;
    // Equal heights are taken in order of the lower arc number, which keeps the result repeatable.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    auto queueIfLeaf = [&](long arc) {
        const ShapeArc& a = shape.arcs[arc];
        if (shape.UpperLeaf(a.top) || shape.LowerLeaf(a.bottom))
            queue.push({field.NodeValue(a.top) - field.NodeValue(a.bottom), arc});
    };
    for (long arc = 0; arc < (long)shape.arcs.size(); arc++) queueIfLeaf(arc);

    long alive = (long)shape.arcs.size();
    // Example: maxima 9 and 7 meet at node 5 above minimum 1. Arc 7-5 (height 2) goes first and
    // gives the maximum pair (7, 5); node 5 is then regular, its arcs merge into 9-1, and one arc
    // is left for the essential pair (1, 9).
    while (alive > 1 && !queue.empty()) {
        const long arc = queue.top().second;
        queue.pop();
        // Catches entries whose arc was cut or merged away after it was queued.
        if (!shape.arcs[arc].alive) continue;
        const long top = shape.arcs[arc].top, bottom = shape.arcs[arc].bottom;
        long base;
        if (shape.UpperLeaf(top)) {
            if (shape.up[bottom].size() == 1) continue;  // the last arc up from its base: wait for a merge
            pairs.push_back({PersistencePair::kMaximum, top, bottom, value(top), value(bottom)});
            base = bottom;
        } else if (shape.LowerLeaf(bottom)) {
            // The mirror case: the only arc down from its top stays until the branches above are
            // cut and the merge queues its replacement.
            if (shape.down[top].size() == 1) continue;
            pairs.push_back({PersistencePair::kMinimum, bottom, top, value(bottom), value(top)});
            base = top;
        } else {
            continue;  // a leaf's end never gains arcs, so this does not happen
        }
        shape.Remove(arc);
        alive--;
        if (shape.Regular(base)) {
            // Both neighbours and their far ends are read before the removals, which empty these
            // lists.
            const long above = shape.up[base][0], below = shape.down[base][0];
            const long newTop = shape.arcs[above].top, newBottom = shape.arcs[below].bottom;
            shape.Remove(above);
            shape.Remove(below);
            queueIfLeaf(shape.Add(newTop, newBottom));
            // Two arcs went and one came, so the merge lowers the count by one.
            alive--;
        } else if (shape.UpperLeaf(base)) {
            // A base with no arc on one side, such as a minimum where two branches met, becomes a
            // leaf itself once one arc is left, and that arc may not have been queued before.
            queueIfLeaf(shape.down[base][0]);
        } else if (shape.LowerLeaf(base)) {
            queueIfLeaf(shape.up[base][0]);
        }
    }
    // A tree without arcs gives no essential pair. This pair is born at the lower end, like a
    // minimum.
    for (const ShapeArc& a : shape.arcs)
        if (a.alive && alive == 1)
            pairs.push_back({PersistencePair::kEssential, a.bottom, a.top, value(a.bottom), value(a.top)});
    return pairs;
}

std::string PersistenceDiagramSvg(const std::vector<PersistencePair>& pairs, float minValue, float maxValue) {
    // A square plot of kSide pixels inside a margin, values mapped linearly onto both axes.
    const double kSide = 400.0, kMargin = 50.0;
    // A constant volume would divide by zero; with 1.0 its values land on the lower left corner.
    const double range = maxValue > minValue ? (double)maxValue - minValue : 1.0;
    auto px = [&](float v) { return kMargin + ((double)v - minValue) / range * kSide; };
    // SVG's y axis points down, so this one is flipped: minValue maps to 450 and maxValue to 50.
    auto py = [&](float v) { return kMargin + kSide - ((double)v - minValue) / range * kSide; };
    std::string svg;
    char line[512];
    std::snprintf(line, sizeof line,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                  kSide + 2 * kMargin, kSide + 2 * kMargin, kSide + 2 * kMargin, kSide + 2 * kMargin);
    svg += line;
    std::snprintf(
        line, sizeof line,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n"
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"grey\"/>\n",
        kMargin, kMargin, kSide, kSide, px(minValue), py(minValue), px(maxValue), py(maxValue));
    svg += line;
    std::snprintf(line, sizeof line,
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"14\">birth</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"14\" "
                  "transform=\"rotate(-90 %.1f %.1f)\">death</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%.6g</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%.6g</text>\n",
                  kMargin + kSide / 2, kMargin + kSide + 35, kMargin - 30, kMargin + kSide / 2, kMargin - 30,
                  kMargin + kSide / 2, kMargin, kMargin + kSide + 15, minValue, kMargin + kSide,
                  kMargin + kSide + 15, maxValue);
    svg += line;
    for (const PersistencePair& p : pairs) {
        // Maxima are born above their death value and fall below the diagonal; minima lie above
        // it.
        const double x = px(p.birth), y = py(p.death);
        if (p.kind == PersistencePair::kEssential)
            std::snprintf(line, sizeof line,
                          "<rect class=\"essential\" x=\"%.2f\" y=\"%.2f\" width=\"7\" height=\"7\" "
                          "fill=\"black\"/>\n",
                          x - 3.5, y - 3.5);
        else
            std::snprintf(line, sizeof line,
                          "<circle class=\"%s\" cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"%s\"/>\n",
                          p.kind == PersistencePair::kMaximum ? "maximum" : "minimum", x, y,
                          p.kind == PersistencePair::kMaximum ? "red" : "blue");
        svg += line;
    }
    svg += "</svg>\n";
    return svg;
}
