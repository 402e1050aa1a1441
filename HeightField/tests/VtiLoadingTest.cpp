// VTK image data without VTK in the build: one line says why, instead of the file being read as
// a text volume.
#include <gtest/gtest.h>

#include "HeightField.h"
#include "TestVolumes.h"

TEST(VtiLoading, RefusedWithTheReasonWhenTheBuildHasNoVtk) {
#ifdef QUORLEX_HAS_VTK
    GTEST_SKIP() << "this build reads .vti through VTK (vti_tests checks it)";
#endif
    const std::string dir = MakeTempDirectory("/tmp/quorlex-vti-XXXXXX");
    const std::string path = WriteBytesFile(
        dir, "image.vti",
        "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\"><ImageData WholeExtent=\"0 1 0 1 0 1\">"
        "</ImageData></VTKFile>\n");
    std::string output;
    EXPECT_EQ(ConstructHeightField({"quorlex", path}, &output), nullptr);
    EXPECT_NE(output.find("VTK image data " + path +
                          " cannot be read: the .vti reader is not in this build (it needs Debian's "
                          "libvtk9-dev when built).\n"),
              std::string::npos)
        << output;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}
