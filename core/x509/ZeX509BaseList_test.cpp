/*
 * Checks the owning list with small objects whose class and key identifier are set by hand, so no
 * certificate files are needed. One test counts destructor calls to see what insertion replaces,
 * one looks objects up by key, serial and text, and one compares copying with moving. The serials
 * used are derived from the key identifiers, so a single hexadecimal text per object drives the
 * lookups.
 */
#include "zex/ZeX509BaseList.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// An object whose identifiers the test sets directly.
class IdObject : public TZeX509Base {
 public:
  IdObject(int kind, const char* keyIdHex, int* destroyed = nullptr) : destroyed_(destroyed) {
    init(kind);
    if (keyIdHex) {
      TCASN1OctetString id;
      id.fromHex(keyIdHex);
      setSubjectKeyID(id.value());
    }
  }
  ~IdObject() override {
    if (destroyed_) ++*destroyed_;
  }
  bool empty() override { return false; }
  // The copy gets no destruction counter, so only objects made directly by a test are counted.
  TZeX509Base* duplicate() override {
    TCString hex = getKeyIDStr();
    return new IdObject(getClass(), hex.isEmpty() ? nullptr : hex.c_str());
  }

 private:
  int* destroyed_;
};

}  // namespace

TEST(AnyList, SameKindAndIdentifierReplacesOthersStay) {
  // Declared before the list because the list's destructor destroys objects that still increment
  // it.
  int destroyed = 0;
  TZeX509AnyList list;
  auto* first = new IdObject(ZEX_KIND_X509, "0A0B", &destroyed);
  auto* request = new IdObject(ZEX_KIND_REQ, "0A0B", &destroyed);
  auto* second = new IdObject(ZEX_KIND_X509, "0A0B", &destroyed);
  list.insert(first);
  list.insert(request);
  list.insert(second);
  EXPECT_EQ(destroyed, 1) << "the first certificate was replaced";
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.findObject(ZEX_KIND_X509, "0A0B"), second);
  EXPECT_EQ(list.findObject(ZEX_KIND_REQ, "0A0B"), request);

  // Inserting an object that is already there keeps it alive and single.
  EXPECT_EQ(list.insert(second), list.indexOf(second));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(destroyed, 1);

  // Objects without an identifier do not replace one another.
  list.insert(new IdObject(ZEX_KIND_X509, nullptr, &destroyed));
  list.insert(new IdObject(ZEX_KIND_X509, nullptr, &destroyed));
  EXPECT_EQ(list.count(), 4);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.insert(static_cast<TZeX509Base*>(nullptr)), -1);
}

TEST(AnyList, FindsBySerialKeyIdentifierAndText) {
  TZeX509AnyList list;
  auto* cert = new IdObject(ZEX_KIND_X509, "0102030405060708");
  auto* req = new IdObject(ZEX_KIND_REQ, "1112");
  list.insert(cert);
  list.insert(req);

  TCASN1OctetString key;
  key.fromHex("0102030405060708");
  EXPECT_EQ(list.findIssuer(key), cert);
  EXPECT_EQ(list.findObject(ZEX_KIND_REQ, key), nullptr) << "the kind must match too";
  // The serial reads the key bytes with the first as the lowest: 01 02 ... 08 becomes
  // 0x0807060504030201.
  TCASN1Integer serial(static_cast<uint64_t>(0x0807060504030201ull));
  EXPECT_EQ(list.findObject(ZEX_KIND_X509, serial), cert);
  EXPECT_EQ(list.findObject(ZEX_KIND_REQ, "1112"), req);
  EXPECT_EQ(list.findObject(ZEX_KIND_REQ, "9999"), nullptr);
  EXPECT_EQ(list.findObject(ZEX_KIND_REQ, static_cast<const char*>(nullptr)), nullptr);

  // An object without identifier is found by no empty key, serial or text.
  list.insert(new IdObject(ZEX_KIND_X509, nullptr));
  EXPECT_EQ(list.findIssuer(TCASN1OctetString()), nullptr);
  EXPECT_EQ(list.findObject(ZEX_KIND_X509, TCASN1Integer()), nullptr);
  EXPECT_EQ(list.findObject(ZEX_KIND_X509, ""), nullptr);
  TZeX509AnyList out;
  EXPECT_EQ(list.selectBySerilal(TCASN1Integer(), out), 0);
}

TEST(AnyList, SelectsCopiesBySerial) {
  TZeX509AnyList list;
  list.insert(new IdObject(ZEX_KIND_X509, "0201"));
  // Shares the identifier with the object above but not the class, so both stay in the list and
  // both match one serial.
  list.insert(new IdObject(ZEX_KIND_REQ, "0201"));
  list.insert(new IdObject(ZEX_KIND_X509, "0301"));

  TZeX509AnyList out;
  out.insert(new IdObject(ZEX_KIND_CRL, "FF"));
  EXPECT_EQ(list.selectBySerilalStr("zz", out), 0);
  EXPECT_EQ(out.count(), 1) << "a text that is not hexadecimal leaves out as it was";

  // Key bytes 02 01 give the serial 0x0102, so the first two objects match whatever their class,
  // and 0301 (0x0103) does not. The CRL object put in out earlier is freed first, hence a count of
  // exactly 2.
  EXPECT_EQ(list.selectBySerilalStr("0102", out), 2);
  ASSERT_EQ(out.count(), 2);
  EXPECT_NE(out.at(0), list.at(0)) << "out holds copies";
  EXPECT_EQ(out.at(0)->getKeyIDStr(), TCString("0201"));

  EXPECT_EQ(list.selectBySerilalStr("0102", list), 0);
  EXPECT_EQ(list.count(), 3) << "selecting into the list itself keeps it whole";

  TZeX509AnyList moved;
  // The three objects differ in class or identifier, so none replaces another on the way and the
  // count carries over whole.
  moved.moveFrom(list);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(moved.count(), 3);
}
