#pragma once
// Owning collections. A collection owns its items unless said otherwise: `free` and `freeAll`
// destroy them through `freeItem`, `remove` only takes them out. Out-of-range indexes give
// null or false, never undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

class ZRTL_API TCNSCollection {
 public:
  explicit TCNSCollection(int limit = 16, int delta = 16);
  // The base cannot reach a subclass's freeItem while it is destroyed: an owning subclass
  // calls shutDown() in its own destructor (TCNSCollectionOf and TCStringList do).
  virtual ~TCNSCollection();
  TCNSCollection(const TCNSCollection&) = delete;
  TCNSCollection& operator=(const TCNSCollection&) = delete;

  int count() const { return static_cast<int>(items_.size()); }
  int getCount() const { return count(); }
  void* at(int index) const;
  // The item at index as a subclass hands it out (default: at(index)).
  virtual void* getItem(int index) const { return at(index); }

  virtual void freeItem(void* item);        // default: nothing (a non-owning collection)
  virtual void* atRemoveItem(int index);    // takes the item out, gives it back
  virtual void shutDown();                  // frees every item
  virtual int indexOf(const void* item) const;  // -1 when absent
  virtual int insert(void* item);           // appends; gives the index
  virtual void setLimit(int limit);
  virtual void* newItem();                  // factory for `add()`; default null
  virtual int add(void* item) { return insert(item); }

  bool atInsert(int index, void* item);     // index == count() appends
  bool atPut(int index, void* item);        // replaces and frees the old item
  void* remove(int index) { return atRemoveItem(index); }  // without freeing
  bool removeItem(void* item);              // without freeing
  bool free(int index);                     // remove and free
  bool freeItemPtr(void* item);
  void freeAll() { shutDown(); }
  void removeAll() { items_.clear(); }      // without freeing
  // Linear search with the predicate; -1 when nothing matches.
  int find(bool (*match)(const void* item, const void* key), const void* key) const;
  // Stable sort by the three-way comparison.
  void sort(int (*cmp)(const void* a, const void* b));

 protected:
  std::vector<void*> items_;
  int delta_;
};

// A typed owning collection: items are deleted through their (virtual) destructor.
template <class T>
class TCNSCollectionOf : public TCNSCollection {
 public:
  using TCNSCollection::TCNSCollection;
  ~TCNSCollectionOf() override { shutDown(); }
  void freeItem(void* item) override { delete static_cast<T*>(item); }
  T* at(int index) const { return static_cast<T*>(TCNSCollection::at(index)); }
  T* operator[](int index) const { return at(index); }
};

// Sorted owning collection: subclasses give the key of an item and the key order.
class ZRTL_API TCNSSortedCollection : public TCNSCollection {
 public:
  explicit TCNSSortedCollection(int limit = 16, int delta = 16, bool duplicates = false);
  virtual const void* keyOf(const void* item) const { return item; }
  virtual int compare(const void* key1, const void* key2) const = 0;
  // Binary search; true when found, index is the place of the key (or where it would go).
  virtual bool search(const void* key, int& index) const;
  int insert(void* item) override;  // sorted place; -1 (item not taken) for a duplicate key
  int indexOf(const void* item) const override;
  void* findByKey(const void* key) const;
  bool duplicates() const { return duplicates_; }
  void setDuplicates(bool on) { duplicates_ = on; }

 protected:
  bool duplicates_;
};

// Owning list of strings; items may be subclasses of TCString (created by createString).
class ZRTL_API TCStringList : public TCNSCollection {
 public:
  explicit TCStringList(int limit = 16, int delta = 16);
  ~TCStringList() override;
  void freeItem(void* item) override;
  virtual TCString* createString(const char* text);

  TCString* at(int index) const { return static_cast<TCString*>(TCNSCollection::at(index)); }
  TCString* operator[](int index) const { return at(index); }
  // Text of item i, or the empty text when out of range.
  const char* c_str(int index) const;

  using TCNSCollection::add;  // add(void*) takes over a TCString*
  int add(const char* text);  // gives the index
  int add(const TCString& text);
  int insert(void* item) override;  // takes over a TCString*
  bool insert(int index, const char* text);
  int addTag(const char* text, intptr_t tag);
  // Index of the first item equal to text (optionally ignoring case), -1 when absent.
  virtual int find(const char* text, bool ignoreCase = false) const;
  int findNext(const char* text, int from, bool ignoreCase = false) const;
  int findContainedSubString(const char* sub, bool ignoreCase = false) const;

  // Splits text at any of the separator bytes and appends the pieces (empty ones too).
  int assignText(const char* text, const char* separators);
  // Appends hexadecimal lines of bytesPerLine bytes, bytes joined by separator.
  int assignBuffer(const void* data, size_t length, size_t bytesPerLine, const char* separator);
  TCString text(const char* joiner = "\n") const;

  // NAME=value items.
  TCString name(int index) const;
  TCString value(int index) const;
  int indexOfName(const char* name, bool ignoreCase = true) const;
  TCString valueOf(const char* name, const char* def = "") const;
  bool setValue(const char* name, const char* value);

  // One line per item, '\n' ends each; 0 or a system error number.
  int saveToFile(const char* fileName) const;
  // Appends the file's lines (CR LF or LF); 0 or a system error number.
  int loadFromFile(const char* fileName);
};

// Strings kept sorted (byte order, or folding case); find is a binary search.
class ZRTL_API TCSortedStringList : public TCStringList {
 public:
  explicit TCSortedStringList(int limit = 16, int delta = 16, bool ignoreCase = false,
                              bool duplicates = false);
  int insert(void* item) override;  // sorted place; -1 (item freed) for a duplicate
  int find(const char* text, bool ignoreCase = false) const override;
  bool search(const char* text, int& index) const;
  bool ignoreCase() const { return ignoreCase_; }

 private:
  int cmp(const char* a, const char* b) const;
  bool ignoreCase_;
  bool duplicates_;
};

// Sorted vector of fixed-size elements held by value.
class ZRTL_API TCSortedVector {
 public:
  using Compare = int (*)(const void* a, const void* b);
  TCSortedVector(size_t elementSize, int limit, int delta, Compare cmp, bool duplicates = false);
  virtual ~TCSortedVector();
  TCSortedVector(const TCSortedVector&) = delete;
  TCSortedVector& operator=(const TCSortedVector&) = delete;

  int count() const { return static_cast<int>(count_); }
  size_t elementSize() const { return size_; }
  void* at(int index);
  const void* at(int index) const;
  // Copies the element into its sorted place; gives the index, -1 for a refused duplicate.
  int insert(const void* element);
  // Appends without sorting (call sort() afterwards).
  int add(const void* element);
  void sort();
  bool search(const void* key, int& index) const;
  const void* find(const void* key) const;
  bool remove(int index);
  void clear() { count_ = 0; }
  void reserve(int elements);

 protected:
  std::vector<uint8_t> buf_;
  size_t size_;
  size_t count_ = 0;
  int delta_;
  Compare cmp_;
  bool duplicates_;
};

// A named tree node: the string is the node's name; children are owned.
class ZRTL_API TCNSStringNode : public TCString {
 public:
  explicit TCNSStringNode(const char* name = "", TCNSStringNode* parent = nullptr);
  ~TCNSStringNode() override;
  TCNSStringNode(const TCNSStringNode&) = delete;
  TCNSStringNode& operator=(const TCNSStringNode&) = delete;

  TCNSStringNode* parent() const { return parent_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  TCNSStringNode* child(int index) const;
  // Takes over the node; gives its index.
  int insert(TCNSStringNode* node);
  TCNSStringNode* findChild(const char* name, bool ignoreCase = false) const;
  // Path of names joined by the separator from this node ("a/b/c"); null when absent.
  TCNSStringNode* findPathNode(const char* path, char separator = '/', bool ignoreCase = false) const;
  TCNSStringNode* detach(int index);  // gives the child up without freeing it
  void clear();                       // frees every child

 private:
  TCNSStringNode* parent_;
  std::vector<TCNSStringNode*> children_;
};
