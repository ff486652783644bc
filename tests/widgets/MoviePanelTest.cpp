// The movie panel inside the main window's area: it must not make the child window that holds it
// (or any other) a native window, whose stacking the area could then no longer keep.
#include "widgets/MoviePanel.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using vornak::widgets::MoviePanel;

TEST(MoviePanel, ShowingItInAChildWindowKeepsEveryChildWindowInTheArea) {
    QMdiArea area;
    area.resize(600, 400);
    auto* holder = new QWidget;
    auto* panel = new MoviePanel(holder);
    (new QVBoxLayout(holder))->addWidget(panel);
    QMdiSubWindow* movieWindow = area.addSubWindow(holder);
    QMdiSubWindow* other = area.addSubWindow(new QWidget);
    area.show();
    movieWindow->show();
    other->show();
    panel->player(); // as Play makes it

    for (QWidget* widget : area.findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->testAttribute(Qt::WA_NativeWindow))
            << widget->metaObject()->className();
        EXPECT_EQ(widget->internalWinId(), 0u) << widget->metaObject()->className();
    }
}
