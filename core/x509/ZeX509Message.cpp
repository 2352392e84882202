/*
 * Pairs a PKCS#7 envelope with a fixed-size header kept inside it as tag data. Envelopes coming in
 * through set or read drop the old header first and then load the new one from the tag; setData
 * goes the other way, building an envelope and writing the header into it. The object counts as
 * empty until the envelope is filled and the header carries the magic.
 */
#include "zex/ZeX509Message.h"

#include <cstring>

#include "zex/ZeXObjectKinds.h"

void TZeX509MessageHeader::setType(uint16_t t) {
  std::memcpy(magic, ZEX_MESSAGE_MAGIC, sizeof(magic));
  type = t;
}

bool TZeX509MessageHeader::hasMagic() const { return std::memcmp(magic, ZEX_MESSAGE_MAGIC, sizeof(magic)) == 0; }

TZeX509Message::TZeX509Message() { init(ZEX_KIND_MESSAGE); }

TZeX509Message::TZeX509Message(const TZeX509Message& other) : TZeXNPkcs7() {
  init(ZEX_KIND_MESSAGE);
  set(other.get(false));
}

TZeX509Message::TZeX509Message(NSKZ_PKCS7* p7) : TZeXNPkcs7() {
  init(ZEX_KIND_MESSAGE);
  set(p7);
}

TZeX509Message::TZeX509Message(const TCString& fileName) : TZeXNPkcs7() {
  init(ZEX_KIND_MESSAGE);
  read(fileName);
}

TZeX509Message::~TZeX509Message() = default;

bool TZeX509Message::empty() { return TZeXNPkcs7::empty() || !header_.hasMagic(); }

void TZeX509Message::clean() {
  TZeXNPkcs7::clean();
  header_.clear();
}

TZeX509Base* TZeX509Message::duplicate() { return new TZeX509Message(*this); }

bool TZeX509Message::set(NSKZ_PKCS7* p7) {
  // The header belongs to the envelope held before.
  header_.clear();
  TZeXNPkcs7::set(p7);
  return loadHeader();
}

bool TZeX509Message::read(const TCString& fileName) {
  // The base's reading decodes through _do_d2i, which sets the envelope only.
  header_.clear();
  if (!TZeX509Base::read(fileName.c_str())) return false;
  return loadHeader();
}

bool TZeX509Message::setData(const void* data, unsigned len, unsigned short type) {
  free();
  hold(newNSKZMessage(data, static_cast<int>(len)));
  setMessageType(type);
  return setTagData(&header_, sizeof(header_));
}

// Reads into a local, so header_ is replaced only by a tag of exactly the header's size. When
// getTagData fails, header_ stays as it was, which is why set and read clear it beforehand.
bool TZeX509Message::loadHeader() {
  TZeX509MessageHeader read;
  int len = sizeof(read);
  // A tag longer than the header is refused; a shorter one is no header.
  if (!getTagData(&read, &len)) return false;
  if (len != static_cast<int>(sizeof(read))) {
    header_.clear();
    return false;
  }
  header_ = read;
  return header_.hasMagic();
}

namespace {
TZeX509Base* makeMessage(int) { return new TZeX509Message(); }
// Registration happens as a side effect of initialising this constant.
const bool g_messageMaker = [] {
  registerZeXBaseMaker(ZEX_KIND_MESSAGE, makeMessage);
  return true;
}();
}  // namespace
