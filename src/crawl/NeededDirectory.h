#pragma once
// A directory an operation needs (a crawl's incoming and transfer directories, the transfer
// directory of a move): looked at first, made at once when the AutoCreate setting says so,
// else only after the user said yes. The caller asks the question its own way; the rule and
// the making are here, the same for the engine and the windows.

#include <string>

namespace vornak::crawl {

enum class DirectoryStep {
    Ready,  // no directory named, or it is there
    Create, // missing, and made without asking
    Ask,    // missing: ask the user whether to make it
};

DirectoryStep NeededDirectoryStep(const std::string& dir, bool autoCreate);

// Makes `dir` with every missing parent. Empty when the directory is there afterwards;
// otherwise the error line to show ("Can't create directory DIR:  reason").
std::string MakeDirectory(const std::string& dir);

} // namespace vornak::crawl
