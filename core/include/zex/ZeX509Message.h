// The own message: an own signed envelope whose data carries the message bytes
// and whose tag data carries an 8-byte header naming the message type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelrtl2/tcstring.h"
#include "zex/ZeXNPkcs7.h"

inline constexpr char ZEX_MESSAGE_MAGIC[4] = {'M', 'X', 'e', 'Z'};

// In memory and as tag data: the magic "MXeZ", the type and a reserved word,
// little-endian.
#pragma pack(push, 1)
struct TZeX509MessageHeader {
  char magic[4] = {};
  uint16_t type = 0;
  uint16_t reserved = 0;

  TZeX509MessageHeader() = default;
  explicit TZeX509MessageHeader(uint16_t t) : type(t) { setType(t); }
  void clear() { *this = TZeX509MessageHeader(); }
  // Writes the magic and the type; the reserved word stays.
  void setType(uint16_t t);
  bool hasMagic() const;
};
#pragma pack(pop)
static_assert(sizeof(TZeX509MessageHeader) == 8 && offsetof(TZeX509MessageHeader, type) == 4);

class TZeX509Message : public TZeXNPkcs7 {
 public:
  TZeX509Message();
  TZeX509Message(const TZeX509Message& other);
  explicit TZeX509Message(NSKZ_PKCS7* p7);
  explicit TZeX509Message(const TCString& fileName);
  ~TZeX509Message() override;

  bool empty() override;
  void clean() override;
  TZeX509Base* duplicate() override;
  bool set(NSKZ_PKCS7* p7) override;
  virtual bool read(const TCString& fileName);
  using TZeX509Base::read;

  // A signed envelope without signers carrying the bytes (one DER value) and
  // the header of the type as tag data.
  bool setData(const void* data, unsigned len, unsigned short type);
  void setMessageType(unsigned short type) { header_.setType(type); }
  unsigned short messageType() const { return header_.type; }
  const TZeX509MessageHeader& header() const { return header_; }
  bool loadHeader();

 private:
  TZeX509MessageHeader header_;
};
