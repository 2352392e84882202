/*
 * Implements the containers: a list of untyped pointers, a sorted variant, string lists built on
 * the pointer list, a sorted array of fixed-size byte records, and a tree of string nodes. The
 * sorted kinds share one binary search, which is right only while the items stay in the order of
 * their own comparison. The pointer list leaves freeing to freeItem, which does nothing by
 * default; string lists own their TCString objects and tree nodes own their children. Bad indexes
 * are answered with null, false or -1 rather than an error.
 */
#include "zelrtl2/lists.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "zelrtl2/files.h"

namespace {

// Binary search shared by the sorted containers: cmpAt(i) compares item i with the key.
// True when found; index is the first equal item, or where the key would go.
template <class CmpAt>
bool binarySearch(int count, CmpAt cmpAt, int& index) {
  // With 1, 3, 3, 5 and the key 3, the first look at index 1 is a match, the search goes on to the
  // left, finds 1 too small and ends with index 1, the first 3. For the key 4 it ends with false
  // and index 3, the place to insert.
  int lo = 0, hi = count - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = cmpAt(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: the first equal item
    }
  }
  index = lo;
  return found;
}

}  // namespace

// ---- TCNSCollection

TCNSCollection::TCNSCollection(int limit, int delta) : delta_(delta > 0 ? delta : 16) {
  // Reserves room and nothing more: the list starts empty, and limit is no upper bound.
  if (limit > 0) items_.reserve(static_cast<size_t>(limit));
}

// The base cannot call the subclass's freeItem from here (the subclass is gone), so owning
// subclasses free their items in their own destructors; this one only forgets them.
TCNSCollection::~TCNSCollection() = default;

// Null can mean a bad index or a stored null pointer.
void* TCNSCollection::at(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

// The pointers belong to the caller unless a subclass defines this otherwise.
void TCNSCollection::freeItem(void*) {}

// Hands the item back without freeing it, so the caller is responsible for it from then on; free()
// is the call that also frees.
void* TCNSCollection::atRemoveItem(int index) {
  if (index < 0 || index >= count()) return nullptr;
  void* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

void TCNSCollection::shutDown() {
  // Take the items out first: a freeItem that looks at the collection sees it empty.
  std::vector<void*> items;
  // The swap leaves items_ empty, so the collection can be filled again afterwards.
  items.swap(items_);
  for (void* item : items) freeItem(item);
}

int TCNSCollection::indexOf(const void* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return static_cast<int>(i);
  return -1;
}

int TCNSCollection::insert(void* item) {
  // Room grows by delta_ items at a time once it is used up.
  if (items_.size() == items_.capacity()) items_.reserve(items_.size() + static_cast<size_t>(delta_));
  items_.push_back(item);
  return count() - 1;
}

void TCNSCollection::setLimit(int limit) {
  // Can make more room but never drops items: a limit at or below the count does nothing.
  if (limit > count()) items_.reserve(static_cast<size_t>(limit));
}

void* TCNSCollection::newItem() { return nullptr; }

// An index equal to the count appends. When false is returned the item was not taken and still
// belongs to the caller.
bool TCNSCollection::atInsert(int index, void* item) {
  if (index < 0 || index > count()) return false;
  items_.insert(items_.begin() + index, item);
  return true;
}

bool TCNSCollection::atPut(int index, void* item) {
  if (index < 0 || index >= count()) return false;
  void* old = items_[static_cast<size_t>(index)];
  items_[static_cast<size_t>(index)] = item;
  // The replaced item is freed, except when the same pointer is put back, which would otherwise
  // leave a freed item in the list.
  if (old != item) freeItem(old);
  return true;
}

bool TCNSCollection::removeItem(void* item) {
  const int i = indexOf(item);
  return i >= 0 && atRemoveItem(i) != nullptr;
}

bool TCNSCollection::free(int index) {
  if (index < 0 || index >= count()) return false;
  // The item leaves the list before it is freed, so freeItem never sees a list that still holds
  // it.
  freeItem(atRemoveItem(index));
  return true;
}

bool TCNSCollection::freeItemPtr(void* item) {
  const int i = indexOf(item);
  return i >= 0 && free(i);
}

// Returns the first item for which match answers true; the item is passed first and the key
// second.
int TCNSCollection::find(bool (*match)(const void*, const void*), const void* key) const {
  if (!match) return -1;
  for (size_t i = 0; i < items_.size(); ++i)
    if (match(items_[i], key)) return static_cast<int>(i);
  return -1;
}

void TCNSCollection::sort(int (*cmp)(const void*, const void*)) {
  if (!cmp) return;
  // A stable sort keeps items that compare equal in their former order.
  std::stable_sort(items_.begin(), items_.end(), [cmp](const void* a, const void* b) { return cmp(a, b) < 0; });
}

// ---- TCNSSortedCollection

TCNSSortedCollection::TCNSSortedCollection(int limit, int delta, bool duplicates)
    : TCNSCollection(limit, delta), duplicates_(duplicates) {}

// key is a key as keyOf returns it, not an item. On false, index is where such an item belongs,
// and insert uses it that way.
bool TCNSSortedCollection::search(const void* key, int& index) const {
  return binarySearch(count(), [&](int i) { return compare(keyOf(items_[static_cast<size_t>(i)]), key); }, index);
}

int TCNSSortedCollection::insert(void* item) {
  int index;
  if (search(keyOf(item), index)) {
    // A refused duplicate is not freed here: on -1 the item still belongs to the caller.
    if (!duplicates_) return -1;
    // After the equal ones, so equal keys keep their order of insertion.
    while (index < count() && compare(keyOf(items_[static_cast<size_t>(index)]), keyOf(item)) == 0) ++index;
  }
  atInsert(index, item);
  return index;
}

// Looks for this very pointer. Several items may have an equal key, so the run that starts at the
// first one is walked until the pointer or another key turns up. An item whose key changed after
// insertion may not be found.
int TCNSSortedCollection::indexOf(const void* item) const {
  int index;
  if (!search(keyOf(item), index)) return -1;
  for (int i = index; i < count() && compare(keyOf(items_[static_cast<size_t>(i)]), keyOf(item)) == 0; ++i)
    if (items_[static_cast<size_t>(i)] == item) return i;
  return -1;
}

void* TCNSSortedCollection::findByKey(const void* key) const {
  int index;
  return search(key, index) ? at(index) : nullptr;
}

// ---- TCStringList

TCStringList::TCStringList(int limit, int delta) : TCNSCollection(limit, delta) {}
// Has to happen in this destructor, while freeItem still deletes strings; by the time the base
// destructor runs, that version is out of reach.
TCStringList::~TCStringList() { shutDown(); }
void TCStringList::freeItem(void* item) { delete static_cast<TCString*>(item); }
TCString* TCStringList::createString(const char* text) { return new TCString(text); }

// A bad index gives an empty string, so the result can be used without a null check.
const char* TCStringList::c_str(int index) const {
  const TCString* s = at(index);
  return s ? s->c_str() : "";
}

int TCStringList::insert(void* item) { return TCNSCollection::insert(item); }
int TCStringList::add(const char* text) { return insert(createString(text)); }
int TCStringList::add(const TCString& text) {
  TCString* s = createString(text.c_str());
  // createString stops at the first zero byte. When the lengths differ the full text is assigned
  // again, so "a\0b" is stored with all 3 bytes.
  if (text.size() != std::strlen(text.c_str())) s->assign(text.data(), text.size());  // embedded zeros
  s->setTag(text.tag());
  return insert(s);
}

bool TCStringList::insert(int index, const char* text) {
  // Checked before the string is created, because atInsert would refuse a bad index and leave the
  // new string without an owner.
  if (index < 0 || index > count()) return false;
  return atInsert(index, createString(text));
}

int TCStringList::addTag(const char* text, intptr_t tag) {
  TCString* s = createString(text);
  s->setTag(tag);
  return insert(s);
}

int TCStringList::find(const char* text, bool ignoreCase) const { return findNext(text, 0, ignoreCase); }

int TCStringList::findNext(const char* text, int from, bool ignoreCase) const {
  // A negative start counts as 0. To go on after a match, pass its index plus 1.
  for (int i = std::max(from, 0); i < count(); ++i) {
    const TCString* s = at(i);
    if (ignoreCase ? s->compareIC(text) == 0 : s->compare(text) == 0) return i;
  }
  return -1;
}

int TCStringList::findContainedSubString(const char* sub, bool ignoreCase) const {
  for (int i = 0; i < count(); ++i) {
    const TCString* s = at(i);
    if ((ignoreCase ? s->posIC(sub) : s->pos(sub)) >= 0) return i;
  }
  return -1;
}

// Appends to what is there and returns the number of pieces. Every character in separators splits,
// and empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty item.
// Without separators the whole text is one item.
int TCStringList::assignText(const char* text, const char* separators) {
  if (!text) return 0;
  if (!separators || !*separators) return add(text) >= 0 ? 1 : 0;
  int added = 0;
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The end of the text also closes a piece, so the last one needs no separator after it.
    if (*p == '\0' || std::strchr(separators, *p)) {
      add(TCString(start, static_cast<size_t>(p - start)));
      ++added;
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return added;
}

// One item for each group of bytesPerLine bytes, with 0 taken as 16. A buffer of 40 bytes gives
// groups of 16, 16 and 8, so 3 is returned.
int TCStringList::assignBuffer(const void* data, size_t length, size_t bytesPerLine, const char* separator) {
  if (bytesPerLine == 0) bytesPerLine = 16;
  const auto* p = static_cast<const uint8_t*>(data);
  int added = 0;
  for (size_t i = 0; i < length; i += bytesPerLine) {
    TCString line;
    line.assignBufferEx(p + i, std::min(bytesPerLine, length - i), 1, separator);
    add(line);
    ++added;
  }
  return added;
}

TCString TCStringList::text(const char* joiner) const {
  TCString out;
  for (int i = 0; i < count(); ++i) {
    // The joiner goes between items alone, so a single item comes out unchanged and an empty list
    // gives an empty text.
    if (i > 0) out += joiner;
    out += *at(i);
  }
  return out;
}

TCString TCStringList::name(int index) const {
  const TCString* s = at(index);
  if (!s) return TCString();
  const int eq = s->charPos('=');
  // An item without an equals sign is all name, and value() then gives an empty text for it.
  return eq < 0 ? *s : s->subString(0, eq);
}

TCString TCStringList::value(int index) const {
  const TCString* s = at(index);
  if (!s) return TCString();
  const int eq = s->charPos('=');
  return eq < 0 ? TCString() : s->subString(eq + 1);
}

int TCStringList::indexOfName(const char* name, bool ignoreCase) const {
  for (int i = 0; i < count(); ++i) {
    const TCString n = this->name(i);
    if (ignoreCase ? n.compareIC(name) == 0 : n.compare(name) == 0) return i;
  }
  return -1;
}

TCString TCStringList::valueOf(const char* name, const char* def) const {
  const int i = indexOfName(name);
  // def answers for a missing name; an item that is there with nothing after its equals sign gives
  // an empty text instead.
  return i < 0 ? TCString(def) : value(i);
}

// Replaces the first item with that name where it stands, or adds a new one. An empty or null name
// is refused.
bool TCStringList::setValue(const char* name, const char* value) {
  if (!name || !*name) return false;
  TCString line = TCString(name) + "=" + value;
  const int i = indexOfName(name);
  if (i < 0) return add(line) >= 0;
  *at(i) = line.str();
  return true;
}

int TCStringList::saveToFile(const char* fileName) const {
  std::string out;
  for (int i = 0; i < count(); ++i) {
    out += at(i)->str();
    out += '\n';
  }
  // The helper answers 0 or a negative error; the sign is turned, so callers here get 0 or a
  // positive errno.
  return -zrtl::writeFileAtomic(fileName, out.data(), out.size(), -1);
}

int TCStringList::loadFromFile(const char* fileName) {
  std::string data;
  const int r = zrtl::readWholeFile(fileName, data, 256u << 20);
  if (r != 0) return -r;
  // Lines are added to the items already present. A failed read returns before this, so the list
  // is then unchanged.
  zrtl::forEachLine(data, [this](std::string_view line) { add(TCString(line)); });
  return 0;
}

// ---- TCSortedStringList

TCSortedStringList::TCSortedStringList(int limit, int delta, bool ignoreCase, bool duplicates)
    : TCStringList(limit, delta), ignoreCase_(ignoreCase), duplicates_(duplicates) {}

int TCSortedStringList::cmp(const char* a, const char* b) const {
  return ignoreCase_ ? TCString(a).compareIC(b) : TCString(a).compare(b);
}

bool TCSortedStringList::search(const char* text, int& index) const {
  return binarySearch(count(), [&](int i) { return cmp(at(i)->c_str(), text); }, index);
}

int TCSortedStringList::insert(void* item) {
  auto* s = static_cast<TCString*>(item);
  int index;
  if (search(s->c_str(), index)) {
    if (!duplicates_) {
      // Unlike TCNSSortedCollection, this list takes the string over even when it refuses it, so a
      // caller must not use or delete the item after a -1.
      freeItem(s);
      return -1;
    }
    while (index < count() && cmp(at(index)->c_str(), s->c_str()) == 0) ++index;
  }
  atInsert(index, s);
  return index;
}

int TCSortedStringList::find(const char* text, bool ignoreCase) const {
  // The binary search follows the list's own order; another case rule needs a linear pass.
  if (ignoreCase != ignoreCase_ && ignoreCase) return TCStringList::find(text, true);
  int index;
  if (!search(text, index)) return -1;
  // The list ignores case but the caller does not. "ABC" and "abc" are equal to the search and
  // stand side by side, so the run of equal items is walked for the exact spelling.
  if (!ignoreCase && ignoreCase_) {
    for (int i = index; i < count() && cmp(at(i)->c_str(), text) == 0; ++i)
      if (at(i)->compare(text) == 0) return i;
    return -1;
  }
  return index;
}

// ---- TCSortedVector

TCSortedVector::TCSortedVector(size_t elementSize, int limit, int delta, Compare cmp, bool duplicates)
    : size_(elementSize ? elementSize : 1), delta_(delta > 0 ? delta : 16), cmp_(cmp), duplicates_(duplicates) {
  reserve(limit);
}

TCSortedVector::~TCSortedVector() = default;

void TCSortedVector::reserve(int elements) {
  // The size of buf_ is the room available and count_ says how much of it is in use. Reserving
  // never shrinks the room.
  if (elements > 0 && static_cast<size_t>(elements) * size_ > buf_.size())
    buf_.resize(static_cast<size_t>(elements) * size_);
}

// The pointer leads into the buffer, so a call that makes it grow, such as add or insert, can
// leave it dangling.
void* TCSortedVector::at(int index) {
  if (index < 0 || static_cast<size_t>(index) >= count_) return nullptr;
  return buf_.data() + static_cast<size_t>(index) * size_;
}

const void* TCSortedVector::at(int index) const { return const_cast<TCSortedVector*>(this)->at(index); }

// Valid only while the elements are in order: after a series of add calls, sort() has to run
// first.
bool TCSortedVector::search(const void* key, int& index) const {
  return binarySearch(count(), [&](int i) { return cmp_(at(i), key); }, index);
}

const void* TCSortedVector::find(const void* key) const {
  int index;
  return search(key, index) ? at(index) : nullptr;
}

// Appends without looking at the order or at duplicates, which is cheaper than insert when filling
// many elements before one sort().
int TCSortedVector::add(const void* element) {
  if ((count_ + 1) * size_ > buf_.size()) buf_.resize((count_ + static_cast<size_t>(delta_)) * size_);
  std::memcpy(buf_.data() + count_ * size_, element, size_);
  return static_cast<int>(count_++);
}

int TCSortedVector::insert(const void* element) {
  int index;
  if (search(element, index)) {
    if (!duplicates_) return -1;
    while (index < count() && cmp_(at(index), element) == 0) ++index;
  }
  if ((count_ + 1) * size_ > buf_.size()) buf_.resize((count_ + static_cast<size_t>(delta_)) * size_);
  uint8_t* place = buf_.data() + static_cast<size_t>(index) * size_;
  // Opens a gap by moving the tail up one element; memmove is needed because the two ranges
  // overlap. With 3 elements of 4 bytes and index 1, 8 bytes move from offset 4 to offset 8.
  std::memmove(place + size_, place, (count_ - static_cast<size_t>(index)) * size_);
  std::memcpy(place, element, size_);
  ++count_;
  return index;
}

void TCSortedVector::sort() {
  if (count_ < 2) return;
  // Sort indexes, then lay the elements out again: elements are raw bytes of any size.
  std::vector<size_t> order(count_);
  for (size_t i = 0; i < count_; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return cmp_(buf_.data() + a * size_, buf_.data() + b * size_) < 0;
  });
  // As large as the old buffer, not just the used part, so the reserved room is still there after
  // the swap.
  std::vector<uint8_t> sorted(buf_.size());
  for (size_t i = 0; i < count_; ++i) std::memcpy(sorted.data() + i * size_, buf_.data() + order[i] * size_, size_);
  buf_.swap(sorted);
}

bool TCSortedVector::remove(int index) {
  if (index < 0 || static_cast<size_t>(index) >= count_) return false;
  uint8_t* place = buf_.data() + static_cast<size_t>(index) * size_;
  // Closes the gap by moving the tail down one element; for the last element the length is 0 and
  // nothing moves.
  std::memmove(place, place + size_, (count_ - static_cast<size_t>(index) - 1) * size_);
  --count_;
  return true;
}

// ---- TCNSStringNode

TCNSStringNode::TCNSStringNode(const char* name, TCNSStringNode* parent) : TCString(name), parent_(parent) {}

// Deletes the children too, and through their destructors the whole subtree.
TCNSStringNode::~TCNSStringNode() { clear(); }

TCNSStringNode* TCNSStringNode::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

// This node now owns the child and will delete it. A child that already hangs under another parent
// must be detached there first, since nothing here removes it from the old one and both would
// delete it.
int TCNSStringNode::insert(TCNSStringNode* node) {
  if (!node) return -1;
  node->parent_ = this;
  children_.push_back(node);
  return childCount() - 1;
}

TCNSStringNode* TCNSStringNode::findChild(const char* name, bool ignoreCase) const {
  for (auto* c : children_)
    if (ignoreCase ? c->compareIC(name) == 0 : c->compare(name) == 0) return c;
  return nullptr;
}

// Walks down one name at a time. Empty parts are skipped, so with '/' as the separator "/a//b/"
// leads to the same node as "a/b", and an empty path gives this node itself.
TCNSStringNode* TCNSStringNode::findPathNode(const char* path, char separator, bool ignoreCase) const {
  if (!path) return nullptr;
  const TCNSStringNode* node = this;
  const char* p = path;
  while (*p) {
    const char* end = std::strchr(p, separator);
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len > 0) {
      node = node->findChild(std::string(p, len).c_str(), ignoreCase);
      if (!node) return nullptr;
    }
    if (!end) break;
    p = end + 1;
  }
  return const_cast<TCNSStringNode*>(node);
}

// The opposite of insert: the subtree goes to the caller, who must delete it or insert it
// elsewhere.
TCNSStringNode* TCNSStringNode::detach(int index) {
  TCNSStringNode* c = child(index);
  if (!c) return nullptr;
  children_.erase(children_.begin() + index);
  c->parent_ = nullptr;
  return c;
}

void TCNSStringNode::clear() {
  std::vector<TCNSStringNode*> kids;
  // The children are taken out first, so this node no longer lists any of them while they are
  // being deleted.
  kids.swap(children_);
  for (auto* c : kids) delete c;
}
