/*
 * Holds the viewer's rules that need no window: which names count as pictures or movies by their
 * extension, how a tree entry's texts join into a path, how a picture is shrunk to fit the display
 * area, and how a directory is read into sorted folder and media-file names. The window calls
 * listMediaDirectory on a worker thread and the rest on the GUI thread.
 */
#include "viewer/ViewerRules.h"

#include <QDir>

#include <algorithm>

namespace vornak::viewer {

namespace {

// The dot counts only after the last slash: "x.jpg" gives ".JPG", "a.b/c" gives nothing.
QString upperExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (dot < 0 || dot < slash) return {};
    return name.mid(dot).toUpper();
}

// Names that differ only in case keep their order from the listing.
void sortIgnoringCase(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

bool isPictureName(const QString& name) {
    const QString ext = upperExtension(name);
    return ext == QLatin1String(".JPEG") || ext == QLatin1String(".JPG") ||
           ext == QLatin1String(".GIF");
}

bool isMovieName(const QString& name) {
    const QString ext = upperExtension(name);
    return ext == QLatin1String(".AVI") || ext == QLatin1String(".MPG") ||
           ext == QLatin1String(".MPEG");
}

QString entryPath(const QStringList& textsFromRoot) {
    QString path;
    for (const QString& text : textsFromRoot) {
        // No doubled slash: root "/" then "a" gives "/a".
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        path += text;
    }
    return path;
}

PictureFit fitPicture(QSize area, QSize picture, bool fitToScreen) {
    const int W = area.width();
    const int H = area.height();
    const int w = picture.width();
    const int h = picture.height();
    // Ten pixels of the area stay free; the smaller ratio keeps both sides inside with the aspect
    // kept, e.g. area 410x310, picture 800x600: both ratios 0.5, giving 400x300.
    const bool tooBig = W - 10 < w || H - 10 < h;
    // A picture without pixels, or an area too small to hold anything, is left as it is.
    if (!fitToScreen || !tooBig || w <= 0 || h <= 0 || W <= 10 || H <= 10) return {false, picture};
    const float a = static_cast<float>(H - 10) / static_cast<float>(h);
    const float b = static_cast<float>(W - 10) / static_cast<float>(w);
    const float scale = a < b ? a : b;
    return {true, QSize(static_cast<int>(static_cast<float>(w) * scale),
                        static_cast<int>(static_cast<float>(h) * scale))};
}

DirectoryListing listMediaDirectory(const QString& path) {
    DirectoryListing listing;
    const QDir dir(path);
    // A missing directory gives an empty listing, so the folder shows no entries.
    if (!dir.exists()) return listing;
    listing.folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                    QDir::NoSort);
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // All folders are kept, hidden ones too; files only when isMediaName accepts them.
    for (const QString& name : files)
        if (isMediaName(name)) listing.files << name;
    sortIgnoringCase(listing.folders);
    sortIgnoringCase(listing.files);
    return listing;
}

} // namespace vornak::viewer
