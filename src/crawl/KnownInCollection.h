#pragma once
// The collection as image intake reads it: what is known of a picture's address, of the
// contents that arrived for it, and of the file at a path.

#include "analysis/ImageIntake.h"
#include "collection/Collection.h"

namespace vornak::crawl {

class KnownInCollection : public analysis::KnownPictures {
  public:
    explicit KnownInCollection(const collection::Collection* collection)
        : m_collection(collection) {}

    // The collection is there to ask.
    bool available() const { return m_collection && m_collection->isOpen(); }

    // The newest of what happened to it: saved, or deleted by the user.
    std::optional<analysis::KnownPicture> byUrl(const std::string& url) const override;
    std::optional<analysis::KnownPicture>
    byContent(const analysis::ReceiveStream& body) const override;
    std::optional<analysis::KnownPicture> byPath(const std::string& path) const override;

    // A file's path as the collection keeps it: absolute and normal, as the user finds the file
    // later from any directory.
    static std::string recordedPath(const std::string& path);

    // The SHA-256 of a body, read from its file or from memory.
    static std::string contentSum(const analysis::ReceiveStream& body);
    // The sum byContent() read last, when it read `body` as it is now (the picture about to be
    // saved); else empty.
    std::string sumAskedFor(const analysis::ReceiveStream& body) const;

  private:
    // The contents byContent() read last: which body, at what size, and their sum.
    struct AskedContent {
        const analysis::ReceiveStream* body = nullptr;
        std::string url;
        std::int64_t size = -1;
        std::string sum;
    };

    const collection::Collection* m_collection;
    mutable AskedContent m_asked;
};

} // namespace vornak::crawl
