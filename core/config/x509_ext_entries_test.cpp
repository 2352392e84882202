// Editable extensions: extension lines, parameter strings, extensions built from
// entries (their DER read back by OpenSSL), values read back from extensions, the
// registered formats and their text views.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "xml_test_util.h"
#include "zex/ZeX509Ext.h"
#include "zex/status.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/x509_ext_entries.h"
#include "zex/zelmar_engine.h"

namespace {

using ExtPtr = std::unique_ptr<x509v3ext>;

// The extension's DER, decoded again by OpenSSL as a whole extension.
X509_EXTENSION* reparsed(const x509v3ext& x) {
  // With der null, OpenSSL allocates the buffer itself. Parsing moves p forward, so der keeps the
  // start for the free. The result belongs to the caller and is null when encoding or decoding
  // fails.
  unsigned char* der = nullptr;
  const int len = i2d_X509_EXTENSION(x.get(false), &der);
  const unsigned char* p = der;
  X509_EXTENSION* back = len > 0 ? d2i_X509_EXTENSION(nullptr, &p, len) : nullptr;
  OPENSSL_free(der);
  return back;
}

// A test object without an OpenSSL method, made once.
int ownNid() {
  // The static lambda runs on the first call and later calls return the stored number. The lookup
  // by OID comes before OBJ_create because creating an object whose OID is already known fails.
  static const int nid = [] {
    int n = OBJ_txt2nid("1.3.6.1.4.1.99845.250.1");
    return n != NID_undef ? n : OBJ_create("1.3.6.1.4.1.99845.250.1", "zexTestExt", "zex test extension");
  }();
  return nid;
}

TCX509ExtEntry simpleEntry(const char* type, const char* value) {
  // The object has to exist before the entry is made, since the entry resolves the name zexTestExt
  // to a NID.
  ownNid();
  TCX509ExtEntry e((std::string("zexTestExt?") + type).c_str());
  e.Value() = value;
  return e;
}

}  // namespace

TEST(ExtEntry, ExtensionLineAndParameterString) {
  TCX509ExtEntry e;
  // The line carries a critical mark (!), a name, a value type after ?, and a caption after |. The
  // trailing comma adds no third parameter.
  ASSERT_TRUE(e.parse("!basicConstraints:CA?bool|Authority, pathlen?int,"));
  EXPECT_TRUE(e.isCritical());
  EXPECT_EQ(e, TCString("basicConstraints"));
  EXPECT_EQ(e.getNid(), NID_basic_constraints);
  ASSERT_EQ(e.paramCount(), 2);
  EXPECT_EQ(e.at(0)->getCaption(), TCString("Authority"));
  EXPECT_EQ(e.at(0)->getValueType(), xvtBool);
  EXPECT_EQ(e.byName("authority"), e.at(0)) << "found by caption too";
  EXPECT_EQ(e.getValueType(), xvtNone);
  e.at(0)->setValue("TRUE");
  // pathlen has no value yet, so it is left out instead of being written as an empty field.
  EXPECT_EQ(e.paramString(), TCString("critical,CA:TRUE"));
  e.at(1)->setValue("2");
  EXPECT_EQ(e.paramString(), TCString("critical,CA:TRUE, pathlen:2"));
  // An entry's parse needs the colon, so a bare name is refused.
  EXPECT_FALSE(TCX509ExtEntry().parse("basicConstraints"));

  ExtPtr x(e.createV3Ext());
  ASSERT_TRUE(x);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> back(reparsed(*x), X509_EXTENSION_free);
  ASSERT_TRUE(back);
  EXPECT_EQ(X509_EXTENSION_get_critical(back.get()), 1);
  // X509V3_EXT_d2i picks the decoder by the extension's NID and returns a new structure, which
  // must be freed with that type's own function.
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(back.get()));
  ASSERT_NE(bc, nullptr);
  EXPECT_TRUE(bc->ca);
  EXPECT_EQ(ASN1_INTEGER_get(bc->pathlen), 2);
  BASIC_CONSTRAINTS_free(bc);

  // A value that would add a field of its own is refused.
  e.at(1)->setValue("2, CA:FALSE");
  // The comma inside the value would end pathlen and start a second CA field, so the whole
  // parameter string comes back empty and nothing is built from it.
  EXPECT_TRUE(e.paramString().isEmpty());
  EXPECT_FALSE(ExtPtr(e.createV3Ext()));
}

TEST(ExtEntry, SubjectAlternativeNameSections) {
  TCX509ExtEntry san;
  ASSERT_TRUE(san.parse("subjectAltName:email,O,DNS,URI"));
  // A semicolon separates several values of one sub-entry. The two addresses here, one DNS name
  // and the directory name make the four names expected below; URI has no value and adds none.
  san.byName("email")->setValue("one@x.ua;two@x.ua");
  san.byName("O")->setValue("Org");
  san.byName("DNS")->setValue("host.ua");
  ExtPtr x(san.createV3Ext());
  ASSERT_TRUE(x);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> back(reparsed(*x), X509_EXTENSION_free);
  auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(back.get()));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 4);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, GEN_EMAIL);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 1)->type, GEN_EMAIL);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 2)->type, GEN_DNS);
  // The directory name comes last although O is listed second, so the order of the names does not
  // simply follow the order of the sub-entries.
  const GENERAL_NAME* dir = sk_GENERAL_NAME_value(names, 3);
  ASSERT_EQ(dir->type, GEN_DIRNAME);
  char buf[64];
  X509_NAME_oneline(dir->d.directoryName, buf, sizeof buf);
  EXPECT_STREQ(buf, "/O=Org");
  GENERAL_NAMES_free(names);
  EXPECT_EQ(X509_EXTENSION_get_critical(back.get()), 0);

  // Critical, and a parameter with an initial text.
  TCX509ExtEntry crit;
  ASSERT_TRUE(crit.parse("!subjectAltName:mail"));
  // OpenSSL has no subjectAltName key called mail, so the initial text supplies the email line
  // that carries the value.
  crit.at(0)->extInitString() = "email=$val";
  crit.at(0)->setValue("a@b.ua");
  ExtPtr c(crit.createV3Ext());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->getCritical());

  // A line break in a value would add lines to the section: refused.
  san.byName("O")->setValue("Org\nDNS=evil.example");
  EXPECT_FALSE(ExtPtr(san.createV3Ext()));
  crit.at(0)->setValue("a@b.ua\n[x]");
  EXPECT_FALSE(ExtPtr(crit.createV3Ext()));
}

TEST(ExtEntry, SimpleExtensionsWithoutAMethod) {
  ASSERT_NE(ownNid(), NID_undef);
  // "16" and "0x10" both give 02 01 10, while "ff" is taken as hex and gains a leading 00 to stay
  // positive. Київ is four letters but eight UTF-8 bytes, hence 04 08. The date becomes a UTCTime
  // of 13 characters, 240102030405Z, without its century. "0A0" has an odd number of digits, and
  // "x" names no object.
  struct Case {
    const char* type;
    const char* value;
    const char* der;  // hex of the content; null: nothing built
  } cases[] = {
      {"int", "16", "020110"},
      {"int", "0x10", "020110"},
      {"int", "ff", "020200FF"},
      {"int", "-5", "0201FB"},
      {"int", "abcz", nullptr},
      {"str", "Київ", "0408D09AD0B8D197D0B2"},
      {"bin", "0A0B0c", "04030A0B0C"},
      {"bin", "0A0", nullptr},
      {"bin", "zz", nullptr},
      {"datetime", "20240102030405", "170D3234303130323033303430355A"},
      {"obj", "x", nullptr},
  };
  for (const auto& c : cases) {
    TCX509ExtEntry e = simpleEntry(c.type, c.value);
    ASSERT_EQ(e.getNid(), ownNid());
    ExtPtr x(e.createV3Ext());
    if (c.der == nullptr) {
      EXPECT_FALSE(x) << c.type << " " << c.value;
      continue;
    }
    ASSERT_TRUE(x) << c.type << " " << c.value;
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> back(reparsed(*x), X509_EXTENSION_free);
    ASSERT_TRUE(back);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(back.get());
    // The data of an extension is the inside of its outer OCTET STRING, so the hex in the table
    // starts with the tag of the value itself.
    EXPECT_EQ(bin2hex(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data))),
              TCString(c.der))
        << c.type << " " << c.value;
  }
}

TEST(ExtEntry, FileValuedExtensionReadsOnlyARegularFile) {
  XmlTempDir dir;
  LogCatcher log;
  const std::string f = dir.write("content.bin", std::string("\x01\x02\x03", 3));
  TCX509ExtEntry e = simpleEntry("binFile", f.c_str());
  ExtPtr x(e.createV3Ext());
  ASSERT_TRUE(x);
  TCString view;
  // The entry is switched to the binary type for reading, so the view lists the file's three bytes
  // as hex pairs joined by colons.
  e.setValueType(xvtBinary);
  ASSERT_TRUE(e.getExtensionTextView(x.get(), view));
  EXPECT_EQ(view, TCString("01:02:03"));
  // /dev/zero has no end, so reading it until end of file would not finish. A directory and a
  // missing name must fail in the same way, without an extension.
  for (const std::string& bad : {std::string("/dev/zero"), dir.path(), dir.file("missing")}) {
    TCX509ExtEntry b = simpleEntry("binFile", bad.c_str());
    EXPECT_FALSE(ExtPtr(b.createV3Ext())) << bad;
  }
  EXPECT_TRUE(log.has(ZEX_E_OPERATION));
  // One byte above the limit is enough for a refusal.
  const std::string big = dir.write("big.bin", std::string(kMaxBinFileExt + 1, 'x'));
  EXPECT_FALSE(ExtPtr(simpleEntry("binFile", big.c_str()).createV3Ext()));
}

TEST(ExtEntry, ValuesReadBackFromExtensions) {
  TCX509ExtEntry e;
  ASSERT_TRUE(e.parse("basicConstraints:CA|cA,pathlen|Path length"));
  // OpenSSL builds this extension from its own configuration syntax, so the values read back below
  // do not depend on how the entry would have written them.
  x509v3ext ossl(NID_basic_constraints, TCString("critical,CA:TRUE,pathlen:3"), nullptr);
  ASSERT_TRUE(e.getValueFromExt(&ossl));
  EXPECT_TRUE(e.isCritical());
  EXPECT_EQ(e.at(0)->getValue(), TCString("TRUE"));
  EXPECT_EQ(e.at(1)->getValue(), TCString("3"));

  TCX509ExtEntry eku;
  ASSERT_TRUE(eku.parse("extendedKeyUsage?set:emailProtection"));
  // Parsing replaces the members of a set: emailProtection is gone afterwards. Commas and
  // semicolons both separate, long and short object names both resolve, and the unknown word is
  // skipped without failing the call.
  EXPECT_TRUE(eku.parseExtValue("TLS Web Server Authentication, codeSigning; nonsense"));
  ASSERT_EQ(eku.paramCount(), 2);
  EXPECT_EQ(eku.at(0)->getNid(), NID_server_auth);
  EXPECT_EQ(eku.at(1)->getNid(), NID_code_sign);
  // The caption keeps the word as it stood in the text, not OpenSSL's long name for the object.
  EXPECT_EQ(eku.at(1)->getCaption(), TCString("codeSigning"));

  TCX509ExtEntry missing;
  ASSERT_TRUE(missing.parse("basicConstraints:nothing"));
  // The text holds CA but the entry asks for another parameter, so no value is found and the call
  // reports false.
  EXPECT_FALSE(missing.parseExtValue("CA:TRUE"));
  // Without sub-entries the whole text becomes the entry's own value.
  TCX509ExtEntry simple("keyUsage");
  EXPECT_TRUE(simple.parseExtValue("Digital Signature"));
  EXPECT_EQ(simple.getValue(), TCString("Digital Signature"));
}

TEST(ExtList, FormatsMovesAndTextViews) {
  ASSERT_NE(ownNid(), NID_undef);
  TCXExtList list;
  // Entries are separated by backslashes or line breaks, and blanks around them are dropped. Empty
  // lines and the one without a colon are skipped while the parse still succeeds, which leaves
  // three entries.
  ASSERT_TRUE(list.parse("!basicConstraints:CA?bool\\keyUsage?str:\n\n  nocolon \n zexTestExt?int:"));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.findEntry("keyUsage"), list.at(1));
  EXPECT_EQ(list.findEntry("nocolon"), nullptr);

  TCXExtList incoming;
  incoming.parse("keyUsage?str:\\extendedKeyUsage?set:");
  incoming.at(0)->Value() = "incoming";
  list.at(1)->Value() = "mine";
  // With false, an entry already in the list wins over an incoming one of the same name. Three
  // entries plus the new extendedKeyUsage make four, and the source is emptied although its
  // keyUsage was not used.
  list.moveFrom(&incoming, false);
  EXPECT_EQ(incoming.count(), 0);
  EXPECT_EQ(list.count(), 4);
  EXPECT_EQ(list.findEntry("keyUsage")->getValue(), TCString("mine"));
  TCXExtList again;
  again.parse("keyUsage?str:");
  again.at(0)->Value() = "replaced";
  list.moveFrom(&again, true);
  EXPECT_EQ(list.findEntry("keyUsage")->getValue(), TCString("replaced"));

  EXPECT_TRUE(list.setValueTo(NID_key_usage, true, "digitalSignature"));
  // The list has no entry for this NID, so nothing is set and none is added.
  EXPECT_FALSE(list.setValueTo(NID_crl_number, false, "1"));

  // Entries of the list build a certificate's extensions; values come back from them.
  list.findEntry("basicConstraints")->at(0)->setValue("TRUE");
  list.findEntry("zexTestExt")->Value() = "7";
  TX509v3ExtList exts;
  // Four is the result although the empty set yields no extension, so it must not be read as the
  // number of extensions built.
  EXPECT_EQ(exts.mergeExts(&list), 4);
  EXPECT_NE(exts.byNid(NID_basic_constraints), nullptr);
  EXPECT_NE(exts.byNid(NID_key_usage), nullptr);
  EXPECT_NE(exts.byNid(ownNid()), nullptr);
  EXPECT_EQ(exts.byNid(NID_ext_key_usage), nullptr) << "an empty set builds nothing";
  TCXExtList readBack;
  readBack.parse("basicConstraints:CA\\zexTestExt?int:");
  EXPECT_EQ(readBack.getExtValues(&exts), 2);
  EXPECT_EQ(readBack.findEntry("zexTestExt")->getValue().length() > 0, true);

  // Registered formats decide the text view; without one the bytes are shown.
  registerExtensionFormat("zexTestExt?int:");
  TCString view;
  ASSERT_TRUE(getExtensionTextView(exts.byNid(ownNid()), view));
  EXPECT_EQ(view, TCString("7"));
  TCXExtList mine;
  // An empty list takes the place of the registered formats, so the same object that was shown as
  // a number above now falls back to its bytes.
  setRegisteredExtList(&mine);
  TCX509ExtEntry bytes = simpleEntry("bin", "0102");
  ExtPtr x(bytes.createV3Ext());
  ASSERT_TRUE(getExtensionTextView(x.get(), view));
  EXPECT_EQ(view, TCString("01:02"));
  // mine lives in this test's frame, so its registration has to end before the frame does.
  setRegisteredExtList(nullptr);
  EXPECT_FALSE(getExtensionTextView(nullptr, view));
}

TEST(ExtList, SubjectDirectoryAttributesRepackedThroughEdits) {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  // Sub-entries find their values in the extension's text by caption.
  const char* kLine = "subjectDirectoryAttributes:TIN|ИНН,EDRPOU_Code|ЕДРПОУ";
  // This line reads an attribute that the edits do not list, and so shows whether repacking
  // dropped it.
  const char* kUnzrLine = "subjectDirectoryAttributes:unzr|реестре";
  // take() hands the extension out of the wrapper, so it outlives made and is then owned by the
  // returned pointer.
  auto sda = [](const char* text) {
    x509v3ext made(NID_subject_directory_attributes, TCString(text), nullptr);
    return ze::X509ExtPtr(made.take());
  };
  // The values each sub-entry of a line reads back from an extension.
  auto valuesOf = [](const X509_EXTENSION* ext, const char* line) {
    TCX509ExtEntry e;
    EXPECT_TRUE(e.parse(line));
    // The caller goes on using the extension after this call, so the wrapper must leave it with
    // its owner.
    x509v3ext wrapped(const_cast<X509_EXTENSION*>(ext), true);
    e.getValueFromExt(&wrapped);
    std::string all;
    // Each value is closed by a semicolon even when empty, so a missing one still shows: a number
    // followed by nothing for the second sub-entry reads "1111111111;;".
    for (int i = 0; i < e.paramCount(); ++i) all += std::string(e.at(i)->getValue().c_str()) + ";";
    return all;
  };

  TCXExtList edits;
  ASSERT_TRUE(edits.parse(kLine));
  EXPECT_EQ(repackSDAExt(nullptr, edits), nullptr);

  // Re-encoded through the edits: only the attributes the edits know stay, and
  // the extension given is taken (freed) in exchange.
  ze::X509ExtPtr given = sda("TIN:2222222222,unzr:19900101-00001,EDRPOU_Code:33333333");
  ASSERT_TRUE(given);
  ASSERT_EQ(valuesOf(given.get(), kUnzrLine), "19900101-00001;");
  ze::X509ExtPtr repacked(repackSDAExt(given.get(), edits));
  ASSERT_TRUE(repacked);
  ASSERT_NE(repacked.get(), given.get());
  // repackSDAExt has already freed this extension, so the pointer is dropped here without a second
  // free.
  given.release();
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(repacked.get())), NID_subject_directory_attributes);
  EXPECT_EQ(valuesOf(repacked.get(), kLine), "2222222222;33333333;");
  EXPECT_EQ(valuesOf(repacked.get(), kUnzrLine), ";");

  // The edits are cleared before they are filled: an old value does not leak in.
  edits.at(0)->at(1)->setValue("99999999");
  ze::X509ExtPtr onlyTin = sda("TIN:1111111111");
  ze::X509ExtPtr again(repackSDAExt(onlyTin.get(), edits));
  ASSERT_TRUE(again);
  if (again.get() != onlyTin.get()) onlyTin.release();
  EXPECT_EQ(valuesOf(again.get(), kLine), "1111111111;;");

  // Nothing of the edits in the extension, no such entry, an entry without
  // sub-entries: the extension comes back as it was.
  struct Case {
    const char* line;
    const char* ext;
  } const unchanged[] = {
      {kLine, "unzr:19900101-00001"},
      {"keyUsage?str:", "TIN:2222222222"},
      {"subjectDirectoryAttributes", "TIN:2222222222"},
  };
  for (const Case& c : unchanged) {
    TCXExtList other;
    ASSERT_TRUE(other.parse(c.line)) << c.line;
    ze::X509ExtPtr x = sda(c.ext);
    ASSERT_TRUE(x) << c.ext;
    // The same pointer comes back, so x is still its owner and the result must not be put into a
    // second owning pointer.
    EXPECT_EQ(repackSDAExt(x.get(), other), x.get()) << c.line;
  }
}
