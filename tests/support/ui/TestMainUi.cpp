// Shared main for the window tests: widgets need a QApplication. The tests run with the
// offscreen platform unless told otherwise, so no display is needed (CTest also lists the
// tests by running the program, without its test environment).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does: movies through Qt's own FFmpeg back end, which needs no system
    // plugins (the back end is chosen once, by the first media object).
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
