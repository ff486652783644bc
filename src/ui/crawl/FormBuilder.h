#pragma once
// Making a control in one call: created on its owner, named (the tests find controls by their
// object names, as a user finds them by what they do), hinted (tool tip and status tip alike)
// and placed in its row or grid cell. Controls made in reading order keep that order for Tab.

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QSplitter>
#include <QString>
#include <QWidget>

#include <utility>

namespace vornak::crawl::ui {

// Where a control goes: the end of a row or a splitter, or a cell of a grid (spanning `columns`).
struct Place {
    Place(QBoxLayout* inRow) : row(inRow) {}               // NOLINT: a row is a place
    Place(QSplitter* inSplitter) : splitter(inSplitter) {} // NOLINT: so is a splitter's pane
    Place(QGridLayout* inGrid, int atLine, int atColumn, int spanning = 1)
        : grid(inGrid), line(atLine), column(atColumn), columns(spanning) {}

    void put(QWidget* control) const {
        if (row)
            row->addWidget(control);
        else if (splitter)
            splitter->addWidget(control);
        else
            grid->addWidget(control, line, column, 1, columns);
    }

    QBoxLayout* row = nullptr;
    QSplitter* splitter = nullptr;
    QGridLayout* grid = nullptr;
    int line = 0;
    int column = 0;
    int columns = 1;
};

class FormBuilder {
  public:
    explicit FormBuilder(QWidget* owner) : m_owner(owner) {}

    // A T made from `args` and the owner, named `name`, with `hint` (none when empty), at `place`.
    template <typename T, typename... Args>
    T* add(Place place, const char* name, const QString& hint, Args&&... args) const {
        auto* control = new T(std::forward<Args>(args)..., m_owner);
        control->setObjectName(QLatin1String(name));
        if (!hint.isEmpty()) {
            control->setToolTip(hint);
            control->setStatusTip(hint);
        }
        place.put(control);
        return control;
    }

    // A caption at `place`; its Alt key moves to `buddy`.
    QLabel* label(Place place, const QString& caption, QWidget* buddy = nullptr) const {
        auto* label = new QLabel(caption, m_owner);
        if (buddy) label->setBuddy(buddy);
        place.put(label);
        return label;
    }

    // A caption at `captionPlace` whose Alt key moves to the control made as add() makes it.
    template <typename T, typename... Args>
    T* addCaptioned(Place captionPlace, const QString& caption, Place place, const char* name,
                    const QString& hint, Args&&... args) const {
        QLabel* label = this->label(captionPlace, caption);
        T* control = add<T>(place, name, hint, std::forward<Args>(args)...);
        label->setBuddy(control);
        return control;
    }

  private:
    QWidget* m_owner;
};

} // namespace vornak::crawl::ui
