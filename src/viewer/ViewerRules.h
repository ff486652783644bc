#pragma once
// The image viewer's rules that need no window: which files it shows, how a tree entry's path
// is formed, how a picture is fitted into the display area, and the listing of one directory.

#include <QSize>
#include <QString>
#include <QStringList>

namespace vornak::viewer {

// By the upper-cased extension: ".JPEG", ".JPG", ".GIF" are pictures; ".AVI", ".MPG", ".MPEG"
// are movies. Nothing else is ever listed.
bool isPictureName(const QString& name);
bool isMovieName(const QString& name);
inline bool isMediaName(const QString& name) {
    return isPictureName(name) || isMovieName(name);
}

// The path of a tree entry from the texts of the root down to the entry: each name follows the
// one above it after a "/", unless that one already ends in "/".
QString entryPath(const QStringList& textsFromRoot);

// How a picture of `picture` size is shown in a display area of `area` size. With fitting on,
// a picture wider than the area less 10 (or taller, when neither side is 0) is shrunk to fit,
// keeping its proportions (the 10 pixels leave room for its offset of 5 from the edges);
// otherwise it is shown at its natural size.
struct PictureFit {
    bool stretched = false; // scaled to `size`; false: natural size
    QSize size;
};
PictureFit fitPicture(QSize area, QSize picture, bool fitToScreen);

// One directory's entries: its subdirectories, then its media files, each sorted without
// regard to case. Hidden entries count; "." and ".." do not. A directory that cannot be read
// lists empty. Safe to call on any thread.
struct DirectoryListing {
    QStringList folders;
    QStringList files;
};
DirectoryListing listMediaDirectory(const QString& path);

} // namespace vornak::viewer
