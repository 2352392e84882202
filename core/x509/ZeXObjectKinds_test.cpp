/*
 * Pins the lookups and texts of the kind table and the factory that builds an empty object from a
 * kind number. The table checks only read, while the factory test also writes the process-wide
 * maker slots through registerZeXBaseMaker. It therefore expects null from the empty slots before
 * it registers a maker, and puts null back afterwards so that its makers do not stay behind for
 * other tests.
 */
#include "zex/ZeXObjectKinds.h"

#include <gtest/gtest.h>

#include "zex/ZeX509Base.h"
#include "zex/ZeX509BaseList.h"

TEST(ObjectKinds, LookupsByExtensionAndClassName) {
  struct Case {
    const char* ext;
    int kind;
  } byExt[] = {
      {".P7B", 20}, {"p7b", 20}, {"cer", 2}, {".CER", 2}, {"crt", 2}, {"crl", 6},
      {"rq7", 8},   {"p10", 3},  {"", 0},    {"xyz", -1}, {"..p7b", -1},
  };
  // One leading dot is dropped and case is ignored, so .P7B and p7b both give 20. The second dot
  // of ..p7b stays in the text, and nothing matches.
  for (const Case& c : byExt) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(getZeXClassTypeByExt(c.ext), c.kind);
  }
  EXPECT_EQ(getZeXClassTypeByExt(nullptr), -1);
  EXPECT_EQ(getZeXClassType("tzex509req"), 3);
  EXPECT_EQ(getZeXClassType("TZeXP7Chain"), 20);
  EXPECT_EQ(getZeXClassType("TZeXNothing"), -1);
}

TEST(ObjectKinds, TextsOfTheTable) {
  EXPECT_EQ(getZeXCaption(25), TCString("unknown"));
  EXPECT_STREQ(getZeXClassName(-1), "unknown");
  EXPECT_EQ(getZeXDef_ext(25), nullptr);
  EXPECT_EQ(getZeXGI_caption(99), TCString("unknown"));
  EXPECT_STREQ(getZeXClassName(16), "TZeXACrl");
  EXPECT_STREQ(getZeXDef_ext(16), "crl");
  EXPECT_EQ(getZeXCaption(2).c_str()[0], 'C') << "a Latin C";
  EXPECT_EQ(getZeXGI_caption(2), TCString("сертификата"));
  EXPECT_EQ(getZeXCaption(20, true), TCString("цепочек"));
  EXPECT_TRUE(getZeXCaption(6, true).isEmpty()) << "kind 6 has no plural caption";
  ASSERT_NE(getZeXDescriptor(24), nullptr);
  EXPECT_EQ(getZeXDescriptor(25), nullptr);
  EXPECT_STREQ(getZeXDescriptor(13)->className(), "");

  TZeX509Base b;
  EXPECT_STREQ(b.getClassName(), "TZeXBase");
  b.changeClass(ZEX_KIND_P7_CHAIN);
  EXPECT_STREQ(b.def_ext(), "p7b");
  EXPECT_EQ(b.gi_caption(), TCString("цепочки сертификатов"));
}

namespace {
// Returns a plain base object, so the kind checked after buildZeXBase can only come from its
// changeClass call.
TZeX509Base* makeChainLike(int) { return new TZeX509Base(); }
}  // namespace

TEST(ObjectKinds, FactoryMakesKindsWhoseClassIsBuiltIn) {
  TZeX509Base* base = buildZeXBase(ZEX_KIND_BASE);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->getClass(), ZEX_KIND_BASE);
  delete base;

  TZeX509Base* cert = buildZeXBase(ZEX_KIND_X509);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->getClass(), ZEX_KIND_X509);
  EXPECT_STREQ(cert->getClassName(), "TZeX509");
  EXPECT_TRUE(cert->empty());
  delete cert;

  TZeX509Base* req = buildZeXBase(ZEX_KIND_REQ);
  ASSERT_NE(req, nullptr);
  EXPECT_STREQ(req->getClassName(), "TZeX509Req");
  EXPECT_TRUE(req->empty());
  delete req;

  // Null stands both for a factory kind whose maker slot is empty and for a number the factory's
  // switch does not list; a caller cannot tell the two apart.
  for (int kind : {0, 4, 7, 10, 12, 13, 15, 17, 21, 24, 25, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(buildZeXBase(kind), nullptr);
  }

  // PKCS#7 forms share a class that takes the kind asked for.
  registerZeXBaseMaker(ZEX_KIND_PKCS7, makeChainLike);
  registerZeXBaseMaker(ZEX_KIND_P7_REV, makeChainLike);
  registerZeXBaseMaker(ZEX_KIND_NSPKCS7, makeChainLike);  // not a factory kind
  TZeX509Base* p7 = buildZeXBase(ZEX_KIND_P7_REV);
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(p7->getClass(), ZEX_KIND_P7_REV);
  delete p7;
  EXPECT_EQ(buildZeXBase(ZEX_KIND_NSPKCS7), nullptr);
  registerZeXBaseMaker(ZEX_KIND_PKCS7, nullptr);
  registerZeXBaseMaker(ZEX_KIND_P7_REV, nullptr);
  registerZeXBaseMaker(ZEX_KIND_NSPKCS7, nullptr);
  EXPECT_EQ(buildZeXBase(ZEX_KIND_P7_REV), nullptr);

  TZeX509BaseList list(ZEX_KIND_BASE);
  void* item = list.newItem();
  ASSERT_NE(item, nullptr);
  list.insert(item);
  EXPECT_EQ(list.at(0)->getClass(), ZEX_KIND_BASE);
}
