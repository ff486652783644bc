/*
 * Hands saved files to a possibly shared writer thread, tagged with this Recorder's address, so
 * that takeErrors returns only the failures of this Recorder's own files.
 */
#include "collection/Recorder.h"

#include "collection/Writer.h"

#include <utility>

namespace vornak::collection {

Recorder::Recorder(std::string databasePath)
    : m_writer(std::make_shared<Writer>(std::move(databasePath))) {}

Recorder::Recorder(std::shared_ptr<Writer> writer) : m_writer(std::move(writer)) {}

Recorder::~Recorder() {
    m_writer->flush();
    // Drops this Recorder's errors, which the writer keeps by owner address until taken, so they
    // don't outlive it.
    m_writer->takeErrors(this); // nobody asks for them any more
}

void Recorder::record(SavedFile file) {
    m_writer->record(this, std::move(file));
}

void Recorder::flush() {
    m_writer->flush();
}

std::vector<std::string> Recorder::takeErrors() {
    return m_writer->takeErrors(this);
}

} // namespace vornak::collection
