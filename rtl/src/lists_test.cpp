/*
 * Tests of the list classes, each built small, changed and read back by index, key or path. Two
 * questions run through them: where an item lands, and who must delete it. A shared counter of
 * living Counted objects answers the second for the plain collection, whose items go when it
 * leaves scope unless they were taken out first. The sorted containers are fed out of order and
 * then checked for order, refused duplicates and the index a search reports. String lists,
 * fixed-size records and a tree of named nodes follow with their own lookups.
 */
#include "zelrtl2/lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"

namespace {

// Counts destructions so ownership can be seen.
struct Counted {
  // One count for the whole program. The exact numbers checked below hold because it is zero when
  // the first test starts.
  static int alive;
  int key;
  explicit Counted(int k) : key(k) { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

// Six objects are made in this test: one is freed by index, one is taken out by remove, and four
// are left for the collection's destructor.
TEST(TCNSCollection, OwnsItemsUnlessRemoved) {
  Counted* kept = nullptr;
  {
    TCNSCollectionOf<Counted> c(2, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.insert(new Counted(i)), i);
    EXPECT_EQ(Counted::alive, 5);
    // free destroys the item with key 0 and closes the gap, so index 0 now holds key 1 and the
    // remove below returns that one alive.
    EXPECT_TRUE(c.free(0));
    EXPECT_EQ(Counted::alive, 4);
    kept = static_cast<Counted*>(c.remove(0));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->key, 1);
    // The items were 2, 3, 4 at this point, so the list becomes 9, 2, 3, 4.
    EXPECT_TRUE(c.atInsert(0, new Counted(9)));
    EXPECT_EQ(c.at(0)->key, 9);
    EXPECT_EQ(c.at(99), nullptr);
    EXPECT_EQ(c.at(-1), nullptr);
    EXPECT_FALSE(c.free(99));
    // A refused insert must not take ownership, because kept is deleted by hand at the end of the
    // test.
    EXPECT_FALSE(c.atInsert(99, kept));
    // The comparison gets the items themselves, and b minus a puts larger keys first: 9, 4, 3, 2.
    c.sort([](const void* a, const void* b) {
      return static_cast<const Counted*>(b)->key - static_cast<const Counted*>(a)->key;
    });
    EXPECT_EQ(c.at(0)->key, 9);
    EXPECT_EQ(c.at(3)->key, 2);
  }
  EXPECT_EQ(Counted::alive, 1);  // only the removed one is left
  delete kept;
}

// getItem is how generic code reaches the items: a subclass's own answer is
// what the base hands out.
TEST(TCNSCollection, GetItemIsTheSubclasssOwn) {
  struct Reversed : TCNSCollectionOf<Counted> {
    // The call to at names the base class, so it reads the stored order directly. With three
    // items, index 0 maps to 3 - 1 - 0 = 2, the last one inserted.
    void* getItem(int index) const override { return TCNSCollection::at(count() - 1 - index); }
  } c;
  for (int i = 0; i < 3; ++i) c.insert(new Counted(i));
  // Going through a base reference proves that the override is reached by virtual dispatch and not
  // by the static type of c.
  const TCNSCollection& base = c;
  EXPECT_EQ(static_cast<Counted*>(base.getItem(0))->key, 2);
  EXPECT_EQ(static_cast<Counted*>(base.getItem(2))->key, 0);
}

// A sorted collection of Counted ordered by key. It supplies the three hooks the base needs: how
// to free an item, where its key lies and how two keys compare.
class IntSorted : public TCNSSortedCollection {
 public:
  using TCNSSortedCollection::TCNSSortedCollection;
  // The call belongs in this destructor because, once it has finished, virtual calls made by the
  // base no longer reach the freeItem defined here.
  ~IntSorted() override { shutDown(); }
  void freeItem(void* item) override { delete static_cast<Counted*>(item); }
  // The pointer leads into the item, so it is good for as long as the item lives. compare is given
  // such key pointers, which is why search can be handed the address of a plain int.
  const void* keyOf(const void* item) const override { return &static_cast<const Counted*>(item)->key; }
  int compare(const void* a, const void* b) const override {
    // The difference gives the sign that ordering needs. The keys used here are single digits, so
    // the subtraction cannot overflow.
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  }
};

TEST(TCNSSortedCollection, InsertsInOrderAndRefusesDuplicates) {
  IntSorted c;
  for (int k : {5, 1, 9, 3}) EXPECT_GE(c.insert(new Counted(k)), 0);
  auto* dup = new Counted(3);
  // A duplicate key is answered with -1 and the item stays with the caller, who deletes it.
  EXPECT_EQ(c.insert(dup), -1);
  delete dup;
  ASSERT_EQ(c.count(), 4);
  const int expect[] = {1, 3, 5, 9};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<Counted*>(c.at(i))->key, expect[i]);
  int key = 5, index = -1;
  EXPECT_TRUE(c.search(&key, index));
  EXPECT_EQ(index, 2);
  key = 4;
  // On a miss, index tells where the key would go: among 1, 3, 5, 9 the key 4 belongs at 2, just
  // before 5.
  EXPECT_FALSE(c.search(&key, index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(c.indexOf(c.at(3)), 3);
}

TEST(TCStringList, NamesValuesAndSplitting) {
  TCStringList l;
  // The leading separator yields an empty first part, so three pairs make four strings and the
  // pairs start at index 1.
  EXPECT_EQ(l.assignText("/C=UA/O=Зелмар/CN=Тест=1", "/"), 4);
  ASSERT_EQ(l.count(), 4);
  EXPECT_EQ(*l.at(0), "");
  EXPECT_EQ(l.name(1), "C");
  EXPECT_EQ(l.value(2), "Зелмар");
  EXPECT_EQ(l.value(3), "Тест=1");  // split at the first '=' only
  // Names are looked up without regard to case, while find on whole strings is exact unless its
  // second argument is true.
  EXPECT_EQ(l.indexOfName("cn"), 3);
  EXPECT_EQ(l.valueOf("missing", "def"), "def");
  EXPECT_EQ(l.find("C=UA"), 1);
  EXPECT_EQ(l.find("c=ua"), -1);
  EXPECT_EQ(l.find("c=ua", true), 1);
  // Reading past the end gives an empty string from both name and c_str, so neither result needs a
  // null check.
  EXPECT_EQ(l.name(42), "");
  EXPECT_STREQ(l.c_str(42), "");
  // The value is replaced in place: O keeps index 2, and its neighbours do not move.
  EXPECT_TRUE(l.setValue("O", "Інша"));
  EXPECT_EQ(*l.at(2), "O=Інша");
  // Dropping the empty first string keeps the joined text from starting with a comma.
  l.free(0);
  EXPECT_EQ(l.text(","), "C=UA,O=Інша,CN=Тест=1");
}

TEST(TCStringList, HexLinesAndFiles) {
  uint8_t data[20];
  // The largest value is 19 * 13 = 247, so each product fits in a byte.
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i * 13);
  TCStringList hex;
  // At 16 bytes a line, 20 bytes make one full line and one of four. The second starts with byte
  // 16, and 16 * 13 = 208 is D0.
  EXPECT_EQ(hex.assignBuffer(data, sizeof data, 16, ":"), 2);
  EXPECT_EQ(*hex.at(1), "D0:DD:EA:F7");
  TempDir dir;
  const std::string f = dir.file("lines.txt");
  ASSERT_EQ(hex.saveToFile(f.c_str()), 0);
  TCStringList back;
  ASSERT_EQ(back.loadFromFile(f.c_str()), 0);
  EXPECT_EQ(back.text(), hex.text());
  // File calls return 0 for success, so a missing file and a missing folder must both give
  // something else.
  EXPECT_NE(back.loadFromFile(dir.file("missing").c_str()), 0);
  EXPECT_NE(hex.saveToFile(dir.file("no/such/folder/x").c_str()), 0);
}

TEST(TCSortedStringList, SortedFindWithAndWithoutCase) {
  TCSortedStringList l(4, 4, true);
  for (const char* s : {"Яблуко", "banana", "Apple", "ґава", "apple"}) l.add(s);
  EXPECT_EQ(l.count(), 4);  // "apple" equals "Apple" ignoring case
  EXPECT_EQ(*l.at(0), "Apple");
  EXPECT_EQ(l.find("APPLE", true), 0);
  // The list is ordered without case, yet an exact search must still reject "Apple" as a match for
  // "APPLE".
  EXPECT_EQ(l.find("APPLE", false), -1);
  ASSERT_GE(l.find("ҐАВА", true), 0);
  EXPECT_EQ(*l.at(l.find("ҐАВА", true)), "ґава");
  // Strictly less means two things at once: neighbours are in order, and no two of them are equal
  // when case is ignored.
  for (int i = 1; i < l.count(); ++i) EXPECT_LT(l.at(i - 1)->compareIC(l.c_str(i)), 0);
  // With the fourth argument true, equal strings are kept side by side instead of being refused.
  TCSortedStringList dups(4, 4, false, true);
  for (const char* s : {"b", "a", "b"}) dups.add(s);
  EXPECT_EQ(dups.text(","), "a,b,b");
}

struct Rec {
  char serial[8];
  int reason;
};

TEST(TCSortedVector, KeepsFixedRecordsInOrder) {
  // Records are compared by serial alone, so reason plays no part in order or in finding
  // duplicates. strcmp needs the serial to end in a zero byte.
  TCSortedVector v(sizeof(Rec), 1, 2, [](const void* a, const void* b) {
    return std::strcmp(static_cast<const Rec*>(a)->serial, static_cast<const Rec*>(b)->serial);
  });
  for (const char* s : {"05", "01", "09", "03", "07"}) {
    // Zero filling plus a copy of at most seven characters keeps the last byte of serial zero. The
    // record dies at the end of each pass, so the checks after the loop depend on the vector
    // holding its own copy.
    Rec r{};
    std::strncpy(r.serial, s, sizeof r.serial - 1);
    r.reason = s[1] - '0';
    EXPECT_GE(v.insert(&r), 0);
  }
  Rec dup{};
  std::strcpy(dup.serial, "03");
  EXPECT_EQ(v.insert(&dup), -1);
  ASSERT_EQ(v.count(), 5);
  EXPECT_STREQ(static_cast<const Rec*>(v.at(0))->serial, "01");
  EXPECT_STREQ(static_cast<const Rec*>(v.at(4))->serial, "09");
  // The probe carries reason 0, so reading 3 shows that the stored record came back and not the
  // probe.
  const auto* found = static_cast<const Rec*>(v.find(&dup));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->reason, 3);
  EXPECT_TRUE(v.remove(0));
  EXPECT_FALSE(v.remove(10));
  // Four records remain after the removal, which puts index 4 just past the end.
  EXPECT_EQ(v.at(4), nullptr);
  Rec z{};
  std::strcpy(z.serial, "00");
  v.add(&z);
  // Sorting before the check means the test does not rely on where add places a record.
  v.sort();
  EXPECT_STREQ(static_cast<const Rec*>(v.at(0))->serial, "00");
}

TEST(TCNSStringNode, PathSearchAndOwnership) {
  TCNSStringNode root("root");
  auto* a = new TCNSStringNode("a");
  root.insert(a);
  a->insert(new TCNSStringNode("Б"));
  a->insert(new TCNSStringNode("c"));
  // A path begins with a child of the node that is asked, so "root" is not part of it.
  ASSERT_NE(root.findPathNode("a/Б"), nullptr);
  EXPECT_EQ(root.findPathNode("a/Б")->parent(), a);
  EXPECT_EQ(root.findPathNode("a/б"), nullptr);
  EXPECT_NE(root.findPathNode("A/б", '/', true), nullptr);
  // The separator is the caller's choice, and c was inserted second, hence child 1.
  EXPECT_EQ(root.findPathNode("a.c", '.'), a->child(1));
  EXPECT_EQ(root.findPathNode("a/x"), nullptr);
  // An empty path has no step to take and yields the starting node itself.
  EXPECT_EQ(root.findPathNode(""), &root);
  root.clear();
  EXPECT_EQ(root.childCount(), 0);
}

}  // namespace
