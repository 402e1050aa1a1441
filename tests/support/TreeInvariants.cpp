#include "TreeInvariants.h"

#include <gtest/gtest.h>

#include "HeightField.h"

bool ExpectTreeInvariants(const HeightField& field) {
    try {
        field.Validate();
    } catch (const TreeInvariantError& broken) {
        ADD_FAILURE() << broken.what();
        return false;
    }
    return true;
}
