"""quorlex-batch segment: the label volume, read back here by a parser of each format's own
layout, equals segmentation() of the same volume and pruning."""
import gzip
import os
import struct
import subprocess

import numpy as np
import pytest
import quorlex

SPACING = (0.5, 2.0, 3.0)  # x, y, z


def volume():
    x, y, z = np.indices((6, 7, 8))
    rng = np.random.default_rng(3)
    return (np.sin(x / 1.5) * np.cos(y / 2.0) + 0.3 * np.sin(z) + 0.01 * rng.random((6, 7, 8))).astype(np.float32)


def nifti_header(shape, datatype, bitpix, spacing):
    header = bytearray(348)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 3, shape[2], shape[1], shape[0], 1, 1, 1, 1)
    struct.pack_into("<hh", header, 70, datatype, bitpix)
    struct.pack_into("<8f", header, 76, 1, spacing[2], spacing[1], spacing[0], 1, 1, 1, 1)
    struct.pack_into("<ff", header, 108, 352, 1)
    header[344:348] = b"n+1\0"
    return bytes(header) + b"\0\0\0\0"


def write_input(path, v):
    """The volume in the format of its name, z fastest in the file."""
    data = v.astype("<f4").tobytes()
    if path.endswith(".nii"):
        blob = nifti_header(v.shape, 16, 32, SPACING) + data
    elif path.endswith(".nrrd"):
        blob = ("NRRD0004\ntype: float\ndimension: 3\nsizes: %d %d %d\nspacings: %g %g %g\nendian: little\n"
                "encoding: raw\n\n" % (v.shape[2], v.shape[1], v.shape[0], SPACING[2], SPACING[1], SPACING[0])).encode() + data
    elif path.endswith(".mha"):
        blob = ("ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementSpacing = %g %g %g\n"
                "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n" % (v.shape[2], v.shape[1], v.shape[0],
                                                                        SPACING[2], SPACING[1], SPACING[0])).encode() + data
    else:  # a text volume: X Y Z, then the samples, x slowest
        blob = ("%d %d %d\n" % v.shape + " ".join("%.9g" % f for f in v.ravel())).encode()
    with open(path, "wb") as f:
        f.write(blob)


def read_labels(path, shape):
    """Labels (x, y, z) and the spacing (x, y, z) a file gives, parsed from its bytes."""
    blob = open(path, "rb").read()
    if path.endswith(".gz"):
        blob = gzip.decompress(blob)
    if path.endswith(".nii") or path.endswith(".nii.gz"):
        dim = struct.unpack_from("<8h", blob, 40)
        datatype, = struct.unpack_from("<h", blob, 70)
        pixdim = struct.unpack_from("<8f", blob, 76)
        offset, = struct.unpack_from("<f", blob, 108)
        assert datatype == 8 and dim[:4] == (3, shape[2], shape[1], shape[0])
        spacing = (pixdim[3], pixdim[2], pixdim[1])
        data = blob[int(offset):]
    elif path.endswith(".nrrd") or path.endswith(".mha"):
        marker = b"\n\n" if path.endswith(".nrrd") else b"ElementDataFile = LOCAL\n"
        end = blob.index(marker) + len(marker)
        lines = dict(line.split(":" if path.endswith(".nrrd") else " = ", 1) for line in
                     blob[:end].decode().splitlines()[1:] if line and not line.startswith("#"))
        lines = {k.strip(): v.strip() for k, v in lines.items()}
        sizes = lines["sizes"] if "sizes" in lines else lines["DimSize"]
        assert [int(s) for s in sizes.split()] == [shape[2], shape[1], shape[0]]
        assert lines.get("type", lines.get("ElementType")) in ("int32", "MET_INT")
        s = [float(f) for f in lines.get("spacings", lines.get("ElementSpacing")).split()]
        spacing = (s[2], s[1], s[0])
        data = blob[end:]
    else:
        spacing = None
        data = blob
    assert len(data) == 4 * np.prod(shape)
    return np.frombuffer(data, dtype="<i4").reshape(shape), spacing


@pytest.mark.parametrize("name,out", [("in.nii", "labels.nii"), ("in.nii", "labels.nii.gz"),
                                      ("in.nrrd", "labels.nrrd"), ("in.mha", "labels.mha"),
                                      ("in.txt", "labels.raw")])
def test_label_volume_reads_back_as_segmentation(tmp_path, name, out):
    v = volume()
    write_input(str(tmp_path / name), v)
    batch = os.environ["QUORLEX_BATCH"]
    run = subprocess.run([batch, "segment", "--measure", "volume", "--size", "4", "--out", str(tmp_path / out),
                          str(tmp_path / name)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    fields = run.stdout.splitlines()[1].split("\t")
    assert fields[2:6] == ["int32", "6", "7", "8"] and fields[-1] == "4"

    tree = quorlex.ContourTree(v, spacing=None if name == "in.txt" else SPACING).prune("volume", size=4)
    labels, spacing = read_labels(str(tmp_path / out), v.shape)
    assert np.array_equal(labels, tree.segmentation())
    assert len(np.unique(labels)) == 4
    if spacing is not None:
        assert np.allclose(spacing, SPACING)


def test_a_name_of_another_format_is_refused_and_nothing_written(tmp_path):
    write_input(str(tmp_path / "in.nrrd"), volume())
    run = subprocess.run([os.environ["QUORLEX_BATCH"], "segment", "--out", str(tmp_path / "labels.nii"),
                          str(tmp_path / "in.nrrd")], capture_output=True, text=True)
    assert run.returncode == 2
    assert "the labels are written in the input's format (NRRD): give --out a .nrrd name" in run.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.nrrd"]
    run = subprocess.run([os.environ["QUORLEX_BATCH"], "segment", "--out", "/dev/full", str(tmp_path / "in.nrrd")],
                         capture_output=True, text=True)
    assert run.returncode == 2  # /dev/full has no .nrrd name either
    run = subprocess.run([os.environ["QUORLEX_BATCH"], "segment", "--out", str(tmp_path / "no" / "l.nrrd"),
                          str(tmp_path / "in.nrrd")], capture_output=True, text=True)
    assert run.returncode == 1 and "cannot write" in run.stderr and run.stdout == ""
