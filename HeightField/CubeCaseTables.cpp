// The numbering of cube edges and face segments that every case table refers to. The per-case
// tables themselves are generated at build time from the class triangulations and the cube's
// rotations (generator/CubeCaseGenerator.cpp) into CubeCaseTablesGenerated.cpp.
#include "CubeCaseTables.h"

const int edgeVertices[kSeedEdges][2] = {
    {0, 1}, {1, 3}, {3, 2}, {2, 0},  // round face x = 0
    {0, 4}, {1, 5}, {3, 7}, {2, 6},  // along x
    {4, 5}, {5, 7}, {7, 6}, {6, 4},  // round face x = 1
    {0, 3}, {1, 2},                  // diagonals of face x = 0
    {1, 7}, {3, 5},                  // z = 1
    {2, 7}, {3, 6},                  // y = 1
    {4, 2}, {0, 6},                  // z = 0
    {0, 5}, {1, 4},                  // y = 0
    {4, 7}, {5, 6},                  // x = 1
};

// Six segments per face in the order x = 0, z = 1, y = 1, y = 0, z = 0, x = 1; the face 5 - f
// lists the segments of face f in reverse, so a segment's number seen from the neighbour is 35 - e.
const int exitEdgeCubeEdges[kExitEdges][2] = {
    {0, 3},  {2, 3},  {1, 2},  {0, 1},  {0, 2},   {1, 3},   // x = 0
    {1, 5},  {1, 6},  {6, 9},  {5, 9},  {5, 6},   {1, 9},   // z = 1
    {2, 6},  {2, 7},  {7, 10}, {6, 10}, {6, 7},   {2, 10},  // y = 1
    {0, 8},  {4, 5},  {5, 8},  {4, 8},  {0, 4},   {0, 5},   // y = 0
    {3, 11}, {4, 7},  {4, 11}, {7, 11}, {3, 7},   {3, 4},   // z = 0
    {9, 11}, {8, 10}, {8, 9},  {9, 10}, {10, 11}, {8, 11},  // x = 1
};

const char* const caseName[kCubeClasses] = {"0",  "1",  "2",  "3",   "4",  "5",  "6",  "7",
                                            "8",  "9",  "10", "10M", "11", "12", "13", "7C",
                                            "6C", "5C", "4C", "3C",  "2C", "1C", "0C"};
