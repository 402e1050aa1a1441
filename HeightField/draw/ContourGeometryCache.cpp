/*
 * Keeps traced contours between redraws and replays them from client-side vertex arrays. Update
 * compares the field's drawn list with what is stored, moves unchanged contours across and has the
 * rest traced in one batch, each through a recorder that appends straight into its contour's own
 * vector. Draw then reads those vectors and looks up the colours afresh, so it shows the state of
 * the last Update.
 */
#include "ContourGeometryCache.h"

#include <GL/gl.h>

#include <cstring>
#include <unordered_map>

#include "Colours.h"

namespace {

// Collects one traced contour as interleaved normal and position floats, the layout that
// glNormalPointer / glVertexPointer read with a stride of six floats.
class RecordingSink : public TriangleSink {
  public:
    // Not owned; must be set before tracing, since the vertex calls dereference it unchecked.
    std::vector<float>* out = nullptr;
    void SetMaterial(const float*) override {}
    void SetPickColour(unsigned char, unsigned char, unsigned char) override {}
    void BeginTriangles(long) override {}
    // The normal is held here and written out with the vertex that follows it.
    void Normal(const float normal[3]) override { std::memcpy(current, normal, sizeof current); }
    void Vertex(const float position[3]) override {
        out->insert(out->end(), current, current + 3);
        out->insert(out->end(), position, position + 3);
    }
    // The tracer's usual call: a piece's vertices at once, with no per-vertex virtual calls.
    void Vertices(int count, const long*, const float* const* normals,
                  const float* const* positions) override {
        for (int i = 0; i < count; ++i) {
            out->insert(out->end(), normals[i], normals[i] + 3);
            out->insert(out->end(), positions[i], positions[i] + 3);
        }
    }
    void EndTriangles() override {}

  private:
    float current[3] = {0, 0, 0};
};

constexpr int kFloatsPerVertex = 6;

bool SameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

const float* ContourGeometryCache::ContourMaterial(const HeightField& field, long arc) {
    const Superarc& record = field.superarcs[arc];
    // Selection is tested first and so overrides the palette colour.
    if (record.CheckFlag(kArcSelected)) return field.colouredContours ? basic_colour : select_colour;
    if (field.colouredContours && record.colour >= 0 && record.colour < kPaletteSize)
        return surface_colour[record.colour];
    return basic_colour;
}

long ContourGeometryCache::Update(HeightField& field) {
    std::unordered_map<long, size_t> previous;  // arc -> index in the old list
    previous.reserve(contours.size());
    // The indices refer to the list as it stands before the swap, which leaves `contours` empty
    // for rebuilding in drawing order.
    for (size_t i = 0; i < contours.size(); ++i) previous.emplace(contours[i].arc, i);
    std::vector<Contour> old;
    old.swap(contours);

    // The contours to trace, traced together once the list is complete (on several threads).
    std::vector<HeightField::ContourRequest> requests;
    // Indices rather than pointers, because `contours` may still reallocate as the loop appends to
    // it.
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
        // Seed edges are kept and compared as addresses; the sample values are not read.
        next.seeds[0] = field.SeedSample(carrier.lowSeedFrom);
        next.seeds[1] = field.SeedSample(carrier.lowSeedTo);
        next.seeds[2] = field.SeedSample(carrier.highSeedFrom);
        next.seeds[3] = field.SeedSample(carrier.highSeedTo);
        auto found = previous.find(arc);
        if (found != previous.end()) {
            Contour& kept = old[found->second];
            if (SameValue(kept.value, next.value) && kept.carrier == next.carrier &&
                std::memcmp(kept.seeds, next.seeds, sizeof next.seeds) == 0) {
                contours.push_back(std::move(kept));
                // Moving took the stored vertices, so the entry is erased to keep a repeated arc
                // from matching an emptied record.
                previous.erase(found);
                continue;
            }
        }
        requests.push_back(drawn);
        tracedAt.push_back(contours.size());
        contours.push_back(std::move(next));
    }

    // Both vectors have their final size and `contours` no longer grows, so the pointers taken
    // below stay valid throughout the trace.
    std::vector<RecordingSink> recorders(requests.size());
    std::vector<TriangleSink*> sinks(requests.size());
    DiscardingTriangleSink nowhere;  // for arcs that do not exist: never called
    long traced = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (tracedAt[i] == kNoContour) {
            sinks[i] = &nowhere;
            continue;
        }
        recorders[i].out = &contours[tracedAt[i]].normalsAndVertices;
        sinks[i] = &recorders[i];
        ++traced;
    }
    field.TraceContours(requests, sinks.data());
    // Appending can leave spare capacity, which Bytes would count.
    for (size_t at : tracedAt)
        if (at != kNoContour) contours[at].normalsAndVertices.shrink_to_fit();
    return traced;
}

void ContourGeometryCache::Draw(const HeightField& field, bool pick) const {
    // Saves the array enables and pointers that the matching pop restores.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    for (const Contour& contour : contours) {
        const long arc = contour.arc;
        // Low byte first: arc 70000 gives 112, 17, 1. Numbers 16777216 apart would share a colour.
        if (pick)
            glColor3ub((unsigned char)(arc % 256), (unsigned char)(arc / 256 % 256),
                       (unsigned char)(arc / 65536 % 256));
        else
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, ContourMaterial(field, arc));
        const GLsizei nVertices = (GLsizei)(contour.normalsAndVertices.size() / kFloatsPerVertex);
        if (nVertices == 0) continue;
        const float* data = contour.normalsAndVertices.data();
        glNormalPointer(GL_FLOAT, stride, data);
        // Positions start three floats after the normals. OpenGL reads this memory during
        // glDrawArrays, so the vector must not change before that call returns.
        glVertexPointer(3, GL_FLOAT, stride, data + 3);
        glDrawArrays(GL_TRIANGLES, 0, nVertices);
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
    for (const Contour& contour : contours) bytes += contour.normalsAndVertices.capacity() * sizeof(float);
    return bytes;
}
