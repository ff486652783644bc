#include "widgets/ChooseDir.h"

#include "widgets/DialogFrame.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace vornak::widgets {

namespace {

// `path` itself when it is a directory, else the closest directory above it, else home.
QString nearestExistingDir(const QString& path) {
    if (path.trimmed().isEmpty()) return QDir::homePath();
    QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    while (!info.isDir()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath()) return QDir::homePath();
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

} // namespace

TChooseDir::TChooseDir(QWidget* owner, QLineEdit* target)
    : QDialog(owner, dialogWindowFlags()), m_target(target) {
    setWindowTitle(QStringLiteral("ChooseDir"));
    setWindowModality(Qt::WindowModal);

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QStringLiteral("/"));

    dirList = new QTreeView(this);
    dirList->setObjectName(QStringLiteral("dirList"));
    dirList->setModel(m_model);
    dirList->setHeaderHidden(true);
    for (int column = 1; column < m_model->columnCount(); ++column)
        dirList->hideColumn(column);
    dirList->setMinimumSize(313, 321);

    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setDefault(true);
    OK->setMinimumSize(113, 33);
    connect(OK, &QPushButton::clicked, this, &TChooseDir::OKClick);
    // A double click or Enter on a folder only opens it; OK is the one way to choose.
    connect(dirList, &QTreeView::activated, dirList, &QTreeView::expand);
    // The model reads and sorts each folder in the background: rows arrive above the current
    // folder after it was scrolled to and push it out of view. Until the user takes over, it
    // is brought back once the rows have settled.
    m_revealTimer = new QTimer(this);
    m_revealTimer->setSingleShot(true);
    m_revealTimer->setInterval(0);
    connect(m_revealTimer, &QTimer::timeout, this, &TChooseDir::revealCurrent);
    connect(m_model, &QFileSystemModel::directoryLoaded, this, &TChooseDir::scheduleReveal);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TChooseDir::scheduleReveal);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &TChooseDir::scheduleReveal);
    dirList->installEventFilter(this);
    dirList->viewport()->installEventFilter(this);
    dirList->verticalScrollBar()->installEventFilter(this);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(OK);
    buttonRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(dirList, 1);
    layout->addLayout(buttonRow);

    fixDialogSize(*this, {401, 410});
    if (m_target) setCurrentDirectory(m_target->text());
}

QString TChooseDir::currentDirectory() const {
    const QModelIndex index = dirList->currentIndex();
    return index.isValid() ? m_model->filePath(index) : QString();
}

void TChooseDir::setCurrentDirectory(const QString& path) {
    const QModelIndex index = m_model->index(nearestExistingDir(path));
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        dirList->expand(up);
    dirList->setCurrentIndex(index);
    m_revealing = true;
    revealCurrent();
}

void TChooseDir::scheduleReveal() {
    if (m_revealing) m_revealTimer->start();
}

void TChooseDir::revealCurrent() {
    if (!m_revealing) return;
    const QModelIndex index = dirList->currentIndex();
    if (!index.isValid()) return;
    dirList->expand(index); // opened, as the user sees a folder he reached by hand
    dirList->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// A click, a key, the wheel or the scroll bar: the user moves in the tree himself now.
bool TChooseDir::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        m_revealing = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TChooseDir::showEvent(QShowEvent* event) {
    // The box may have been edited since the last showing.
    if (m_target) setCurrentDirectory(m_target->text());
    QDialog::showEvent(event);
}

void TChooseDir::OKClick() {
    const QString directory = currentDirectory();
    if (m_target && !directory.isEmpty()) m_target->setText(QDir::toNativeSeparators(directory));
    emit chosen(directory);
    accept();
}

} // namespace vornak::widgets
