#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests that need an event loop make their own application object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
