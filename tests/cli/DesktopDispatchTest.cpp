// Which way the program starts: without a command it opens its windows, and tells the user when
// there is no display instead of aborting; `crawl` never needs a display.
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    QString err;
};

// Runs the program (`program`, the built one by default) with no display of any kind and its
// settings file in `dir`; bounded.
Outcome runWithoutDisplay(const QStringList& args, const QTemporaryDir& dir,
                          const QString& program = VORNAK_BINARY) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("VORNAK_REGISTRY", dir.filePath("settings.reg"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, args);
    Outcome run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "vornak did not end";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(DesktopDispatch, WithoutADisplayOnlyTheDesktopProgramRefusesAndSaysWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const Outcome desktop = runWithoutDisplay({}, dir);
#ifdef VORNAK_DESKTOP
    EXPECT_EQ(desktop.status, 1);
    EXPECT_TRUE(desktop.err.contains("no display")) << desktop.err.toStdString();
#else
    EXPECT_EQ(desktop.status, 2);
#endif
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.reg"))) << "nothing started, nothing saved";

    EXPECT_EQ(runWithoutDisplay({"crawl", "--help"}, dir).status, 0);
    const Outcome usage = runWithoutDisplay({"crawl"}, dir);
    EXPECT_EQ(usage.status, 2) << usage.err.toStdString();

    // The windows are a program beside this one; a copy of vornak alone says they are missing.
    const QString lone = dir.filePath("vornak");
    ASSERT_TRUE(QFile::copy(VORNAK_BINARY, lone));
    const Outcome alone = runWithoutDisplay({}, dir, lone);
    EXPECT_EQ(alone.status, 2);
    EXPECT_TRUE(alone.err.contains("vornak-desktop is not beside this program"))
        << alone.err.toStdString();
}
