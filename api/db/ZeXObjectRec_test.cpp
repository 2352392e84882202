// The flat record: setters and their bits, truncation, refusals, dates, the
// functions as a C program calls them, and the conversion from the record of a
// test PKI certificate to the flat record and back.
#include "zex/ZeXObjectRec.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "zex/ZeX509.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

// Checks the flat record through its exported setters, called from C and from C++, and through the
// conversion of a certificate's information to the record and back. Sizes and offsets are written
// as plain numbers, so a change of layout fails here even when the struct and the code still
// agree. Each test builds its own record; the round trip also needs the system objects and the
// crypto library set up first, and does that itself.
extern "C" int zexrec_c_fill(TZeXObjectRec* rec);

namespace {

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

TEST(FlatRecord, FilledFromC) {
  TZeXObjectRec rec;
  // A nonzero answer names the failed check: 1 for the key text, 2 for other texts, 3 for numbers,
  // 4 to 6 for the mask.
  EXPECT_EQ(zexrec_c_fill(&rec), 0);
  // The unary plus makes a copy, since EXPECT_EQ takes references and a packed member cannot be
  // bound to one.
  EXPECT_EQ(+rec.size, 2409u);
  // Both spellings are one function.
  void* self = dlopen(nullptr, RTLD_NOW);
  EXPECT_EQ(dlsym(self, "ZeXRec_setTitle"), dlsym(self, "_ZeXRec_setTitle"));
  EXPECT_NE(dlsym(self, "_ZeXRec_setUsedFieldsDef"), nullptr);
  dlclose(self);
}

TEST(FlatRecord, SettersBitsAndRefusals) {
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  EXPECT_EQ(ZeXRec_setUsedFieldsDef(&rec), 0u);
  ZeXRec_setSubjectCommonName(&rec, std::string(128, 'a').c_str());
  EXPECT_EQ(std::strlen(rec.SubjectCommonName), 128u);
  // One character too many is cut to 128. The change of letter shows that this call rewrote the
  // field.
  ZeXRec_setSubjectCommonName(&rec, std::string(129, 'b').c_str());
  EXPECT_EQ(std::string(rec.SubjectCommonName), std::string(128, 'b'));
  // Bits 32 and 33 are set by hand to show that the title's setter touches no bit but its own.
  rec.usedFields |= 0x300000000ULL;
  ZeXRec_setTitle(&rec, "T");
  EXPECT_EQ(+rec.usedFields, ZEXF_SUBJECT_CN | ZEXF_TITLE | 0x300000000ULL);
  ZeXRec_setTitle(&rec, "");
  EXPECT_EQ(+rec.usedFields, ZEXF_SUBJECT_CN | 0x300000000ULL);
  // A null text or record is refused and changes nothing.
  ZeXRec_setSubjectCommonName(&rec, nullptr);
  ZeXRec_setSubjectCommonName(nullptr, "x");
  EXPECT_EQ(rec.SubjectCommonName[0], 'b');
  EXPECT_EQ(ZeXRec_Clear(nullptr), nullptr);
  const unsigned char empty[] = {0};
  ZeXRec_setSubjectKeyID(&rec, "AB");
  // The first byte is the length, so this identifier has no bytes. It must remove both the text
  // and the bit set just before.
  ZeXRec_setSubjectKeyIDBin(&rec, empty);
  EXPECT_STREQ(rec.SubjectKeyID, "");
  EXPECT_FALSE(rec.usedFields & ZEXF_SUBJECT_KEYID);
  ZeXRec_setRegistrationDate(&rec, 0);
  EXPECT_EQ(+rec.RegistrationDate, 0u);
  EXPECT_FALSE(rec.usedFields & ZEXF_REGISTRATION_DATE);
  // Dates: unsigned 32 bits, so 2100 fits; beyond 2106 the field holds its largest value.
  ZeXRec_setNotAfterDate(&rec, 4102444800LL);
  EXPECT_EQ(+rec.NotAfterDate, 4102444800u);
  // Keeping only the low 32 bits of 2^40 would give 0, which reads as no date.
  ZeXRec_setNotAfterDate(&rec, 1LL << 40);
  EXPECT_EQ(+rec.NotAfterDate, 0xFFFFFFFFu);
}

TEST(FlatRecord, RecordOfACertificateRoundTrips) {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  TZeX509 cert(TCString((kSamples + "testpki-userfiz.cer").c_str()));
  TZeX509ObjInfo info;
  info.assignObject(&cert, 1600000000, 0, 0, nullptr);
  info.setIssuerEMail("ca@example.org");
  info.setLockPassword("lock");
  info.setCardID("card");
  info.setUnzr("unzr");
  info.setTelephoneNumber("+380");
  info.setPSPNumber("psp");
  info.setTokenSerial("tok");
  info.setRevokeReason(-1);

  TZeXObjectRec rec;
  std::memset(&rec, 0x5A, sizeof(rec));  // every byte is written
  objectInfo2ObjectRec(&rec, &info);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
  // The low byte comes first: 2409 is 0x0969, stored as 0x69, 0x09.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 2409);
  EXPECT_EQ(0, std::memcmp(bytes + 16, info.SubjectCommonName(), std::strlen(info.SubjectCommonName())));
  EXPECT_EQ(0, std::memcmp(bytes + 1244, info.SubjectKeyID(), std::strlen(info.SubjectKeyID()) + 1));
  // After the 0x5A fill, a zero here can only come from the conversion.
  EXPECT_EQ(bytes[1244 + 64], 0);
  uint32_t status = 0;
  std::memcpy(&status, bytes + 1390, 4);
  EXPECT_EQ(static_cast<int32_t>(status), info.Status());
  EXPECT_STREQ(rec.ObjectBasePolicy, info.AlgorithmID());

  TZeX509ObjInfo back;
  // A marker that the record's own nonzero date must replace.
  back.setRegistrationDate(42);
  objectRec2ObjectInfo(&back, &rec);
  EXPECT_EQ(back.sizeWord(), 180u);
  EXPECT_EQ(back.objClass(), info.objClass());
  int n = 0;
  const TZeX509ObjInfo::TextField* f = TZeX509ObjInfo::textFields(n);
  for (int i = 0; i < n; ++i) {
    // The flat record does not carry these three texts, so there is nothing to compare; the mask
    // check below leaves their bits out too.
    if (f[i].bit == ZEXF_LOCALITY || f[i].bit == ZEXF_STATE || f[i].bit == ZEXF_ADDRESS) continue;
    EXPECT_STREQ(back.textOf(f[i]), info.textOf(f[i])) << std::hex << f[i].bit;
  }
  EXPECT_EQ(back.NotBeforeDate(), info.NotBeforeDate());
  EXPECT_EQ(back.NotAfterDate(), info.NotAfterDate());
  EXPECT_EQ(back.RegistrationDate(), info.RegistrationDate());
  EXPECT_EQ(back.Status(), info.Status());
  EXPECT_EQ(back.RevokeReason(), -1);
  EXPECT_EQ(back.Flags(), info.Flags());
  EXPECT_EQ(back.ObjectPofileID(), info.ObjectPofileID());
  EXPECT_EQ(back.usedFields(), info.usedFields() & ~(ZEXF_BLOB | ZEXF_LOCALITY | ZEXF_STATE | ZEXF_ADDRESS));
  EXPECT_EQ(back.rowID(), getRecRowID(&info));

  // A zero registration date in the record keeps the one the information had.
  ZeXRec_setRegistrationDate(&rec, 0);
  objectRec2ObjectInfo(&back, &rec);
  EXPECT_EQ(back.RegistrationDate(), info.RegistrationDate());
}

TEST(FlatRecord, UnterminatedOutsideTextsStopAtTheirField) {
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  // Both key fields are filled to the last byte, so neither has a terminator. The result must end
  // after 64 letters with no B in it.
  std::memset(rec.SubjectKeyID, 'A', sizeof(rec.SubjectKeyID));
  std::memset(rec.IssuerKeyID, 'B', sizeof(rec.IssuerKeyID));
  TZeX509ObjInfo info;
  objectRec2ObjectInfo(&info, &rec);
  EXPECT_EQ(std::string(info.SubjectKeyID()), std::string(64, 'A'));
}

}  // namespace
