// Object identifiers of the system.
//
// Stock OpenSSL numbers (up to 1247) are used as they are. Every object the
// system numbers from 1515 up does not exist in stock OpenSSL: it is created at
// start from its OID, and its run-time NID is reached through zexNid() with the
// system's number (the constants of namespace zexobj). Stored formats and the
// exported interface that carry the system's number convert with zexNid/zexDocNid.
//
// The registry of objects added at run time (from the configuration) keeps a
// descriptor per short name; the long-name table gives the captions the system
// shows for objects (OpenSSL's own long names cannot be rewritten on this
// platform, so the captions are served from here).
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/asn1.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"

// One registered object. The registry owns its record and texts.
struct OID_DESCRIPTOR_str {
  char* sn;        // short name: the registry's key (byte-wise, case-sensitive)
  char* ln;        // long name, stored translated
  char* oid;       // dotted text
  int nid;         // 0 until the object exists in OpenSSL
  uint32_t flags;  // the registering caller's word (EKU flags for key purposes)
};

class TC_OID_DESCRIPTOR_List : public TCNSSortedCollection {
 public:
  TC_OID_DESCRIPTOR_List();
  ~TC_OID_DESCRIPTOR_List() override;

  const void* keyOf(const void* item) const override;
  int compare(const void* key1, const void* key2) const override;
  void freeItem(void* item) override;

  OID_DESCRIPTOR_str* at(int index) const {
    return static_cast<OID_DESCRIPTOR_str*>(TCNSCollection::at(index));
  }
  // Registers (first registration of a short name wins) and creates the object; its NID.
  int addOID(const char* sn, const char* ln, const char* oid, uint32_t flags);
  int addOID(const OID_DESCRIPTOR_str* descriptor);
  int nidBySn(const char* sn) const;
  OID_DESCRIPTOR_str* bySn(const char* sn) const;
  OID_DESCRIPTOR_str* byNID(int nid) const;
  // Creates the objects still at NID 0; how many were created now.
  int registerObjects();

  static OID_DESCRIPTOR_str* createDescr(const OID_DESCRIPTOR_str* descriptor);
  static void freeDescr(OID_DESCRIPTOR_str* descriptor);
};

extern "C" {

int ZeXRegisterObject(const OID_DESCRIPTOR_str* descriptor);
int ZeXRegisterObjects();
OID_DESCRIPTOR_str* ZeXObjectsTable(int index);
OID_DESCRIPTOR_str* OID_descrBySN(const char* sn);
OID_DESCRIPTOR_str* OID_descrByNid(int nid);

// The NID of the OID or name when OpenSSL knows it, else a new object.
int dll_OBJ_create(const char* oid, const char* sn, const char* ln);

void translateSSLLongNames();
bool tansalte_ln_table();
// The NID of the long-name table's row with exactly this (untranslated) caption, or 0.
int nid_byLN(const char* ln);

// ASN.1 string type of a name or directory attribute's value.
int getAttrTypeByNid(int nid);
// PrintableString becomes UTF8String when the text holds a non-ASCII byte.
int ruCheckAttrType(int type, const char* text);

uint32_t l2_keyUsage(const char* text);
uint32_t s2_keyUsage(const char* text);

// Run-time NID of a system object number (stock numbers unchanged; 0 when the
// object could not be created), and back.
int zexNid(int docNid);
int zexDocNid(int nid);
// Creates every system object not created yet; how many are still missing.
int zexCreateSystemObjects();
// The caption the system shows for an object: the long-name table's caption
// (translated unless the language is 1), else OpenSSL's long name; null for an
// unknown NID.
const char* zexObjectCaption(int nid);

// The bit-name table (OpenSSL's layout, ended by bit number -1) of the key-usage
// (83) or Netscape certificate-type (71) extension, long names in the current
// language; null for any other NID. The table stays where it is for the life of
// the process (a conversion method of OpenSSL may point at it).
const BIT_STRING_BITNAME* zexBitNames(int nid);
// Translates both tables' long names again, after the language was set.
void translateBitNames();

}  // extern "C"

// A copy of zexBitNames(nid) taken under the tables' lock, its row ending it included
// (empty for another NID): whole even while another thread translates the tables again.
std::vector<BIT_STRING_BITNAME> zexBitNamesCopy(int nid);

// Short names of the set key-usage bits 0..8, comma-separated.
TCString keyUsage_s(uint32_t bits);

// Global registry of objects added at run time.
TC_OID_DESCRIPTOR_List& zexObjectRegistry();

// System object numbers (pass them through zexNid before use with OpenSSL).
namespace zexobj {
inline constexpr int UAEnforced = 1515;
inline constexpr int UAExtKeyUsage_Stamp = 1516;
inline constexpr int regRequests = 1517;
inline constexpr int EDRPOU_Code = 1518;
inline constexpr int TIN = 1519;
inline constexpr int zelmarProfileID = 1521;
inline constexpr int certRevRequests = 1522;
inline constexpr int genNewKeys = 1523;
inline constexpr int tempStartCert = 1524;
inline constexpr int zelmarExtUserID = 1525;
inline constexpr int issueStartCerts = 1526;
inline constexpr int zelmarPSPNumber = 1527;
inline constexpr int tokenInfo = 1528;
inline constexpr int zelmarUID = 1529;
inline constexpr int cardID = 1530;
inline constexpr int nonPublic = 1531;
inline constexpr int serviceMark = 1532;
inline constexpr int genKAKeys = 1533;
inline constexpr int kaPublicKey = 1534;
inline constexpr int dstu4145_cofactorDH_kdf = 1535;
inline constexpr int ka_uacurve0 = 1536;
inline constexpr int ka_uacurve1 = 1537;
inline constexpr int ka_uacurve2 = 1538;
inline constexpr int ka_uacurve3 = 1539;
inline constexpr int ka_uacurve4 = 1540;
inline constexpr int ka_uacurve5 = 1541;
inline constexpr int ka_uacurve6 = 1542;
inline constexpr int ka_uacurve7 = 1543;
inline constexpr int ka_uacurve8 = 1544;
inline constexpr int ka_uacurve9 = 1545;
inline constexpr int p12RequestBag = 1546;
inline constexpr int p12StorageKeyBag = 1547;
inline constexpr int p12TemplateBag = 1548;
inline constexpr int p12StorageKeyType = 1549;
inline constexpr int kaParams = 1550;
inline constexpr int unzr = 1551;
inline constexpr int uaQcs = 1552;
inline constexpr int qcsTitle = 1553;
inline constexpr int qcSSCD = 1554;
inline constexpr int qcCompliance = 1555;
inline constexpr int qcLimitValue = 1556;
inline constexpr int qcRetentionPeriod = 1557;
inline constexpr int qcPDS = 1558;
inline constexpr int qcType = 1559;
inline constexpr int qct_esign = 1560;
inline constexpr int qct_eseal = 1561;
inline constexpr int qct_web = 1562;
inline constexpr int id_qcs_pkixQCSyntax_v2 = 1563;
inline constexpr int qcs_semanticsId_Natural = 1565;
inline constexpr int qcs_semanticsId_Legal = 1566;
inline constexpr int k_dstu4145le = 1567;
inline constexpr int k384_dstu4145le = 1568;
inline constexpr int k512_dstu4145le = 1569;
inline constexpr int certServiceDOV = 1572;
inline constexpr int issueOrdinaryCert = 1573;
inline constexpr int x509ModificationTime = 1574;
inline constexpr int stdCodeSigning = 1575;
inline constexpr int dstu7624 = 1576;
inline constexpr int dstu7624_cbc = 1577;
inline constexpr int dstu7624_cbc_128 = 1578;
inline constexpr int dstu7624_cbc_256 = 1579;
inline constexpr int dstu7624_cbc_512 = 1580;
inline constexpr int dstu7564_256 = 1581;
inline constexpr int dstu7564_384 = 1582;
inline constexpr int dstu7564_512 = 1583;
inline constexpr int dstu28147_ecb = 1584;
inline constexpr int dstu7624_ecb = 1585;
inline constexpr int dstu7624_ecb_128 = 1586;
inline constexpr int dstu7624_ecb_256 = 1587;
inline constexpr int dstu7624_ecb_512 = 1588;
inline constexpr int dstu7624_ctr = 1589;
inline constexpr int dstu7624_ctr_128 = 1590;
inline constexpr int dstu7624_ctr_256 = 1591;
inline constexpr int dstu7624_ctr_512 = 1592;
inline constexpr int dstu7624_cfb = 1593;
inline constexpr int dstu7624_cfb_128 = 1594;
inline constexpr int dstu7624_cfb_256 = 1595;
inline constexpr int dstu7624_cfb_512 = 1596;
inline constexpr int dstu7624_cmac = 1597;
inline constexpr int dstu7624_cmac_128 = 1598;
inline constexpr int dstu7624_cmac_256 = 1599;
inline constexpr int dstu7624_cmac_512 = 1600;
inline constexpr int dstu7624_ofb = 1601;
inline constexpr int dstu7624_ofb_128 = 1602;
inline constexpr int dstu7624_ofb_256 = 1603;
inline constexpr int dstu7624_ofb_512 = 1604;
inline constexpr int strumok_256 = 1605;
inline constexpr int strumok_512 = 1606;
inline constexpr int hiddenCert = 1607;
inline constexpr int psd2_qcStatement = 1608;
inline constexpr int psd2_role_psp_as = 1609;
inline constexpr int psd2_role_psp_pi = 1610;
inline constexpr int psd2_role_psp_ai = 1611;
inline constexpr int psd2_role_psp_ic = 1612;
inline constexpr int psd2_qc_unspec = 1613;
inline constexpr int qcCClegislation = 1614;
}  // namespace zexobj
