#include "widgets/ChooseDir.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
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

TChooseDir::TChooseDir(QWidget* owner, QLineEdit* target) : QDialog(owner), m_target(target) {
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

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(OK);
    buttonRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(dirList, 1);
    layout->addLayout(buttonRow);

    resize(401, 410);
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
    dirList->scrollTo(index);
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
