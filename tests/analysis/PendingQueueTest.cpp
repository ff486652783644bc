#include "analysis/PendingQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vornak::analysis;

namespace {

PendingQueue queueOf(const std::vector<std::string>& page, const std::vector<std::string>& older) {
    PendingQueue queue;
    PageLinks first(queue, "http://h/old");
    for (const std::string& url : older)
        first.add(url, 0);
    queue.putAtHead(std::move(first));
    PageLinks second(queue, "http://h/new");
    for (const std::string& url : page)
        second.add(url, 1);
    queue.putAtHead(std::move(second));
    return queue;
}

// Pictures and pages are kept apart inside; every way of taking an entry still sees one queue
// in one order: a page's links ahead of older ones, the first picture wherever it stands.
TEST(PendingQueue, TakesSeeOneQueueInOrder) {
    PendingQueue queue = queueOf({"http://h/a.htm", "http://h/b.jpg", "http://h/c.htm"},
                                 {"http://h/d.gif", "http://h/e.htm"});
    EXPECT_EQ(queue.urls(),
              (std::vector<std::string>{"http://h/a.htm", "http://h/b.jpg", "http://h/c.htm",
                                        "http://h/d.gif", "http://h/e.htm"}));
    ASSERT_TRUE(queue.hasMedia());
    EXPECT_EQ(queue.takeFirstMedia(), (PendingEntry{"http://h/b.jpg", 1, "http://h/new"}));
    EXPECT_EQ(queue.takeFront(), (PendingEntry{"http://h/a.htm", 1, "http://h/new"}));
    EXPECT_EQ(queue.takeBack(), (PendingEntry{"http://h/e.htm", 0, "http://h/old"}));
    EXPECT_EQ(queue.takeBack().url, "http://h/d.gif");
    EXPECT_FALSE(queue.hasMedia());
    queue.putAtHead("http://h/f.htm", 2, "http://h/f");
    EXPECT_EQ(queue.urls(), (std::vector<std::string>{"http://h/f.htm", "http://h/c.htm"}));
    EXPECT_EQ(queue.takeFront().url, "http://h/f.htm");
    EXPECT_EQ(queue.takeFront().url, "http://h/c.htm");
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.urlBytes(), 0u);
}

TEST(PendingQueue, BoundCountsEntriesAndUrlCharacters) {
    PendingQueue byCount(PendingBound{2, 1000});
    PageLinks links(byCount, "http://h");
    EXPECT_TRUE(links.add("http://h/1", 0));
    EXPECT_TRUE(links.add("http://h/2", 0));
    EXPECT_FALSE(links.add("http://h/3", 0));
    EXPECT_EQ(byCount.putAtHead(std::move(links)), 1u);
    EXPECT_EQ(byCount.size(), 2u);

    PendingQueue byBytes(PendingBound{100, 25});
    EXPECT_EQ(byBytes.putAtHead("http://h/long-name", 0, "http://h"), 0u); // 18 characters
    EXPECT_EQ(byBytes.putAtHead("http://h/too-long", 0, "http://h"), 1u);
    EXPECT_EQ(byBytes.putAtHead("http://h/x", 0, "http://h"), 1u);
    EXPECT_EQ(byBytes.putAtHead("http://", 0, "http://h"), 0u); // 7 more: 25 in all
    EXPECT_EQ(byBytes.size(), 2u);
    byBytes.takeFront();
    EXPECT_EQ(byBytes.urlBytes(), 18u); // room again once taken
}

// Two pages' links gathered side by side, each against the queue as it stood when its page
// began: the one put at the head second finds the room taken, and the bound still holds.
TEST(PendingQueue, TheBoundHoldsForLinksGatheredBeforeTheQueueFilled) {
    PendingQueue byCount(PendingBound{3, 1000});
    PageLinks first(byCount, "http://h/1");
    PageLinks second(byCount, "http://h/2");
    for (const char* url : {"http://h/a", "http://h/b"}) {
        EXPECT_TRUE(first.add(url, 0));
        EXPECT_TRUE(second.add(url, 0));
    }
    EXPECT_EQ(byCount.putAtHead(std::move(first)), 0u);
    EXPECT_EQ(byCount.putAtHead(std::move(second)), 1u);
    EXPECT_EQ(byCount.size(), 3u);

    PendingQueue byBytes(PendingBound{100, 25});
    PageLinks early(byBytes, "http://h/1");
    PageLinks late(byBytes, "http://h/2");
    EXPECT_TRUE(early.add("http://h/0123456789", 0)); // 19 characters
    EXPECT_TRUE(late.add("http://h/9876543210", 0));
    EXPECT_EQ(byBytes.putAtHead(std::move(early)), 0u);
    EXPECT_EQ(byBytes.putAtHead(std::move(late)), 1u);
    EXPECT_EQ(byBytes.urlBytes(), 19u);
}

} // namespace
