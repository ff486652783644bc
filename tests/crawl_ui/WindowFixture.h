#pragma once
// A crawl window test's surroundings: an application context of its own (settings key in a
// temporary directory), incoming and transfer directories, and helpers to answer the
// window-modal boxes a window opens. The window's controls are found by their names
// (ui/ChildByName.h).

#include "ui/crawl/WebsiteWindow.h"

#include "EventWait.h"
#include "ui/ChildByName.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

namespace vornak::test {

class WindowFixture : public ::testing::Test {
  protected:
    WindowFixture()
        : context(dir.filePath("settings.reg").toStdString(), dir.path().toStdString()) {
        incoming = dir.filePath("in").toStdString();
        xfer = dir.filePath("keep").toStdString();
        context.settings.Incoming = incoming;
        context.settings.Transfer = xfer;
        context.settings.UseSaveDir = false; // the boxes above are where the files go
        context.settings.SaveDir = dir.filePath("save").toStdString();
    }

    std::unique_ptr<crawl::ui::TfrmWebsite> openWindow(widgets::CrawlWindowRequest request = {}) {
        auto window = std::make_unique<crawl::ui::TfrmWebsite>(context, nullptr, request);
        window->show();
        return window;
    }

    // The open message box of `window` with this text, or null.
    static QMessageBox* box(QWidget* window, const QString& text) {
        for (QMessageBox* found : window->findChildren<QMessageBox*>())
            if (found->isVisible() && found->text() == text) return found;
        return nullptr;
    }
    // The boxes the window shows (closed ones wait for their deferred deletion).
    static int openBoxes(QWidget* window) {
        int count = 0;
        for (QMessageBox* found : window->findChildren<QMessageBox*>())
            count += found->isVisible() ? 1 : 0;
        return count;
    }
    // Waits for the box and presses `button` on it.
    static bool answer(QWidget* window, const QString& text, QMessageBox::StandardButton button) {
        QMessageBox* found = nullptr;
        if (!waitUntil([&] { return (found = box(window, text)) != nullptr; })) return false;
        found->button(button)->click();
        return true;
    }

    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    QTemporaryDir dir;
    shell::AppContext context;
    std::string incoming;
    std::string xfer;
};

} // namespace vornak::test
