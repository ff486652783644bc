// Shared main for the window tests: widgets need a QApplication. The tests run with the
// offscreen platform (set by CTest), so no display is needed.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
