// SPDX-FileCopyrightText: 2026 The to10 authors
// SPDX-License-Identifier: MIT
// The test program's entry: gtest's options, then the target's facts.

#include "harness.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!harness::configure(argc, argv, error)) {
        std::cerr << "to10_test: " << error << '\n';
        return 2;
    }
    return RUN_ALL_TESTS();
}
