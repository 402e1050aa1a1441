// The Python module `quorlex`: contour trees, their simplification and per-arc contours of numpy
// volumes, on the same core as the program and the batch tool.
//
// Each tree reports to a log of its own, so that nothing reaches the interpreter's output: the
// construction's report is kept in `report`, later reports are dropped, and a refused
// construction's line (its ConstructionError) becomes the message of a ValueError. Calls on one
// tree are serialised by the tree's own mutex; different trees run at once. Long calls release
// the GIL first and take the mutex after.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HeightField.h"
#include "HugePages.h"
#include "Log.h"
#include "OffscreenRenderer.h"
#include "Persistence.h"
#include "Priority.h"
#include "SampleTypes.h"

namespace py = pybind11;

namespace {

// ---- messages ----
const char* const kMsgNotThreeD = "volume must be a 3D array, not %dD";
const char* const kMsgDtype = "volume dtype %s is not a real number type";
const char* const kMsgSpacing =
    "spacing must be three positive finite numbers (x, y, z) from 1e-12 to 1e12, got %s";
const char* const kMsgMeasure = "unknown measure '%s' (height, volume, 'height * vol', 'riemann hv')";
const char* const kMsgSizeAndBound = "give size or bound, not both";
const char* const kMsgSize = "size must be at least 1, got %ld";
const char* const kMsgBound = "bound must be a number of at least 0, got %g";
const char* const kMsgTreeTakesNoContours = "tree=True draws the tree: give neither isovalue nor local";
const char* const kMsgPictureSize = "a picture of %d x %d pixels: each side must be 1 to %d";
const char* const kMsgViewDirection = "view must be a direction (x, y, z) that is not zero";
const char* const kMsgIsoAndLocal = "give exactly one of isovalue and local";
const char* const kMsgLocalRange = "local must lie in 0..1, got %g";
const char* const kMsgIsoNaN = "isovalue must be a number, not nan";
const char* const kMsgTooManyVertices = "the contours have more vertices than int32 faces can number";
const char* const kMsgNotATree = "a ContourTree method called on another object";
const char* const kMsgVolumeType = "volume must be a numpy array (or convertible to one), not %s";
const char* const kMsgSpacingType = "spacing must be a sequence of three numbers (x, y, z), not %s";
const char* const kMsgThreads = "threads must be a whole number of at least 0, not %s";
const char* const kMsgState = "not a pickled ContourTree state";
const char* const kMsgNotBuilt = "ContourTree.__init__ has not run on this object";
const char* const kMsgBuiltTwice =
    "ContourTree.__init__ called again on a built tree: make a new ContourTree";
const char* const kMsgIndex = "index (%ld, %ld, %ld) lies outside the volume of shape (%ld, %ld, %ld)";
const char* const kMsgNoPruning = "no pruning yet: call prune() first";
const char* const kMsgInt64 =
    "volume has a 64-bit sample %s beyond +-2^53, which a float64 cannot hold exactly";
const char* const kMsgLongDouble =
    "volume dtype %s has values that float64 would round; pass volume.astype(numpy.float64) to accept that";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The name of an object's type, for messages that must not print the object itself.
std::string TypeName(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// Arguments taken as plain objects and converted here, so that a wrong one raises one line
// naming it, not pybind11's overload report.
std::optional<double> OptionalReal(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::str>(value) ||
        PyNumber_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be a number, not " + TypeName(value));
    return value.cast<double>();
}

std::optional<long> OptionalWhole(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    if (py::isinstance<py::bool_>(value) || PyIndex_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be a whole number, not " + TypeName(value));
    return py::int_(value).cast<long>();
}

bool Flag(const py::object& value, const char* name) {
    if (py::isinstance<py::bool_>(value) ||
        py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() == "bool_")
        return value.cast<bool>();
    throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

// Built once at import: collections.namedtuple("Contours", "vertices normals faces arcs").
py::object contoursType;

// Reads a volume file as the batch tool does; (array in the file's type, x slowest, spacing).
py::tuple Load(const std::string& path, const py::object& sampleSize, const py::object& shapeArg) {
    std::vector<std::string> arguments;
    if (!sampleSize.is_none()) {
        if (!py::isinstance<py::int_>(sampleSize))
            throw py::type_error("sample_size must be a whole number of bytes, not " + TypeName(sampleSize));
        arguments.push_back(std::to_string(sampleSize.cast<long long>()));
    }
    if (!shapeArg.is_none()) {
        std::vector<long long> shape;
        try {
            shape = shapeArg.cast<std::vector<long long>>();
        } catch (py::cast_error&) {
            throw py::type_error("shape must be three whole numbers (x, y, z), not " + TypeName(shapeArg));
        }
        if (shape.size() != 3) throw py::value_error("shape must be three whole numbers (x, y, z)");
        if (sampleSize.is_none()) throw py::value_error("shape needs sample_size too");
        for (long long extent : shape) arguments.push_back(std::to_string(extent));
    }
    Volume volume;
    {
        py::gil_scoped_release released;
        CapturingLog log;
        try {
            volume = LoadVolume(path, arguments, log);
        } catch (const ConstructionError& error) {
            py::gil_scoped_acquire gil;
            throw py::value_error(error.what());
        }
    }
    const char* dtype = SampleTypeName(volume.type);  // numpy names the types alike
    py::array out(py::dtype(dtype), std::vector<py::ssize_t>{volume.xDim, volume.yDim, volume.zDim});
    std::memcpy(out.mutable_data(), volume.Data(), volume.samples.size());
    return py::make_tuple(out, py::make_tuple(volume.spacing[0], volume.spacing[1], volume.spacing[2]));
}

// Releases the GIL, then takes a tree's mutex (and gives them back in reverse order): no thread
// may wait for the mutex holding the GIL, so every call into a tree goes through this.
class TreeLock {
  public:
    explicit TreeLock(std::mutex& mutex) : lock(mutex) {}

  private:
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock;
};

template <typename T>
py::array_t<T> ToArray(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    py::array_t<T> out(shape);
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), sizeof(T) * values.size());
    return out;
}

// Measure names as the core's table gives them, compared in lower case without spaces and '*'.
std::string Folded(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '*') out += (char)std::tolower((unsigned char)c);
    return out;
}

long MeasureCode(const std::string& name) {
    for (int i = 0; i < kNumPriorityMeasures; i++)
        if (Folded(name) == Folded(priorityNames[i])) return priorityValues[i];
    throw py::value_error(Format(kMsgMeasure, name.c_str()));
}

// Blocks for the large arrays contours() returns, kept once numpy frees them for the next call
// to reuse: a fresh block costs a page fault per page on first touch (about a quarter of a call
// that is repeated, as in an isovalue sweep), since the allocator gives such blocks back to the
// system when they are freed. Each block is its own mapping, with its size in a header before the
// array's bytes. A block sat idle through a whole call that did not take it is unmapped at the
// end of that call, so that no more is kept idle than one call's arrays. Small arrays are
// malloc'd, with the same header (a size of 0).
class ArrayBlocks {
  public:
    static constexpr size_t kSmallest = 256u << 10;  // bytes: below, malloc and free
    static constexpr size_t kHeader = 64;            // bytes before the array, keeps it aligned

    // Room for `bytes` (more than zero): the array's first byte. Throws std::bad_alloc.
    static void* Take(size_t bytes) {
        const size_t need = bytes + kHeader;
        if (bytes < kSmallest) {
            void* block = std::malloc(need);
            if (block == nullptr) throw std::bad_alloc();
            *static_cast<size_t*>(block) = 0;
            return static_cast<char*>(block) + kHeader;
        }
        {
            std::lock_guard<std::mutex> lock(Mutex());
            std::vector<Idle>& idle = Blocks();
            // The smallest that holds it, and at most twice as much: a far larger one would hold
            // memory for as long as the array lives.
            size_t best = idle.size();
            for (size_t i = 0; i < idle.size(); i++)
                if (idle[i].size >= need && idle[i].size <= 2 * need &&
                    (best == idle.size() || idle[i].size < idle[best].size))
                    best = i;
            if (best < idle.size()) {
                char* block = idle[best].block;
                idle.erase(idle.begin() + (long)best);
                return block + kHeader;
            }
        }
        const size_t size = (need + kPage - 1) / kPage * kPage;
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        AdviseHugePages(mapped, size);
        *static_cast<size_t*>(mapped) = size;
        return static_cast<char*>(mapped) + kHeader;
    }
    // Gives back what Take returned: kept for reuse, or unmapped when too many wait.
    static void Give(void* data) {
        char* block = static_cast<char*>(data) - kHeader;
        const size_t size = *reinterpret_cast<size_t*>(block);
        if (size == 0) {
            std::free(block);
            return;
        }
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<Idle>& idle = Blocks();
        if (idle.size() < kMostIdle) {
            idle.push_back({block, size, false});
            return;
        }
        munmap(block, size);
    }
    // Around one call's Takes: the blocks idle when it begins and still idle when it ends go.
    static void BeginCall() {
        std::lock_guard<std::mutex> lock(Mutex());
        for (Idle& b : Blocks()) b.stale = true;
    }
    static void EndCall() {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<Idle>& idle = Blocks();
        size_t kept = 0;
        for (const Idle& b : idle)
            if (b.stale)
                munmap(b.block, b.size);
            else
                idle[kept++] = b;
        idle.resize(kept);
    }

  private:
    static constexpr size_t kPage = 4096;    // bytes
    static constexpr size_t kMostIdle = 16;  // blocks
    struct Idle {
        char* block;
        size_t size;  // bytes mapped, header included
        bool stale;   // idle since before the current call began
    };
    // Never destroyed: arrays can be freed during the interpreter's exit, after static objects.
    static std::mutex& Mutex() {
        static std::mutex* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<Idle>& Blocks() {
        static std::vector<Idle>* blocks = new std::vector<Idle>;
        return *blocks;
    }
};

// One array's block from ArrayBlocks, given back unless handed to an array.
class ArrayBlock {
  public:
    explicit ArrayBlock(size_t bytes) : data(bytes > 0 ? ArrayBlocks::Take(bytes) : nullptr) {}
    ArrayBlock(const ArrayBlock&) = delete;
    ArrayBlock& operator=(const ArrayBlock&) = delete;
    ~ArrayBlock() {
        if (data != nullptr) ArrayBlocks::Give(data);
    }
    template <class T>
    T* As() {
        return static_cast<T*>(data);
    }
    // A numpy array of `shape` over the block, which it then owns: back to ArrayBlocks when freed.
    template <class T>
    py::array_t<T> HandOver(std::vector<py::ssize_t> shape) {
        if (data == nullptr) return py::array_t<T>(shape);
        py::capsule owner(data, [](void* block) { ArrayBlocks::Give(block); });
        T* at = static_cast<T*>(data);
        data = nullptr;
        return py::array_t<T>(shape, at, owner);
    }

  private:
    void* data;
};

// Between construction phases: reports the phase to the progress callback, if any, and turns a
// pending Ctrl-C (or an exception from the callback) into the end of construction.
struct InterruptContext {
    py::object progress;
    std::optional<py::error_already_set> error;
};

bool PhaseDone(void* context, const char* phase) {
    auto* state = static_cast<InterruptContext*>(context);
    py::gil_scoped_acquire gil;
    try {
        if (!state->progress.is_none()) state->progress(phase);
    } catch (py::error_already_set& error) {
        state->error = std::move(error);
        return true;
    }
    if (PyErr_CheckSignals() != 0) {
        state->error = py::error_already_set();
        return true;
    }
    return false;
}

class ContourTree {
  public:
    // Every argument is taken as a plain object and checked here, so that a wrong one raises a
    // one-line TypeError or ValueError instead of pybind11's overload report, which prints the
    // whole array it was given.
    ContourTree(const py::object& volumeArg, const py::object& spacingObject, py::object progress,
                const py::object& threadsArg) {
        py::array volume;
        try {
            volume = py::module_::import("numpy").attr("asarray")(volumeArg);
        } catch (py::error_already_set&) {
            throw py::type_error(Format(kMsgVolumeType, TypeName(volumeArg).c_str()));
        }
        std::optional<std::vector<double>> spacingArg;
        if (!spacingObject.is_none()) {
            try {
                spacingArg = spacingObject.cast<std::vector<double>>();
            } catch (py::cast_error&) {
                throw py::type_error(Format(kMsgSpacingType, TypeName(spacingObject).c_str()));
            }
        }
        int threads = 0;
        if (!threadsArg.is_none()) {
            if (!py::isinstance<py::int_>(threadsArg) || py::isinstance<py::bool_>(threadsArg))
                throw py::type_error(Format(kMsgThreads, TypeName(threadsArg).c_str()));
            const long long requested = threadsArg.cast<long long>();
            if (requested < 0 || requested > 4096)
                throw py::value_error(Format(kMsgThreads, std::to_string(requested).c_str()));
            threads = (int)requested;
        }
        if (volume.ndim() != 3) throw py::value_error(Format(kMsgNotThreeD, (int)volume.ndim()));
        const py::dtype dtype = volume.dtype();
        const char kind = dtype.kind();
        if (kind != 'u' && kind != 'i' && kind != 'f' && kind != 'b')
            throw py::value_error(Format(kMsgDtype, dtype.attr("name").cast<std::string>().c_str()));
        shape[0] = (long)volume.shape(0);
        shape[1] = (long)volume.shape(1);
        shape[2] = (long)volume.shape(2);
        if (spacingArg) {
            if (spacingArg->size() != 3)
                throw py::value_error(
                    Format(kMsgSpacing, std::string(py::repr(py::cast(*spacingArg))).c_str()));
            for (int i = 0; i < 3; i++) {
                if (!((*spacingArg)[i] >= kMinSpacing && (*spacingArg)[i] <= kMaxSpacing))
                    throw py::value_error(
                        Format(kMsgSpacing, std::string(py::repr(py::cast(*spacingArg))).c_str()));
                spacing[i] = (float)(*spacingArg)[i];
            }
        }
        {
            // The shape is checked before any conversion could allocate a copy of its size.
            const std::string refusal = HeightField::SampleShapeRefusal(shape[0], shape[1], shape[2]);
            if (!refusal.empty()) throw py::value_error(refusal);
        }

        // Every type the core reads goes to it as it is (made C-contiguous only where it is not):
        // 8- and 16-bit unsigned samples to the counting sort, the others to the typed
        // conversion, which ranks exactly what a float cannot hold and refuses NaN and
        // infinities. bool is read as uint8 and float16 as float32 (both exact); 64-bit integers
        // as int32 when they fit, otherwise as float64 while that is exact (|v| <= 2^53); long
        // double as float64 only when no value rounds. Nothing is narrowed silently.
        const int itemsize = (int)dtype.itemsize();
        py::array source = volume;
        if (kind == 'b') {
            source = py::array_t<uint8_t, py::array::forcecast>::ensure(volume);
        } else if (kind == 'f' && itemsize == 2) {
            source = py::array_t<float, py::array::forcecast>::ensure(volume);
        } else if (kind == 'f' && itemsize > 8) {
            source = py::array_t<double, py::array::forcecast>::ensure(volume);
            if (source && !py::module_::import("numpy")
                               .attr("array_equal")(source.attr("astype")(dtype), volume)
                               .cast<bool>())
                throw py::value_error(Format(kMsgLongDouble, dtype.attr("name").cast<std::string>().c_str()));
        } else if ((kind == 'i' || kind == 'u') && itemsize == 8) {
            // Compared as Python integers: a double would round the extremes themselves.
            const py::object low = py::int_(volume.attr("min")()), high = py::int_(volume.attr("max")());
            const py::int_ limit(1LL << 53);
            if (low >= py::int_(INT32_MIN) && high <= py::int_(INT32_MAX)) {
                source = py::array_t<int32_t, py::array::forcecast>::ensure(volume);
            } else {
                if (low < -limit || high > limit)
                    throw py::value_error(
                        Format(kMsgInt64, std::string(py::str(low < -limit ? low : high)).c_str()));
                source = py::array_t<double, py::array::forcecast>::ensure(volume);
            }
        }
        if (!source) throw py::error_already_set();
        const py::array samples = py::array::ensure(source, py::array::c_style);
        if (!samples) throw py::error_already_set();
        // A copy of its own for pickling: the caller may change theirs after construction.
        kept = samples.attr("copy")();
        kept.attr("setflags")(py::arg("write") = false);
        threadCount = threads;
        const py::dtype sampleDtype = samples.dtype();
        const char sampleKind = sampleDtype.kind();
        const int sampleBytes = (int)sampleDtype.itemsize();
        SampleType type;
        if (sampleKind == 'u')
            type = sampleBytes == 1   ? SampleType::kUInt8
                   : sampleBytes == 2 ? SampleType::kUInt16
                                      : SampleType::kUInt32;
        else if (sampleKind == 'i')
            type = sampleBytes == 1   ? SampleType::kInt8
                   : sampleBytes == 2 ? SampleType::kInt16
                                      : SampleType::kInt32;
        else
            type = sampleBytes == 4 ? SampleType::kFloat32 : SampleType::kFloat64;
        const char order = sampleDtype.attr("byteorder").cast<std::string>()[0];
        const bool bigEndian = order == '>' || (order == '=' && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);

        InterruptContext interrupt{std::move(progress), std::nullopt};
        SampleBufferOptions options;
        options.interrupted = PhaseDone;
        options.context = &interrupt;
        options.log = &log;
        options.constructionThreads = threads;
        options.traceThreads = threads;
        std::string failure;
        {
            TreeLock lock(mutex);
            sampleArcs.assign((size_t)(shape[0] * shape[1] * shape[2]), -1);
            options.sampleArcs = sampleArcs.data();
            try {
                field = std::make_unique<HeightField>(samples.data(), type, bigEndian, shape[0], shape[1],
                                                      shape[2], spacing, options);
            } catch (const ConstructionError& error) {
                failure = error.what();
            }
            log.flushTimingBuffer();
            report = log.Take();
        }
        if (interrupt.error) throw std::move(*interrupt.error);
        if (field == nullptr) throw py::value_error(failure);
        field->constructionInterrupted = nullptr;
    }

    long NArcs() const {
        TreeLock lock(mutex);
        return field->nValidArcs;
    }
    long NNodes() const {
        TreeLock lock(mutex);
        return field->nValidNodes;
    }

    py::dict Arcs() const {
        std::vector<int64_t> arc, top, bottom, onArc, nodeSamples, topIndex, bottomIndex;
        std::vector<double> topValue, bottomValue;
        std::vector<double> priority;
        {
            TreeLock lock(mutex);
            HeightField& f = *field;
            for (long i = 0; i < f.nValidArcs; i++) {
                const Superarc& record = f.superarcs[f.validArcs[i]];
                arc.push_back(f.validArcs[i]);
                top.push_back(record.topID);
                bottom.push_back(record.bottomID);
                onArc.push_back(record.nodesOn);
                nodeSamples.push_back(f.ArcNodeSamples(f.validArcs[i]));
                double leafPriority = std::nan("");
                if (!measureName.empty()) f.LeafPriority(f.validArcs[i], leafPriority);
                priority.push_back(leafPriority);
                topValue.push_back(f.NodeValue(record.topID));
                bottomValue.push_back(f.NodeValue(record.bottomID));
                AppendIndex(f.supernodes[record.topID].value, topIndex);
                AppendIndex(f.supernodes[record.bottomID].value, bottomIndex);
            }
        }
        const py::ssize_t n = (py::ssize_t)arc.size();
        py::dict out;
        out["arc"] = ToArray(arc, {n});
        out["top"] = ToArray(top, {n});
        out["bottom"] = ToArray(bottom, {n});
        out["top_value"] = ToArray(topValue, {n});
        out["bottom_value"] = ToArray(bottomValue, {n});
        out["top_index"] = ToArray(topIndex, {n, 3});
        out["bottom_index"] = ToArray(bottomIndex, {n, 3});
        out["samples"] = ToArray(onArc, {n});
        out["node_samples"] = ToArray(nodeSamples, {n});
        out["priority"] = ToArray(priority, {n});
        return out;
    }

    py::dict Persistence() const {
        std::vector<int64_t> birthNode, deathNode, birthIndex, deathIndex;
        std::vector<float> birth, death;
        std::vector<double> persistence;
        py::list kind;
        {
            TreeLock lock(mutex);
            const HeightField& f = *field;
            for (const PersistencePair& p : PersistencePairs(f)) {
                kind.append(p.kind == PersistencePair::kMaximum   ? "maximum"
                            : p.kind == PersistencePair::kMinimum ? "minimum"
                                                                  : "essential");
                birthNode.push_back(p.birthNode);
                deathNode.push_back(p.deathNode);
                birth.push_back(p.birth);
                death.push_back(p.death);
                persistence.push_back(p.Persistence());
                AppendIndex(f.supernodes[p.birthNode].value, birthIndex);
                AppendIndex(f.supernodes[p.deathNode].value, deathIndex);
            }
        }
        const py::ssize_t n = (py::ssize_t)birth.size();
        py::dict out;
        out["kind"] = py::module_::import("numpy").attr("array")(kind, "U9");
        out["birth_node"] = ToArray(birthNode, {n});
        out["death_node"] = ToArray(deathNode, {n});
        out["birth"] = ToArray(birth, {n});
        out["death"] = ToArray(death, {n});
        out["birth_index"] = ToArray(birthIndex, {n, 3});
        out["death_index"] = ToArray(deathIndex, {n, 3});
        out["persistence"] = ToArray(persistence, {n});
        return out;
    }

    py::dict Nodes() const {
        std::vector<int64_t> node, up, down, index;
        std::vector<double> value;
        {
            TreeLock lock(mutex);
            const HeightField& f = *field;
            for (long i = 0; i < f.nValidNodes; i++) {
                const Supernode& record = f.supernodes[f.validNodes[i]];
                node.push_back(f.validNodes[i]);
                up.push_back(record.upDegree);
                down.push_back(record.downDegree);
                value.push_back(f.NodeValue(f.validNodes[i]));
                AppendIndex(record.value, index);
            }
        }
        const py::ssize_t n = (py::ssize_t)node.size();
        py::dict out;
        out["node"] = ToArray(node, {n});
        out["value"] = ToArray(value, {n});
        out["index"] = ToArray(index, {n, 3});
        out["up_degree"] = ToArray(up, {n});
        out["down_degree"] = ToArray(down, {n});
        return out;
    }

    // Re-prunes the whole tree under the measure (as the window does), then steps it to the size,
    // or as far as the recorded steps stay within the bound, or back to the full tree.
    ContourTree& Prune(const std::string& measure, std::optional<long> size, std::optional<double> bound) {
        const long code = MeasureCode(measure);
        if (size && bound) throw py::value_error(kMsgSizeAndBound);
        if (size && *size < 1) throw py::value_error(Format(kMsgSize, *size));
        if (bound && !(*bound >= 0.0)) throw py::value_error(Format(kMsgBound, *bound));
        {
            TreeLock lock(mutex);
            HeightField& f = *field;
            f.ResetCollapsePriority(code);
            if (size) {
                long target = *size;
                if (target > f.fullTreeSize) target = f.fullTreeSize;
                if (target < f.LowestReachableSize()) target = f.LowestReachableSize();
                f.UpdateToFixedSize(target);
            } else if (bound) {
                // Replay the recorded steps from the full tree while each stays within the bound
                // (collapseBound[k - 1] is the priority of the step that makes k arcs). The records
                // are not monotone, so this stops at the first step above the bound.
                f.UpdateToFixedSize(f.fullTreeSize);
                while (f.nValidArcs > f.LowestReachableSize() && f.nValidArcs >= 2 &&
                       f.collapseBound[f.nValidArcs - 2] <= *bound) {
                    const long before = f.nValidArcs;
                    f.SingleCollapse();
                    if (f.nValidArcs == before) break;
                }
            } else {
                f.UpdateToFixedSize(f.fullTreeSize);
            }
            labels.clear();
            DropReports();
            // Inside the lock: a segmentation on another thread must see either the old tree
            // with its labels or the new tree with none cached, never the new tree with the old
            // labels.
            measureName = measure;
        }
        return *this;
    }

    py::dict Sizes() const {
        std::vector<int64_t> size;
        std::vector<double> bound;
        {
            TreeLock lock(mutex);
            const HeightField& f = *field;
            if (f.lowestReachableSize >= 1)
                for (long k = f.LowestReachableSize(); k <= f.fullTreeSize; k++) {
                    size.push_back(k);
                    bound.push_back(f.collapseBound[k - 1]);
                }
        }
        if (size.empty()) throw py::value_error(kMsgNoPruning);
        py::dict out;
        out["size"] = ToArray(size, {(py::ssize_t)size.size()});
        out["bound"] = ToArray(bound, {(py::ssize_t)bound.size()});
        return out;
    }

    // The window's picture of the contours (or with tree=True of its tree pane), drawn off screen.
    py::array_t<uint8_t> Render(std::optional<float> isovalue, std::optional<float> local, bool minima,
                                bool tree, int width, int height, float zoom, float zScale,
                                std::vector<double> view, bool plain, bool colourTree) {
        if (!tree && isovalue.has_value() == local.has_value()) throw py::value_error(kMsgIsoAndLocal);
        if (tree && (isovalue || local)) throw py::value_error(kMsgTreeTakesNoContours);
        if (isovalue && std::isnan(*isovalue)) throw py::value_error(kMsgIsoNaN);
        if (local && !(*local >= 0.0f && *local <= 1.0f))
            throw py::value_error(Format(kMsgLocalRange, *local));
        if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
            throw py::value_error(Format(kMsgPictureSize, width, height, kMaxPictureSide));
        IsosurfaceView camera;
        camera.width = width;
        camera.height = height;
        camera.zoom = zoom;
        camera.zScale = zScale;
        if (view.size() != 3 || !ViewRotationTowards(view.data(), camera.rotation))
            throw py::value_error(kMsgViewDirection);
        RenderedPicture picture;
        std::string error;
        bool drawn;
        {
            TreeLock lock(mutex);
            // One off-screen context at a time: Mesa's software renderer shares its state.
            static std::mutex renderMutex;
            std::lock_guard<std::mutex> rendering(renderMutex);
            HeightField& f = *field;
            const bool coloured = f.colouredContours;
            f.colouredContours = !plain;
            if (tree) {
                drawn = RenderTree(f, width, height, colourTree, picture, error);
            } else {
                if (isovalue)
                    f.SetIsosurface(*isovalue);
                else
                    f.SetLocal(*local, !minima);
                drawn = RenderContours(f, camera, picture, error);
                f.ClearActive();
            }
            f.colouredContours = coloured;
            DropReports();
        }
        if (!drawn) throw std::runtime_error(error);
        py::array_t<uint8_t> out({(py::ssize_t)height, (py::ssize_t)width, (py::ssize_t)3});
        std::memcpy(out.mutable_data(), picture.rgb.data(), picture.rgb.size());
        return out;
    }

    py::object Contours(std::optional<float> isovalue, std::optional<float> local, bool minima, bool physical,
                        bool raw, bool flip) {
        if (isovalue.has_value() == local.has_value()) throw py::value_error(kMsgIsoAndLocal);
        if (isovalue && std::isnan(*isovalue)) throw py::value_error(kMsgIsoNaN);
        if (local && !(*local >= 0.0f && *local <= 1.0f))
            throw py::value_error(Format(kMsgLocalRange, *local));
        std::vector<SurfaceMesh> meshes;
        {
            TreeLock lock(mutex);
            HeightField& f = *field;
            if (isovalue)
                f.SetIsosurface(*isovalue);
            else
                f.SetLocal(*local, !minima);
            // Each contour into a mesh of its own, traced together (on several threads), then
            // joined in drawing order.
            const std::vector<HeightField::ContourRequest> drawn = f.DrawnContours();
            meshes.resize(drawn.size());
            f.TraceContours(drawn, meshes.data());
            f.ClearActive();
            DropReports();
        }
        size_t nv = 0, nf = 0;
        for (SurfaceMesh& mesh : meshes) {
            if (mesh.arc < 0) continue;  // an arc that does not exist: nothing traced
            if (!raw) CleanMesh(mesh);
            if (flip) FlipOrientation(mesh);
            nv += (size_t)mesh.VertexCount();
            nf += (size_t)mesh.TriangleCount();
        }
        if (nv > INT32_MAX) throw py::value_error(kMsgTooManyVertices);
        // The contours joined in drawing order straight into the arrays, sized once: positions
        // in the asked units, normals perpendicular to the scaled surface (the gradient in
        // physical units is the grid gradient over the spacing), each contour's vertex numbers
        // moved on by the vertices before it (vertices are shared within one contour only, as
        // traced), and each face's arc.
        ArrayBlocks::BeginCall();
        ArrayBlock vertexBlock(12 * nv), normalBlock(12 * nv), faceBlock(12 * nf), arcBlock(8 * nf);
        float* vp = vertexBlock.As<float>();
        float* np_ = normalBlock.As<float>();
        int32_t* face = faceBlock.As<int32_t>();
        int64_t* arc = arcBlock.As<int64_t>();
        float scale[3];
        for (int k = 0; k < 3; k++) scale[k] = physical ? spacing[k] : 1.0f;
        uint32_t offset = 0;
        for (const SurfaceMesh& mesh : meshes) {
            if (mesh.arc < 0) continue;
            ScaleVertices(mesh, 0, (size_t)mesh.VertexCount(), scale, Renormalise::kByReciprocal, vp, np_);
            vp += 3 * (size_t)mesh.VertexCount();
            np_ += 3 * (size_t)mesh.VertexCount();
            const uint32_t* corner = mesh.triangles.data();
            for (size_t k = 0; k < mesh.triangles.size(); k++) face[k] = (int32_t)(corner[k] + offset);
            face += mesh.triangles.size();
            arc = std::fill_n(arc, mesh.TriangleCount(), (int64_t)mesh.arc);
            offset += (uint32_t)mesh.VertexCount();
        }
        meshes = std::vector<SurfaceMesh>();
        const py::ssize_t rows = (py::ssize_t)nv, faces = (py::ssize_t)nf;
        py::array_t<float> vertices = vertexBlock.HandOver<float>({rows, 3});
        py::array_t<float> normals = normalBlock.HandOver<float>({rows, 3});
        py::array_t<int32_t> faceArray = faceBlock.HandOver<int32_t>({faces, 3});
        py::array_t<int64_t> arcs = arcBlock.HandOver<int64_t>({faces});
        ArrayBlocks::EndCall();
        return contoursType(vertices, normals, faceArray, arcs);
    }

    ContourTree& PruneArgs(const py::object& measure, const py::object& size, const py::object& bound) {
        if (!py::isinstance<py::str>(measure))
            throw py::type_error("measure must be a measure name (str), not " + TypeName(measure));
        return Prune(measure.cast<std::string>(), OptionalWhole(size, "size"), OptionalReal(bound, "bound"));
    }
    py::object ContoursArgs(const py::object& isovalue, const py::object& local, const py::object& minima,
                            const py::object& physical, const py::object& raw, const py::object& flip) {
        const std::optional<double> iso = OptionalReal(isovalue, "isovalue"),
                                    at = OptionalReal(local, "local");
        return Contours(iso ? std::optional<float>((float)*iso) : std::nullopt,
                        at ? std::optional<float>((float)*at) : std::nullopt, Flag(minima, "minima"),
                        Flag(physical, "physical"), Flag(raw, "raw"), Flag(flip, "flip"));
    }
    long ArcOfArgs(const py::object& index) {
        std::vector<long> at;
        try {
            at = index.cast<std::vector<long>>();
        } catch (py::cast_error&) {
            throw py::type_error("index must be three whole numbers (x, y, z), not " + TypeName(index));
        }
        return ArcOf(at);
    }

    long ArcOf(std::vector<long> index) {
        if (index.size() != 3) throw py::value_error("index must be (x, y, z)");
        for (int k = 0; k < 3; k++)
            if (index[k] < 0 || index[k] >= shape[k])
                throw py::index_error(
                    Format(kMsgIndex, index[0], index[1], index[2], shape[0], shape[1], shape[2]));
        const long offset = (index[0] * shape[1] + index[1]) * shape[2] + index[2];
        TreeLock lock(mutex);
        EnsureLabels();
        return labels[(size_t)offset];
    }

    py::array_t<int64_t> Segmentation() {
        py::array_t<int64_t> out({shape[0], shape[1], shape[2]});
        int64_t* to = out.mutable_data();
        {
            TreeLock lock(mutex);
            EnsureLabels();
            std::copy(labels.begin(), labels.end(), to);
        }
        return out;
    }

    py::tuple Shape() const { return py::make_tuple(shape[0], shape[1], shape[2]); }
    py::tuple Spacing() const { return py::make_tuple(spacing[0], spacing[1], spacing[2]); }
    const std::string& Report() const { return report; }
    // A copy, taken under the lock: prune() on another thread may be writing it.
    std::string Measure() const {
        TreeLock lock(mutex);
        return measureName;
    }

  private:
    // Reports after construction are not kept (the timing buffer included). Mutex held.
    void DropReports() {
        log.flushTimingBuffer();
        log.Take();
    }

  public:
    // "ContourTree(shape=(x, y, z), dtype=uint16, arcs=10 of 18324, measure='volume')".
    std::string Repr() const {
        const std::string dtype = py::str(kept.attr("dtype"));  // with the GIL, which the lock gives up
        long arcs = 0, full = 0;
        std::string measure;
        {
            TreeLock lock(mutex);
            arcs = field->nValidArcs;
            full = field->fullTreeSize;
            measure = measureName;
        }
        return Format("ContourTree(shape=(%ld, %ld, %ld), dtype=%s, arcs=%ld of %ld, measure='%s')", shape[0],
                      shape[1], shape[2], dtype.c_str(), arcs, full, measure.c_str());
    }
    // What pickling and copying keep: the samples (the tree's own copy, in their dtype), the
    // spacing, the threads, and the simplification (measure and size) to step the rebuilt tree to.
    py::tuple State() const {
        long arcs = 0;
        std::string measure;
        {
            TreeLock lock(mutex);
            arcs = field->nValidArcs;
            measure = measureName;
        }
        return py::make_tuple(kept, py::make_tuple(spacing[0], spacing[1], spacing[2]), threadCount, measure,
                              arcs);
    }
    static std::unique_ptr<ContourTree> FromState(const py::tuple& state) {
        if (state.size() != 5) throw py::value_error(kMsgState);
        auto tree = std::make_unique<ContourTree>(state[0], state[1], py::none(), state[2]);
        const std::string measure = state[3].cast<std::string>();
        if (!measure.empty()) tree->Prune(measure, state[4].cast<long>(), std::nullopt);
        return tree;
    }

  private:
    py::object kept;      // the samples as the core read them, read-only
    int threadCount = 0;  // the threads= argument

    mutable std::mutex mutex;  // held by every call into the tree (TreeLock)
    CapturingLog log;          // the tree's reports; outlives the field
    std::unique_ptr<HeightField> field;
    long shape[3] = {0, 0, 0};
    float spacing[3] = {1.0f, 1.0f, 1.0f};
    std::string report;
    std::string measureName;
    // Per sample offset, the arc of the unsimplified tree the merge put it on (node samples -1).
    std::vector<int> sampleArcs;
    // The current tree's label of every sample; empty until asked for, emptied (with the tree's
    // mutex held, like every access) whenever the tree changes.
    std::vector<int32_t> labels;

    // Appends the sample's (x, y, z).
    void AppendIndex(const float* sample, std::vector<int64_t>& out) const {
        const long offset = field->SampleOffset(sample);
        out.push_back(offset / shape[2] / shape[1]);
        out.push_back(offset / shape[2] % shape[1]);
        out.push_back(offset % shape[2]);
    }

    // Runs with the tree's mutex held.
    void EnsureLabels() {
        if (!labels.empty()) return;
        labels.resize(sampleArcs.size());
        if (!field->SegmentationLabels(sampleArcs.data(), labels.data()))
            std::fill(labels.begin(), labels.end(), -1);
    }
};

// An instance made by ContourTree.__new__ alone holds no tree, and pybind11 would hand its
// methods freshly allocated, unconstructed memory as self. Every method is bound through
// OnBuilt, which asks the instance whether its object was constructed and raises TypeError if not.
bool IsBuilt(py::handle self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    return instance->get_value_and_holder(py::detail::get_type_info(typeid(ContourTree)))
        .holder_constructed();
}

ContourTree* Built(py::handle self) {
    if (!py::isinstance<ContourTree>(self)) throw py::type_error(kMsgNotATree);
    if (!IsBuilt(self)) throw py::type_error(kMsgNotBuilt);
    return reinterpret_cast<py::detail::instance*>(self.ptr())
        ->get_value_and_holder(py::detail::get_type_info(typeid(ContourTree)))
        .value_ptr<ContourTree>();
}

template <typename R, typename... A>
auto OnBuilt(R (ContourTree::*method)(A...)) {
    return [method](py::handle self, A... args) -> R {
        return (Built(self)->*method)(std::forward<A>(args)...);
    };
}

template <typename R, typename... A>
auto OnBuilt(R (ContourTree::*method)(A...) const) {
    return [method](py::handle self, A... args) -> R {
        return (Built(self)->*method)(std::forward<A>(args)...);
    };
}

}  // namespace

PYBIND11_MODULE(quorlex, m) {
    m.attr("__version__") = QUORLEX_VERSION;
    contoursType =
        py::module_::import("collections")
            .attr("namedtuple")("Contours", py::make_tuple("vertices", "normals", "faces", "arcs"));
    contoursType.attr("__module__") = "quorlex";
    m.attr("Contours") = contoursType;
    m.def("load", &Load, py::arg("path"), py::arg("sample_size") = py::none(), py::arg("shape") = py::none(),
          "Reads a volume file as quorlex-batch reads FILE [sample size [x y z]]: every format it reads "
          "(the format from the extension; sample_size and shape=(x, y, z) where the format needs them, "
          "as for RAW). Returns (array, spacing): the samples in the order the batch tool and "
          "ContourTree use, axis 0 = x (slowest) .. axis 2 = z (fastest, the file's fastest axis), in "
          "the file's integer type for 8- and 16-bit samples, as float64 for values a float cannot "
          "hold, float32 otherwise; spacing (x, y, z) from the header (1 where none). A file the batch "
          "tool refuses raises ValueError with its line. So ContourTree(*quorlex.load(path)) is the "
          "tree quorlex-batch builds.");
    // Volumes are limited by the memory the construction needs, not by the window's 10^8 samples.
    LimitGridSamplesByMemory(true);
    m.doc() =
        "Contour trees of 3D scalar volumes: construction from numpy arrays, simplification by leaf "
        "pruning, per-arc contours traced from seeds, and the per-sample arc segmentation.\n\n"
        "Axis 0 of a volume is x (slowest), axis 2 is z (fastest); positions are in grid units "
        "(sample (x, y, z) at (x, y, z)) unless a spacing gives physical units.";

    py::class_<ContourTree> treeClass(
        m, "ContourTree",
        "The contour tree of a 3D volume, collapsed of zero-height arcs, with its "
        "simplification.");
    treeClass
        .def(
            py::init<py::object, py::object, py::object, py::object>(), py::arg("volume"),
            py::arg("spacing") = py::none(), py::arg("progress") = py::none(), py::arg("threads") = 0,
            "Builds the tree of a 3D array (axis 0 = x, slowest). uint8/uint16 samples take the counting "
            "sort; every other type is ranked exactly: (u)int8/16/32, float32 and float64 as they are "
            "(values a float cannot hold on 64-bit keys of their exact values), bool as uint8, float16 "
            "as float32, int64/uint64 as int32 when they fit and as float64 within +-2^53 (beyond: "
            "ValueError), long double as float64 only when no value rounds (otherwise ValueError). "
            "Equal samples are ordered by grid offset. The tree keeps its own copy of the samples "
            "(for pickling).\n\n"
            "spacing: (x, y, z) sample distances in physical units (default 1, 1, 1).\n"
            "threads: threads for construction and contour tracing (0: the cores this process may "
            "run on; 1: the calling thread only); the tree is the same for every number.\n"
            "progress: called with the name of each finished phase ('loading', 'join tree', 'split tree', "
            "'augmentation', 'merge'); an exception from it stops construction.\n\n"
            "The GIL is released while the tree is built; Ctrl-C raises KeyboardInterrupt at the next "
            "phase boundary. Raises ValueError (with the core's message) for an array that is not 3D, "
            "empty, larger than 715,000,000 samples or than this machine's memory can build, or holds NaN or "
            "infinite samples.")
        .def("__repr__", OnBuilt(&ContourTree::Repr))
        .def(py::pickle([](py::handle self) { return Built(self)->State(); },
                        [](const py::tuple& state) { return ContourTree::FromState(state); }))
        .def_property_readonly("n_arcs", OnBuilt(&ContourTree::NArcs),
                               "Arcs of the current (possibly pruned) tree.")
        .def_property_readonly("n_nodes", OnBuilt(&ContourTree::NNodes), "Nodes of the current tree.")
        .def_property_readonly("shape", OnBuilt(&ContourTree::Shape), "The volume's shape (x, y, z).")
        .def_property_readonly("spacing", OnBuilt(&ContourTree::Spacing),
                               "Sample distances (x, y, z), physical units.")
        .def_property_readonly("measure", OnBuilt(&ContourTree::Measure),
                               "The measure of the last prune(), '' before.")
        .def_property_readonly("report", OnBuilt(&ContourTree::Report),
                               "The core's construction report (text).")
        .def("arcs", OnBuilt(&ContourTree::Arcs),
             "The current tree's arcs as a dict of numpy arrays, one entry per arc: arc (its id), top and "
             "bottom (node ids), top_value and bottom_value (sample values), top_index and bottom_index "
             "((n, 3) grid indices x, y, z), samples (samples lying on the arc, its nodes excluded, with "
             "whatever was merged or pruned into its interior), node_samples (what its end nodes hold and "
             "give it by the rule of segmentation()), priority (float64: a leaf arc's priority under "
             "the measure of the last prune(), as pruning would score it now; NaN for an interior arc).")
        .def(
            "persistence", OnBuilt(&ContourTree::Persistence),
            "The persistence pairs of the current tree, its branch decomposition by leaf pruning under the "
            "exact height, in pruning order (lowest branch first), as a dict of numpy arrays: kind "
            "('maximum': a leaf above its saddle, 'minimum': below it, 'essential': the ends of the arc left "
            "last), birth_node and death_node (node ids: the leaf and the saddle), birth and death (their "
            "values), birth_index and death_index ((n, 3) grid indices), persistence (|death - birth|). "
            "A tree with E extrema gives E - 1 pairs.")
        .def("nodes", OnBuilt(&ContourTree::Nodes),
             "The current tree's nodes as a dict of numpy arrays: node (id), value, index ((n, 3) grid "
             "indices), up_degree and down_degree (arcs above and below).")
        .def("prune", OnBuilt(&ContourTree::PruneArgs), py::arg("measure") = "volume",
             py::arg("size") = py::none(), py::arg("bound") = py::none(),
             "Records leaf pruning of the whole tree under a measure ('height': arc height in sample "
             "units; 'volume': samples enclosed; 'height * vol': samples enclosed times the arc's height, "
             "scaled so that all samples over the whole range score 10^6; 'riemann hv': Riemann sum of "
             "the enclosed heights above the base, scaled likewise), then moves the tree to size arcs, or "
             "to the size reached by replaying the recorded steps while each has a priority of at most "
             "bound, or (neither given) back to the full tree. Priorities and bounds are float64: whole "
             "numbers (truncated) on volumes whose samples are all whole numbers, as the program has "
             "always scored them, the exact fraction on any other volume (heights of 0.42 and 0.05 on "
             "data in [0, 1]). size must be at least 1 and bound at least 0 (ValueError otherwise); an "
             "unknown measure name raises ValueError. Returns self.")
        .def("sizes", OnBuilt(&ContourTree::Sizes),
             "The recorded pruning: dict of size (tree sizes, ascending) and bound (the priority of the "
             "step that produced each size, float64; the full tree's is 1, or 0 on a volume whose "
             "samples are not all whole numbers).")
        .def(
            "contours", OnBuilt(&ContourTree::ContoursArgs), py::arg("isovalue") = py::none(),
            py::arg("local") = py::none(), py::arg("minima") = false, py::arg("physical") = true,
            py::arg("raw") = false, py::arg("flip") = false,
            "Traces the contours of the current tree: at one isovalue (every arc whose value range "
            "[bottom, top) holds it), or with local=f in 0..1 one contour per leaf arc at the same "
            "relative height f (leaves at maxima, or at minima with minima=True). Returns the named "
            "tuple Contours(vertices float32 (n, 3), normals float32 (n, 3) unit length towards higher "
            "values, faces int32 (m, 3) counter-clockwise seen from above the isovalue, arcs int64 (m,) "
            "the arc of each face). Vertices are shared within each contour; positions are in physical units "
            "(grid index times spacing) unless physical=False. No triangle has zero area: vertices of one "
            "contour at the same position are one vertex and triangles whose corners coincide (at an "
            "isovalue equal to sample values) are dropped; raw=True keeps the tracer's output as it is. "
            "flip=True turns the normals towards lower values and the winding with them, the convention "
            "of VTK and scikit-image's marching cubes. An isovalue outside the data's range gives empty "
            "arrays.")
        .def("render", OnBuilt(&ContourTree::Render), py::arg("isovalue") = py::none(),
             py::arg("local") = py::none(), py::arg("minima") = false, py::arg("tree") = false,
             py::arg("width") = 720, py::arg("height") = 720, py::arg("zoom") = 0.0f,
             py::arg("zscale") = 1.0f, py::arg("view") = std::vector<double>{1, 0, 0},
             py::arg("plain") = false, py::arg("colour_tree") = false,
             "The picture the window would show, drawn off screen (no display needed): the contours at one "
             "isovalue, or with local=f one per leaf arc (leaves at minima with minima=True), lit as the "
             "window's 3D view lights them on its white background, each in its arc's colour (plain=True: "
             "grey); or with tree=True the contour tree pane (colour_tree=True: the arcs in their colours). "
             "The view starts as the window's: width x height pixels, the eye on +x (view: the direction "
             "from the volume's centre to the eye, grid axes x, y, z), zoom the 'Zoom' slider's -2..2, "
             "zscale the stretch of the first axis. Returns uint8 (height, width, 3) RGB, rows from the top.")
        .def("arc_of", OnBuilt(&ContourTree::ArcOfArgs), py::arg("index"),
             "The arc of the current tree whose region holds sample (x, y, z), as segmentation() gives it.")
        .def("segmentation", OnBuilt(&ContourTree::Segmentation),
             "int64 array of the volume's shape: each sample's arc in the current tree. Every sample gets "
             "the arc whose region holds it: a sample on an arc merged into another (at a node that became "
             "regular) goes with it; a sample on a zero-height arc or plateau goes with the node it was "
             "collapsed into, a pruned branch with the node it hung from; and what a node of the current "
             "tree holds (its own sample, its plateau, its pruned branches) goes to one arc at the node: the "
             "arc below it when it has exactly one arc below (maxima, split saddles), otherwise its first "
             "arc above (minima, join saddles). So np.bincount(labels)[arcs()['arc']] equals "
             "arcs()['samples'] + arcs()['node_samples'] on every tree, full or pruned; -1 only for a "
             "volume whose tree has no arc. Computed without holding the GIL.");

    // pybind11 skips a constructor on an instance that already holds its object, so a second
    // __init__ would return as if it had built the tree it was given. This one raises instead.
    static const std::string initDoc =
        treeClass.attr("__init__").attr("__doc__").cast<std::string>() +
        "\n\nCalling __init__ again on a built tree raises TypeError (the tree is not rebuilt).";
    const py::object builder = treeClass.attr("__init__");
    // Named otherwise, or pybind11 would take it for a constructor and skip it on a built tree;
    // its docstring is the constructor's, signature included.
    py::options noSignature;
    noSignature.disable_function_signatures();
    treeClass.attr("__init__") = py::cpp_function(
        // pybind11 recognises py::args and py::kwargs taken by value.
        // NOLINTNEXTLINE(performance-unnecessary-value-param)
        [builder](py::handle self, py::args args, py::kwargs kwargs) {
            if (IsBuilt(self)) throw py::type_error(kMsgBuiltTwice);
            builder(self, *args, **kwargs);
        },
        py::is_method(treeClass), initDoc.c_str());
}
