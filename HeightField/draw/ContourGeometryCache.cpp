/*
 * Matches a list of stored meshes to the contours the field draws now, and replays that list
 * through OpenGL vertex arrays. Update moves unchanged entries out of the old list, leaves empty
 * places for the others and fills those after one joint trace. Drawing reads the list in order and
 * changes nothing in it but the thinned index lists, which it builds on demand. After a change to
 * the field, Update has to come before the next draw, because materials are looked up by the
 * stored arc numbers.
 */
#include "ContourGeometryCache.h"

#include <GL/gl.h>

#include <cstring>
#include <unordered_map>

#include "Colours.h"

namespace {

// The same bits: -0 and +0 differ, a NaN equals itself.
bool SameValue(float a, float b) {
    // With == a NaN isovalue would never match its stored entry, and its contour would be traced
    // again on every update.
    return std::memcmp(&a, &b, sizeof a) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

}  // namespace

const float* ContourGeometryCache::ContourMaterial(const HeightField& field, long arc) {
    const Superarc& record = field.superarcs[arc];
    // Selection is tested before the palette, so a selected arc never shows its own colour.
    if (record.CheckFlag(kArcSelected)) return field.colouredContours ? basic_colour : select_colour;
    if (field.colouredContours && record.colour >= 0 && record.colour < kPaletteSize)
        return surface_colour[record.colour];
    return basic_colour;
}

long ContourGeometryCache::Update(HeightField& field) {
    std::unordered_map<long, size_t> previous;  // arc -> index in the old list
    previous.reserve(contours.size());
    // Filled before the swap below, which empties `contours`; from then on these indices refer to
    // `old`.
    for (size_t i = 0; i < contours.size(); ++i) previous.emplace(contours[i].arc, i);
    std::vector<Contour> old;
    old.swap(contours);

    // The contours to trace, traced together once the list is complete (on several threads).
    std::vector<HeightField::ContourRequest> requests;
    // Runs parallel to `requests`. If the drawn arcs are 7 (kept), 9 and 4 (both new), they take
    // places 0, 1 and 2 and this holds {1, 2}. Indices stay valid when `contours` grows, where
    // pointers would not.
    std::vector<size_t> tracedAt;  // their places in `contours`
    constexpr size_t kNoContour = ~size_t{0};
    for (const HeightField::ContourRequest& drawn : field.DrawnContours()) {
        const long arc = drawn.arc;
        if (arc < 0 || arc >= field.nextSuperarc) {
            // Traced as nothing: TraceContours says that the arc does not exist, as a redraw
            // would, in its place among the messages of the others.
            requests.push_back(drawn);
            tracedAt.push_back(kNoContour);
            continue;
        }
        Contour next;
        next.arc = arc;
        next.value = drawn.isovalue;
        next.carrier = field.TraceCarrier(arc, next.value);
        const Superarc& carrier = field.superarcs[next.carrier];
        next.seeds[0] = field.SeedSample(carrier.lowSeedFrom);
        next.seeds[1] = field.SeedSample(carrier.lowSeedTo);
        next.seeds[2] = field.SeedSample(carrier.highSeedFrom);
        next.seeds[3] = field.SeedSample(carrier.highSeedTo);
        auto found = previous.find(arc);
        if (found != previous.end()) {
            Contour& kept = old[found->second];
            // An equal arc number is not enough, since arcs can be renumbered. The seeds are
            // compared as addresses, not by the heights they point to.
            if (SameValue(kept.value, next.value) && kept.carrier == next.carrier &&
                std::memcmp(kept.seeds, next.seeds, sizeof next.seeds) == 0) {
                // The move carries the thinned index list along with the mesh, so a kept contour
                // is not thinned again.
                contours.push_back(std::move(kept));
                // The old entry is now moved from, so a repeated request for this arc must not
                // find it; it is traced instead.
                previous.erase(found);
                continue;
            }
        }
        requests.push_back(drawn);
        tracedAt.push_back(contours.size());
        contours.push_back(std::move(next));
    }

    // Traced straight into indexed meshes, then moved to their places; arcs that do not exist
    // come back untraced (arc -1) and have no place.
    std::vector<SurfaceMesh> meshes(requests.size());
    field.TraceContours(requests, meshes.data());
    long traced = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (tracedAt[i] == kNoContour) continue;
        contours[tracedAt[i]].mesh = std::move(meshes[i]);
        ++traced;
    }
    return traced;
}

void ContourGeometryCache::Draw(const HeightField& field, bool pick) const { DrawStrided(field, pick, 1); }

void ContourGeometryCache::DrawReduced(const HeightField& field, long stride) const {
    DrawStrided(field, false, stride < 1 ? 1 : stride);
}

long ContourGeometryCache::StrideFor(long budget) const {
    const long triangles = TriangleCount();
    if (budget < 1) budget = 1;
    // Rounds up: 1000001 triangles with a budget of 250000 give 1250000 / 250000 = 5, while a
    // stride of 4 would keep 250001 of a single mesh.
    return triangles <= budget ? 1 : (triangles + budget - 1) / budget;
}

void ContourGeometryCache::DrawStrided(const HeightField& field, bool pick, long stride) const {
    // Saves the array enables and pointers, so that the addresses of cached vectors do not stay in
    // the GL state after the call.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (const Contour& contour : contours) {
        const long arc = contour.arc;
        // The arc number in base 256, lowest digit in red: arc 70000 becomes (112, 17, 1). Numbers
        // from 16777216 on repeat earlier colours.
        if (pick)
            glColor3ub((unsigned char)(arc % 256), (unsigned char)(arc / 256 % 256),
                       (unsigned char)(arc / 65536 % 256));
        else
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, ContourMaterial(field, arc));
        const SurfaceMesh& mesh = contour.mesh;
        if (mesh.triangles.empty()) continue;
        const uint32_t* indices = mesh.triangles.data();
        size_t count = mesh.triangles.size();
        if (stride > 1) {
            // One thinned list is held per contour, so a different stride replaces it; full draws
            // leave it alone.
            if (contour.reducedStride != stride) {
                // The triangles lie in the order the flood reached them, so every stride-th one
                // is spread evenly over the whole surface.
                std::vector<uint32_t>& subset = contour.reducedTriangles;
                subset.clear();
                // Room for one triple more than the rounded-down share: 10 triangles at stride 4
                // reserve 9 indices, just enough for triangles 0, 4 and 8.
                subset.reserve(count / 3 / (size_t)stride * 3 + 3);
                for (size_t t = 0; t + 3 <= count; t += 3 * (size_t)stride)
                    subset.insert(subset.end(), indices + t, indices + t + 3);
                contour.reducedStride = stride;
            }
            indices = contour.reducedTriangles.data();
            count = contour.reducedTriangles.size();
        }
        // Thinned indices still refer to the full mesh's vertices, so the same arrays serve both
        // cases.
        glNormalPointer(GL_FLOAT, 0, mesh.normals.data());
        glVertexPointer(3, GL_FLOAT, 0, mesh.positions.data());
        glDrawElements(GL_TRIANGLES, (GLsizei)count, GL_UNSIGNED_INT, indices);
    }
    glPopClientAttrib();
}

long ContourGeometryCache::TriangleCount() const {
    long n = 0;
    for (const Contour& contour : contours) n += contour.TriangleCount();
    return n;
}

size_t ContourGeometryCache::Bytes() const {
    size_t bytes = contours.capacity() * sizeof(Contour);
    for (const Contour& contour : contours)
        bytes += contour.mesh.Bytes() + contour.reducedTriangles.capacity() * sizeof(uint32_t);
    return bytes;
}
