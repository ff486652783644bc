/*
 * Builds a window-modal dialog with one checkable row per journal run, all checked at first, and
 * three buttons. The list rows are appended in the order of m_runs and are never sorted or
 * removed, so row i always belongs to m_runs[i]; checkedUrls and checkedIds rely on that to map a
 * checked row back to its run. Resume closes with accept() and then emits resumeChosen, Forget
 * closes with reject() and then emits forgetChosen, and Not now only rejects. A signal goes out
 * only when at least one row is checked.
 */
#include "ui/shell/ResumeOffer.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornak::shell {

ResumeOffer::ResumeOffer(std::vector<collection::JournalRun> runs, QWidget* parent)
    : QDialog(parent), m_runs(std::move(runs)) {
    setObjectName(QStringLiteral("resumeOffer"));
    setWindowTitle(tr("Crawls cut short"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);

    auto* text = new QLabel(tr("These crawls did not reach their end. Resume them where they "
                               "stopped?"),
                            this);
    text->setWordWrap(true);
    crawlList = new QListWidget(this);
    crawlList->setObjectName(QStringLiteral("crawlList"));
    for (const collection::JournalRun& run : m_runs) {
        // updatedAt is taken as seconds since the epoch and shown in local time to the minute,
        // after the start URL, so two runs of the same URL can be told apart.
        const QString when = QDateTime::fromSecsSinceEpoch(run.updatedAt)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        auto* item = new QListWidgetItem(QString::fromStdString(run.startUrl) +
                                             QStringLiteral("  (") + when + QStringLiteral(")"),
                                         crawlList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    btnResume = new QPushButton(tr("&Resume"), this);
    btnResume->setObjectName(QStringLiteral("btnResume"));
    btnResume->setDefault(true);
    btnNotNow = new QPushButton(tr("&Not now"), this);
    btnNotNow->setObjectName(QStringLiteral("btnNotNow"));
    btnForget = new QPushButton(tr("F&orget"), this);
    btnForget->setObjectName(QStringLiteral("btnForget"));
    btnForget->setToolTip(tr("Keep nothing of the checked crawls: they cannot be resumed"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnResume);
    buttons->addWidget(btnNotNow);
    buttons->addWidget(btnForget);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(crawlList, 1);
    layout->addLayout(buttons);

    connect(btnResume, &QPushButton::clicked, this, [this] {
        // The checked rows are read before accept() closes the dialog, and the signal is emitted
        // after it, so receivers act once the offer has left the screen. With no row checked,
        // Resume acts like Not now.
        const std::vector<std::string> urls = checkedUrls();
        accept();
        if (!urls.empty()) emit resumeChosen(urls);
    });
    connect(btnNotNow, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnForget, &QPushButton::clicked, this, [this] {
        const std::vector<std::int64_t> ids = checkedIds();
        reject();
        if (!ids.empty()) emit forgetChosen(ids);
    });
}

// Rows are walked top to bottom, so the URLs come out in the list's order. With nothing checked
// the result is empty.
std::vector<std::string> ResumeOffer::checkedUrls() const {
    std::vector<std::string> urls;
    for (int row = 0; row < crawlList->count(); ++row)
        if (crawlList->item(row)->checkState() == Qt::Checked)
            urls.push_back(m_runs[static_cast<std::size_t>(row)].startUrl);
    return urls;
}

// Same walk as checkedUrls, giving each checked run's journal id instead of its URL.
std::vector<std::int64_t> ResumeOffer::checkedIds() const {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < crawlList->count(); ++row)
        if (crawlList->item(row)->checkState() == Qt::Checked)
            ids.push_back(m_runs[static_cast<std::size_t>(row)].id);
    return ids;
}

} // namespace vornak::shell
