// Shared main for the window tests: widgets need a QApplication. The tests run with the
// offscreen platform unless told otherwise, so no display is needed (CTest also lists the
// tests by running the program, without its test environment).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
