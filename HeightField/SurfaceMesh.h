// SurfaceMesh: one traced contour as an indexed triangle mesh, the form the tracer writes
// straight into (HeightField::TraceContours with meshes) and the window, the batch tool and the
// Python module read as it is.
//
// One vertex per grid edge the contour crosses, shared by every triangle around it, the way a
// welded copy of the per-vertex stream (TriangleSink) has it: vertices are numbered in the order
// the stream first names their edge, and each carries the position and normal of that first
// use. (The stream sends an edge interpolated from one end or the other, by the cube tables;
// the two may differ in the last bit. Both welds keep the first.) Triangles are index triples,
// counter-clockwise seen from the side above the isovalue, in the order the tracer emits them.
//
// Memory: 24 bytes per vertex and 12 per triangle; a closed surface has about half as many
// vertices as triangles, so about 24 bytes per triangle. The buffers are single malloc'd blocks
// that can be handed to another owner (Release), and are trimmed to their size after a trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// Large freed blocks kept for the next meshes: a block of a megabyte or more is a mapping of its
// own to the allocator, handed back to the system when freed, so that the meshes of the next
// trace (an isovalue sweep, the window's next isovalue, Python's next call) would pay a page
// fault on every page again. Up to 16 blocks and 256 MB wait; one passed over by 16 takes in a
// row goes back to the system, and the oldest goes when the room is full. Thread-safe.
namespace MeshBlocks {
constexpr size_t kLarge = 1u << 20;  // bytes: smaller blocks are the allocator's own affair
// A kept malloc'd block of at least `bytes` (kLarge or more) and at most twice that, or null.
void* Take(size_t bytes);
// Frees a malloc'd block (null too), or keeps it for Take when it is large.
void Free(void* block);
}  // namespace MeshBlocks

// A growable array of trivially copyable values in one malloc'd block. Appending after Reserve
// is a store and an increment, with no test: the tracer makes room once per surface piece.
// Blocks come from and go to MeshBlocks where they are large.
template <class T>
class MeshBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "moved by realloc");

  public:
    MeshBuffer() = default;
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;
    MeshBuffer(MeshBuffer&& other) noexcept
        : block(other.block), count(other.count), capacity(other.capacity) {
        other.block = nullptr;
        other.count = other.capacity = 0;
    }
    MeshBuffer& operator=(MeshBuffer&& other) noexcept {
        if (this != &other) {
            MeshBlocks::Free(block);
            block = other.block;
            count = other.count;
            capacity = other.capacity;
            other.block = nullptr;
            other.count = other.capacity = 0;
        }
        return *this;
    }
    ~MeshBuffer() { MeshBlocks::Free(block); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T* data() { return block; }
    const T* data() const { return block; }
    T& operator[](size_t i) { return block[i]; }
    const T& operator[](size_t i) const { return block[i]; }
    size_t Bytes() const { return capacity * sizeof(T); }

    // Room for `more` values beyond those held, growing by doubling.
    void Reserve(size_t more) {
        if (count + more <= capacity) return;
        size_t grown = capacity < 64 ? 64 : 2 * capacity;
        while (grown < count + more) grown *= 2;
        Reallocate(grown);
    }
    // Appends one value; needs room (Reserve).
    void Push(const T& value) { block[count++] = value; }
    // The next `n` values' storage, counted as held; needs room (Reserve).
    T* Extend(size_t n) {
        T* at = block + count;
        count += n;
        return at;
    }
    void Append(const T& value) {
        Reserve(1);
        Push(value);
    }
    void Clear() { count = 0; }
    // Holds exactly `n` values (their contents undefined past those held before), in a block of
    // exactly that size.
    void ResizeExactly(size_t n) {
        if (capacity != n) Reallocate(n);
        count = n;
    }
    // Holds a copy of from's values, in a block of exactly their size.
    void AssignExactly(const MeshBuffer& from) {
        ResizeExactly(from.count);
        if (count > 0) std::memcpy(block, from.block, count * sizeof(T));  // no block to copy into else
    }
    // Keeps the first n values (n no more than those held).
    void Truncate(size_t n) {
        if (n < count) count = n;
    }
    // Gives back the room beyond the values held.
    void ShrinkToFit() {
        if (capacity > count) Reallocate(count);
    }
    // Hands the block to the caller, who frees it with std::free (or MeshBlocks::Free); the buffer
    // is left empty.
    T* Release() {
        T* out = block;
        block = nullptr;
        count = capacity = 0;
        return out;
    }

  private:
    T* block = nullptr;
    size_t count = 0, capacity = 0;

    void Reallocate(size_t n) {
        if (n == 0) {
            MeshBlocks::Free(block);
            block = nullptr;
            capacity = 0;
            return;
        }
        if (block == nullptr && n * sizeof(T) >= MeshBlocks::kLarge) {
            if (void* kept = MeshBlocks::Take(n * sizeof(T))) {
                block = static_cast<T*>(kept);
                capacity = n;
                return;
            }
        }
        void* moved = std::realloc(block, n * sizeof(T));
        if (moved == nullptr) throw std::bad_alloc();
        block = static_cast<T*>(moved);
        capacity = n;
    }
};

struct SurfaceMesh {
    long arc = -1;                   // the drawn arc; -1 when nothing was traced (no such arc)
    MeshBuffer<float> positions;     // 3 per vertex, grid units: sample (x, y, z) at (x, y, z)
    MeshBuffer<float> normals;       // 3 per vertex, unit length, towards higher values
    MeshBuffer<uint32_t> triangles;  // 3 per triangle, indices into the vertices

    long VertexCount() const { return (long)(positions.size() / 3); }
    long TriangleCount() const { return (long)(triangles.size() / 3); }
    // Heap bytes held.
    size_t Bytes() const { return positions.Bytes() + normals.Bytes() + triangles.Bytes(); }
    void Clear() {
        positions.Clear();
        normals.Clear();
        triangles.Clear();
    }
    void ShrinkToFit() {
        positions.ShrinkToFit();
        normals.ShrinkToFit();
        triangles.ShrinkToFit();
    }
};

// What CleanMesh changed.
struct MeshCleaning {
    long weldedVertices = 0;    // vertices merged into an earlier one at the same position
    long droppedTriangles = 0;  // triangles of zero area dropped
};

// Makes a traced contour free of zero-area triangles. At an isovalue equal to sample values the
// tracer puts the vertices of several grid edges on the same sample, so triangles there can have
// coinciding corners. The vertices of the mesh that lie at the same position (bit for bit) become
// one, the first (with its normal); triangles with two corners on one vertex, or whose corners
// are collinear (zero cross product), are dropped; vertices no triangle uses any more go, the
// others keep their order. Triangles keep their order and winding. Linear in the mesh (a hash
// of the positions at samples). Positions must be in grid units, as the tracer writes them. Meshes
// of isovalues between sample values come out unchanged.
MeshCleaning CleanMesh(SurfaceMesh& mesh);

// The other normal convention: every normal reversed (towards lower values, as VTK's and
// scikit-image's marching cubes give them) and every triangle's winding with it, so that the
// triangles stay counter-clockwise seen from the side the normals point to.
void FlipOrientation(SurfaceMesh& mesh);

// How ScaleVertices makes a scaled normal unit length again, its length taken in double: times
// the reciprocal of the length (the Python module's arrays) or divided by the length (the mesh
// files, which leave a normal of length zero as it is). Each keeps the bits its users have had.
enum class Renormalise { kByReciprocal, kByDivision };

// Vertices begin .. end - 1 of the mesh in the units of `scale`: each position times the scale,
// each normal divided by it (the gradient in physical units is the grid gradient over the
// spacing, so the normal stays perpendicular to the scaled surface) and renormalised `how`.
// Writes 3 floats per vertex to positions and to normals, from their first element.
void ScaleVertices(const SurfaceMesh& mesh, size_t begin, size_t end, const float scale[3], Renormalise how,
                   float* positions, float* normals);
